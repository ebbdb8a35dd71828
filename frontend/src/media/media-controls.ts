// The Images tab's controls: choose buttons, hidden file inputs and remove buttons.

import { state } from "../project/app-state";
import { exclusive } from "../ui/operation-lock";
import { MEDIA_KINDS, type MediaKind } from "../project/project-model";
import { attachDocument } from "./attach-document";
import { attachImage } from "./attach-image";
import { mediaInput, pickMediaFile } from "./media-pick";
import type { ImageKind } from "./prepare-image";
import { removeMedia } from "./store-media";

function chooseImage(kind: ImageKind): Promise<void> {
  return pickMediaFile(kind, (file, profileIndex) => attachImage(file, kind, profileIndex), state.activeProfile);
}

function chooseDocument(): Promise<void> {
  return pickMediaFile("document", attachDocument, state.activeProfile);
}

const isMediaKind = (value: string | undefined): value is MediaKind => MEDIA_KINDS.some((kind) => kind === value);

// Choosing opens no file chooser while another operation runs; in the program the pick and the
// preparation are one operation.
const choose = exclusive((kind: MediaKind): Promise<void> => (kind === "document" ? chooseDocument() : chooseImage(kind)));

const attach = exclusive((kind: MediaKind, file: File | undefined): Promise<void> =>
  kind === "document" ? attachDocument(file) : attachImage(file, kind),
);

export function bindMediaControls(): void {
  for (const button of document.querySelectorAll<HTMLButtonElement>("[data-choose-media]")) {
    const kind = button.dataset.chooseMedia;
    if (isMediaKind(kind)) button.addEventListener("click", () => void choose(kind));
  }
  for (const button of document.querySelectorAll<HTMLButtonElement>("[data-remove-media]")) {
    const kind = button.dataset.removeMedia;
    if (isMediaKind(kind)) button.addEventListener("click", () => removeMedia(kind));
  }
  for (const kind of MEDIA_KINDS) {
    const input = mediaInput(kind);
    input?.addEventListener("change", () => {
      const file = input.files?.[0];
      input.value = "";
      void attach(kind, file);
    });
  }
}
