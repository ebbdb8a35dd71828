// The preview pane: writes the active profile's card into the sandboxed frame
// and switches the frame between phone and desktop. The frame mode lives only
// in the page; it is neither part of the project nor saved.

import { state } from "../project/app-state";
import { previewDocument } from "./preview-document";
import { layoutLabel } from "../project/project-model";
import { setText } from "../ui/dom-text";

// WebKit may drop a card assigned while the frame still loads the one before, and go on showing
// the older card; so a load that ends with more than one card assigned since the last load is
// followed by the newest card once more.
let assignedSinceLoad = 0;

function showCard(frame: HTMLIFrameElement, card: string): void {
  frame.srcdoc = card;
  assignedSinceLoad += 1;
}

export function bindPreviewFrame(): void {
  const frame = document.getElementById("card-preview");
  if (!(frame instanceof HTMLIFrameElement)) return;
  frame.addEventListener("load", () => {
    const overtaken = assignedSinceLoad > 1;
    assignedSinceLoad = 0;
    if (overtaken) showCard(frame, frame.srcdoc);
  });
}

// An unchanged card is not loaded again: an edit elsewhere in the project leaves the frame as it is.
export function renderPreview(): void {
  const profile = state.config.profiles[state.activeProfile];
  const media = state.media[state.activeProfile];
  if (!profile || !media) return;
  const frame = document.getElementById("card-preview");
  if (frame instanceof HTMLIFrameElement) {
    const card = previewDocument(profile, media);
    if (frame.srcdoc !== card) showCard(frame, card);
  }
  setText("preview-name", layoutLabel(profile.templateFile));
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
