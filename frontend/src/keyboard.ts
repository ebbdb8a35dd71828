// One key-down listener on the window: it acts wherever the focus is, inside
// text fields and under open dialogs too.

import { closeDialogsOnEscape } from "./ui/dialogs";
import { exportCardDocument } from "./card-file/export-card";
import { selectProfile } from "./editor/editor";

const PROFILE_KEYS = ["1", "2", "3", "4"];

// Shift and Alt are not looked at, so Ctrl+Shift+S is the export key too.
function handleKeyDown(event: KeyboardEvent): void {
  const command = event.ctrlKey || event.metaKey;
  if (command && PROFILE_KEYS.includes(event.key)) {
    event.preventDefault();
    selectProfile(Number(event.key) - 1);
    return;
  }
  // The project's export key: never the web view's own save-page action.
  if (command && event.key.toLowerCase() === "s") {
    event.preventDefault();
    void exportCardDocument();
    return;
  }
  if (event.key === "Escape") closeDialogsOnEscape();
}

// The preview is a sandboxed frame that runs no script: a click in it takes the
// keyboard focus, and with it every key, away from this listener. The page
// takes the focus back once the click has given it to the frame (the window's
// blur comes first); the frame still scrolls under the pointer.
function reclaimFocusFromPreview(): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLIFrameElement && focused.id === "card-preview") {
    focused.blur();
    window.focus();
  }
}

export function bindKeyboard(): void {
  window.addEventListener("keydown", handleKeyDown);
  window.addEventListener("blur", () => setTimeout(reclaimFocusFromPreview, 0));
}
