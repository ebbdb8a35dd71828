// Attaches every listener of the page once, at start-up.

import { bindAboutDialog, showAboutDialog } from "./about-dialog";
import { bindDialogs } from "./dialogs";
import { bindEditor } from "./editor";
import { bindFormControls, guardProfileForm } from "./form-binding";
import { bindKeyboard } from "./keyboard";
import { bindPreviewToggle } from "./preview";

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
