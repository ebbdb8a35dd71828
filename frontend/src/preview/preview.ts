// The preview pane: writes the active profile's card into the sandboxed frame
// and switches the frame between phone and desktop. The frame mode lives only
// in the page; it is neither part of the project nor saved.

import { state } from "../project/app-state";
import { previewDocument } from "./preview-document";
import { layoutLabel } from "../project/project-model";

export function renderPreview(): void {
  const profile = state.config.profiles[state.activeProfile];
  const media = state.media[state.activeProfile];
  if (!profile || !media) return;
  const frame = document.getElementById("card-preview");
  if (frame instanceof HTMLIFrameElement) frame.srcdoc = previewDocument(profile, media);
  const name = document.getElementById("preview-name");
  if (name) name.textContent = layoutLabel(profile.templateFile);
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
