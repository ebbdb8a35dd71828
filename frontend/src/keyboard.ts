// One key-down listener on the window: it acts wherever the focus is, inside
// text fields and under open dialogs too.

import { closeDialogsOnEscape } from "./dialogs";
import { selectProfile } from "./editor";

const PROFILE_KEYS = ["1", "2", "3", "4"];

export function handleKeyDown(event: KeyboardEvent): void {
  if ((event.ctrlKey || event.metaKey) && PROFILE_KEYS.includes(event.key)) {
    event.preventDefault();
    selectProfile(Number(event.key) - 1);
    return;
  }
  if (event.key === "Escape") closeDialogsOnEscape();
}

export function bindKeyboard(): void {
  window.addEventListener("keydown", handleKeyDown);
}
