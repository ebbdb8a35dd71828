// Shared mechanics of the page's modal backdrops: showing and hiding, closing
// by a click beside the box, and the order in which Escape closes them.

export type DialogId =
  | "progress-modal"
  | "url-import-modal"
  | "load-corvane-modal"
  | "deployment-complete-modal"
  | "about-modal"
  | "hardware-pin-modal"
  | "production-modal"
  | "hardware-confirm-modal";

// An owner's show-or-hide operation, which may do more than toggle `hidden`.
type DialogToggle = (open: boolean) => void;
type DialogToggles = Partial<Record<DialogId, DialogToggle>>;

// Escape steps 1 to 5 are independent: one key press closes all of them.
const ESCAPE_INDEPENDENT: readonly DialogId[] = [
  "url-import-modal",
  "load-corvane-modal",
  "deployment-complete-modal",
  "about-modal",
  "hardware-pin-modal",
];

const BACKDROP_CLOSABLE: readonly DialogId[] = [
  ...ESCAPE_INDEPENDENT,
  "production-modal",
  "hardware-confirm-modal",
];

let toggles: DialogToggles = {};

export function openDialog(id: DialogId): void {
  const backdrop = document.getElementById(id);
  if (backdrop) backdrop.hidden = false;
}

export function closeDialog(id: DialogId): void {
  const backdrop = document.getElementById(id);
  if (backdrop) backdrop.hidden = true;
}

export function setDialogOpen(id: DialogId, open: boolean): void {
  if (open) openDialog(id);
  else closeDialog(id);
}

export function isDialogOpen(id: DialogId): boolean {
  const backdrop = document.getElementById(id);
  return backdrop !== null && !backdrop.hidden;
}

// The field gets focus on the next turn, once the dialog is visible.
export function focusAfterOpen(fieldId: string): void {
  setTimeout(() => document.getElementById(fieldId)?.focus(), 0);
}

function closeByOwner(id: DialogId): void {
  const toggle = toggles[id];
  if (toggle) toggle(false);
  else closeDialog(id);
}

// Called once at start-up with the owners' show-or-hide operations; a dialog
// without one is closed by hiding its backdrop.
export function bindDialogs(ownerToggles: DialogToggles): void {
  toggles = { ...ownerToggles };
  for (const id of BACKDROP_CLOSABLE) {
    const backdrop = document.getElementById(id);
    backdrop?.addEventListener("click", (event) => {
      if (event.target === backdrop) closeByOwner(id);
    });
  }
}

// The confirmation lies above the mapper, so it goes first and alone. The
// progress dialog is never closed here, and the key's default is kept.
export function closeDialogsOnEscape(): void {
  for (const id of ESCAPE_INDEPENDENT) {
    if (isDialogOpen(id)) closeByOwner(id);
  }
  if (isDialogOpen("hardware-confirm-modal")) closeByOwner("hardware-confirm-modal");
  else if (isDialogOpen("production-modal")) closeByOwner("production-modal");
}
