// The Images tab for the active profile: a thumbnail, a meta line and a remove button per kind,
// and the total of the profile's media.

import { state } from "../project/app-state";
import { MEDIA_KINDS, type MediaItem, type MediaKind } from "../project/project-model";
import { setText } from "../ui/dom-text";
import { formatBytes } from "./format-bytes";

const PLACEHOLDERS: Readonly<Record<MediaKind, string>> = { logo: "LOGO", qr: "QR", document: "DOC" };

function thumbnailContent(kind: MediaKind, item: MediaItem | null): HTMLElement {
  if (item && kind !== "document") {
    const image = document.createElement("img");
    image.src = item.dataUrl;
    image.alt = "";
    return image;
  }
  const label = document.createElement("span");
  if (!item) label.textContent = PLACEHOLDERS[kind];
  else label.textContent = item.mime === "application/pdf" ? "PDF" : "TXT";
  return label;
}

function metaLine(kind: MediaKind, item: MediaItem | null): string {
  if (!item) return kind === "document" ? "No document selected" : "No image selected";
  const size = formatBytes(item.blob.size);
  if (kind === "document") return `${item.name || "Document"} · ${size}`;
  const was = item.originalSize !== 0 ? ` (was ${formatBytes(item.originalSize)})` : "";
  return `${item.width} × ${item.height} · ${size}${was}`;
}

// Only an item shows: a path field naming a device file the project does not hold shows empty.
export function renderMediaTab(): void {
  const media = state.media[state.activeProfile];
  if (!media) return;
  let total = 0;
  for (const kind of MEDIA_KINDS) {
    const item = media[kind];
    total += item?.blob.size ?? 0;
    document.getElementById(`${kind}-thumb`)?.replaceChildren(thumbnailContent(kind, item));
    setText(`${kind}-meta`, metaLine(kind, item));
    const remove = document.querySelector<HTMLButtonElement>(`[data-remove-media="${kind}"]`);
    if (remove) remove.disabled = !item;
  }
  setText("media-total", formatBytes(total));
}
