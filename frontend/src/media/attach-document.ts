// A footer document is stored unchanged, typed by its name; no progress dialog is shown.

import { state } from "../project/app-state";
import type { MediaItem } from "../project/project-model";
import { errorMessage } from "../ui/error-message";
import { showToast } from "../ui/toasts";
import { contentHashPath } from "./content-hash";
import { DOCUMENT_FAILURE_TITLE } from "./media-pick";
import { readDataUrl } from "./read-data-url";
import { storeMedia } from "./store-media";

const DOCUMENT_LIMIT = 2 * 1024 * 1024;

function documentType(name: string): string {
  return name.toLowerCase().endsWith(".pdf") ? "application/pdf" : "text/plain";
}

async function documentItem(file: File, profileIndex: number): Promise<MediaItem> {
  const type = documentType(file.name);
  const bytes = file.type === type ? file : new Blob([file], { type });
  return {
    blob: bytes,
    dataUrl: await readDataUrl(bytes),
    width: 0,
    height: 0,
    originalSize: file.size,
    name: file.name,
    mime: type,
    path: await contentHashPath(bytes, "document", profileIndex),
    needsUpload: true,
    deviceId: "",
  };
}

export async function attachDocument(file: File | null | undefined, profileIndex = state.activeProfile): Promise<void> {
  if (!file) return;
  const lower = file.name.toLowerCase();
  if (!lower.endsWith(".txt") && !lower.endsWith(".pdf")) {
    showToast("Could not use document", "Choose a .txt or .pdf file.", true);
    return;
  }
  if (file.size > DOCUMENT_LIMIT) {
    showToast("Document is too large", "Choose a TXT or PDF smaller than 2 MB so it fits safely on the Corvane.", true);
    return;
  }
  let item: MediaItem;
  try {
    item = await documentItem(file, profileIndex);
  } catch (error) {
    showToast(DOCUMENT_FAILURE_TITLE, errorMessage(error), true);
    return;
  }
  storeMedia(profileIndex, "document", item);
  showToast("Document ready", `${file.name} will open when someone taps the card footer.`);
}
