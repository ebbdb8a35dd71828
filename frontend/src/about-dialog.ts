// The about dialog only opens and closes; its links go through the link gate.

import { closeDialog, openDialog } from "./dialogs";

export function showAboutDialog(open: boolean): void {
  if (open) openDialog("about-modal");
  else closeDialog("about-modal");
}

export function bindAboutDialog(): void {
  document.getElementById("about-corvane")?.addEventListener("click", () => showAboutDialog(true));
  document.getElementById("close-about")?.addEventListener("click", () => showAboutDialog(false));
}
