// The one modal progress dialog; long operations call showProgress per step.

import { closeDialog, openDialog } from "./dialogs";
import { setText } from "./dom-text";

// The percentage shows only as the bar's width, never as a figure.
export function showProgress(title: string, message: string, percent: number): void {
  setText("progress-title", title);
  setText("progress-message", message);
  const bar = document.getElementById("progress-bar");
  if (bar) bar.style.width = `${Math.min(100, Math.max(0, percent))}%`;
  openDialog("progress-modal");
}

export function hideProgress(): void {
  closeDialog("progress-modal");
}
