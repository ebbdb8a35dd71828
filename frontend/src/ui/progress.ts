// The one modal progress dialog; long operations call showProgress per step.

import { closeDialog, openDialog } from "./dialogs";
import { setText } from "./dom-text";

const PROGRESS_DIALOG = "progress-modal";
// The toasts stay a live region that is read out while the page is held.
const LEFT_LIVE = new Set([PROGRESS_DIALOG, "toast-stack"]);

// Counts the showings, so a hold ends only the dialog of the operation that began it.
let showings = 0;

// While the dialog is up, the page behind it (the shell and every other dialog) takes no input
// at all; the key map listens on the window and still acts.
function holdPageBehind(held: boolean): void {
  for (const element of document.body.children) {
    if (element instanceof HTMLElement && !LEFT_LIVE.has(element.id)) element.inert = held;
  }
}

// The percentage shows only as the bar's width, never as a figure.
export function showProgress(title: string, message: string, percent: number): void {
  showings += 1;
  setText("progress-title", title);
  setText("progress-message", message);
  const bar = document.getElementById("progress-bar");
  if (bar) bar.style.width = `${Math.min(100, Math.max(0, percent))}%`;
  openDialog(PROGRESS_DIALOG);
  holdPageBehind(true);
}

export function hideProgress(): void {
  closeDialog(PROGRESS_DIALOG);
  holdPageBehind(false);
}

// Keeps the final step on screen for `ms`, then hides it, unless another operation has shown
// the dialog since. Resolves once the hold is over.
export function hideProgressAfter(ms: number): Promise<void> {
  const showing = showings;
  return new Promise((resolve) => {
    setTimeout(() => {
      if (showings === showing) hideProgress();
      resolve();
    }, ms);
  });
}
