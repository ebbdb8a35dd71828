// Attaches every listener of the page once, at start-up.

import { bindAboutDialog, showAboutDialog } from "./editor/about-dialog";
import { bindCardFile } from "./card-file/bind-card-file";
import { bindConnection } from "./device/connection";
import { bindDeviceActions } from "./device/device-actions";
import { showCompletionDialog } from "./device/deploy";
import { bindExternalLinks } from "./address-policy/link-gate";
import { bindHardwareMapper, showMapper } from "./hardware-mapper/hardware-mapper";
import { bindPinDialog, showPinDialog } from "./hardware-mapper/hardware-pin-dialog";
import { bindDialogs } from "./ui/dialogs";
import { whenOperationsChange } from "./ui/operation-lock";
import { renderDeviceButtons } from "./device/device-status";
import { bindEditor, renderEditor } from "./editor/editor";
import { bindFormControls, guardProfileForm } from "./editor/form-binding";
import { bindKeyboard } from "./keyboard";
import { bindLocalStore } from "./project/local-store";
import { bindMediaControls } from "./media/media-controls";
import { bindPreviewFrame, bindPreviewToggle, renderPreview } from "./preview/preview";
import { renderMediaTab } from "./media/media-tab";
import { whenProjectChanges } from "./project/app-state";
import { showUrlImport } from "./card-file/url-import";
import { showLoadCardDialog } from "./device/device-card-load";

// A change of the project outside the form is shown in full; a media change in the
// Images tab and the preview.
function showProjectChanges(): void {
  whenProjectChanges("project", renderEditor);
  whenProjectChanges("media", () => {
    renderMediaTab();
    renderPreview();
  });
}

export function bindInterface(): void {
  bindLocalStore();
  showProjectChanges();
  bindFormControls();
  const form = document.querySelector<HTMLFormElement>("#profile-form");
  if (form) guardProfileForm(form);
  bindEditor();
  bindMediaControls();
  bindPreviewFrame();
  bindPreviewToggle();
  bindAboutDialog();
  bindCardFile();
  bindConnection();
  bindDeviceActions();
  bindExternalLinks();
  bindPinDialog();
  bindHardwareMapper();
  bindDialogs({
    "about-modal": showAboutDialog,
    "url-import-modal": showUrlImport,
    "load-corvane-modal": showLoadCardDialog,
    "deployment-complete-modal": showCompletionDialog,
    "hardware-pin-modal": showPinDialog,
    "production-modal": showMapper,
  });
  bindKeyboard();
  whenOperationsChange(renderDeviceButtons);
}
