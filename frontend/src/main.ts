import "../styles/main.css";
import { bindInterface } from "./bind-interface";
import { scheduleSilentConnect } from "./device/connection";
import { renderDeviceCard } from "./device/device-status";
import { fillPinLists } from "./hardware-mapper/hardware-map-view";
import { renderEditor } from "./editor/editor";
import { restoreProject } from "./project/local-store";
import { fillPageSettings } from "./page-settings";

// The module runs once, after the document has been parsed.
fillPageSettings();
restoreProject();
fillPinLists();
bindInterface();
renderEditor();
renderDeviceCard();
scheduleSilentConnect();
