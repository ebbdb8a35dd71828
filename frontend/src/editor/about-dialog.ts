// The about dialog only opens and closes; its links go through the link gate.

import { setDialogOpen } from "../ui/dialogs";

export function showAboutDialog(open: boolean): void {
  setDialogOpen("about-modal", open);
}

export function bindAboutDialog(): void {
  document.getElementById("about-corvane")?.addEventListener("click", () => showAboutDialog(true));
  document.getElementById("close-about")?.addEventListener("click", () => showAboutDialog(false));
}
