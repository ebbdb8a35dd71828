// Attaches every listener of the page once, at start-up.

import { bindAboutDialog, showAboutDialog } from "./editor/about-dialog";
import { bindDialogs } from "./ui/dialogs";
import { bindEditor } from "./editor/editor";
import { bindFormControls, guardProfileForm } from "./editor/form-binding";
import { bindKeyboard } from "./editor/keyboard";
import { bindPreviewToggle } from "./preview/preview";

export function bindInterface(): void {
  bindFormControls();
  const form = document.querySelector<HTMLFormElement>("#profile-form");
  if (form) guardProfileForm(form);
  bindEditor();
  bindPreviewToggle();
  bindAboutDialog();
  bindDialogs({ "about-modal": showAboutDialog });
  bindKeyboard();
}
