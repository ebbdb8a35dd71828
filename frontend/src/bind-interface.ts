// Attaches every listener of the page once, at start-up.

import { bindAboutDialog, showAboutDialog } from "./editor/about-dialog";
import { bindCardFile } from "./card-file/bind-card-file";
import { bindDialogs } from "./ui/dialogs";
import { bindEditor } from "./editor/editor";
import { bindFormControls, guardProfileForm } from "./editor/form-binding";
import { bindKeyboard } from "./editor/keyboard";
import { bindMediaControls } from "./media/media-controls";
import { bindPreviewToggle } from "./preview/preview";
import { showUrlImport } from "./card-file/url-import";

export function bindInterface(): void {
  bindFormControls();
  const form = document.querySelector<HTMLFormElement>("#profile-form");
  if (form) guardProfileForm(form);
  bindEditor();
  bindMediaControls();
  bindPreviewToggle();
  bindAboutDialog();
  bindCardFile();
  bindDialogs({ "about-modal": showAboutDialog, "url-import-modal": showUrlImport });
  bindKeyboard();
}
