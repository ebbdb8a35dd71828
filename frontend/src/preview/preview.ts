// The preview pane: writes the active profile's card into the sandboxed frame
// and switches the frame between phone and desktop. The frame mode lives only
// in the page; it is neither part of the project nor saved.

import { state } from "../project/app-state";
import { previewDocument } from "./preview-document";
import { layoutLabel } from "../project/project-model";
import { setText } from "../ui/dom-text";

export function renderPreview(): void {
  const profile = state.config.profiles[state.activeProfile];
  const media = state.media[state.activeProfile];
  if (!profile || !media) return;
  const frame = document.getElementById("card-preview");
  if (frame instanceof HTMLIFrameElement) showCard(frame, previewDocument(profile, media));
  setText("preview-name", layoutLabel(profile.templateFile));
}

// The card waiting for each frame while the frame still loads the one before (null: none waits).
const waiting = new WeakMap<HTMLIFrameElement, string | null>();

// One card in flight per frame: WebKitGTK keeps showing the previous card when srcdoc is assigned
// again before the frame has loaded the last one (about one fast retype in three in the desktop
// program). The newest card follows as soon as the frame has loaded; an unchanged card is not
// loaded again, so an edit elsewhere in the project leaves the frame as it is.
function showCard(frame: HTMLIFrameElement, card: string): void {
  if (waiting.has(frame)) {
    waiting.set(frame, card);
    return;
  }
  if (frame.srcdoc === card) return;
  waiting.set(frame, null);
  frame.addEventListener(
    "load",
    () => {
      const next = waiting.get(frame);
      waiting.delete(frame);
      if (next != null) showCard(frame, next);
    },
    { once: true },
  );
  frame.srcdoc = card;
}

const SIZE_LABELS = { phone: "390 × 690", desktop: "Responsive desktop" } as const;

// Only the frame changes; the card reflows without being rebuilt.
function setPreviewSize(button: HTMLElement): void {
  for (const other of document.querySelectorAll<HTMLElement>("[data-preview-size]")) {
    other.classList.toggle("active", other === button);
  }
  const desktop = button.dataset.previewSize === "desktop";
  document.getElementById("preview-frame")?.classList.toggle("desktop", desktop);
  const label = document.getElementById("preview-size");
  if (label) label.textContent = desktop ? SIZE_LABELS.desktop : SIZE_LABELS.phone;
}

export function bindPreviewToggle(): void {
  for (const button of document.querySelectorAll<HTMLElement>("[data-preview-size]")) {
    button.addEventListener("click", () => setPreviewSize(button));
  }
}
