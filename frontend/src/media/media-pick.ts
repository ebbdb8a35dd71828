// Picking a media file: the kind's hidden input in a browser, the host's open dialog otherwise.
// Only the host path tests the ending; a browser's accept list merely filters its chooser.

import { isHostMode } from "../host/host-bridge";
import { openPickedFile } from "../host/open-picked-file";
import { mimeForPath, type MediaKind } from "../project/project-model";
import { hideProgress } from "../ui/progress";
import { errorMessage } from "../ui/error-message";
import { showToast } from "../ui/toasts";

interface PickRow {
  title: string;
  filterName: string;
  extensions: readonly string[];
  wrongEnding: string;
  failureTitle: string;
}

const PICK_ROWS: Readonly<Record<MediaKind, PickRow>> = {
  logo: {
    title: "Choose a logo or portrait",
    filterName: "Corvane image",
    extensions: ["png", "jpg", "jpeg", "webp", "gif", "heic", "heif"],
    wrongEnding: "Choose a PNG, JPEG, WebP, GIF, HEIC, or HEIF image",
    failureTitle: "Could not choose image",
  },
  qr: {
    title: "Choose a QR or payload image",
    filterName: "QR or payload image",
    extensions: ["png", "jpg", "jpeg", "webp", "gif"],
    wrongEnding: "Choose a PNG, JPEG, WebP, or GIF image",
    failureTitle: "Could not choose image",
  },
  document: {
    title: "Choose a footer document",
    filterName: "Footer document",
    extensions: ["txt", "pdf"],
    wrongEnding: "Choose a TXT or PDF document",
    failureTitle: "Could not choose document",
  },
};

export const DOCUMENT_FAILURE_TITLE = PICK_ROWS.document.failureTitle;

function hasEnding(path: string, kind: MediaKind): boolean {
  const lower = path.toLowerCase();
  return PICK_ROWS[kind].extensions.some((extension) => lower.endsWith(`.${extension}`));
}

export function isImagePath(path: string, kind: Exclude<MediaKind, "document">): boolean {
  return hasEnding(path, kind);
}

export function isDocumentPath(path: string): boolean {
  return hasEnding(path, "document");
}

export function mediaInput(kind: MediaKind): HTMLInputElement | null {
  const input = document.getElementById(`${kind}-file`);
  return input instanceof HTMLInputElement ? input : null;
}

// The picked file, typed by its ending; null when the user cancelled.
async function pickHostFile(kind: MediaKind): Promise<File | null> {
  const row = PICK_ROWS[kind];
  const picked = await openPickedFile(row.title, row.filterName, row.extensions);
  if (picked === null) return null;
  const accepted = kind === "document" ? isDocumentPath(picked.path) : isImagePath(picked.path, kind);
  if (!accepted) throw new Error(row.wrongEnding);
  return new File([picked.bytes as BlobPart], picked.name, { type: mimeForPath(picked.path) });
}

// Hands the picked file on with the profile that was active when it was picked. In a browser the
// input's change event hands it on instead.
export async function pickMediaFile(
  kind: MediaKind,
  attach: (file: File, profileIndex: number) => Promise<void>,
  profileIndex: number,
): Promise<void> {
  if (!isHostMode()) {
    const input = mediaInput(kind);
    if (!input) return;
    input.value = "";
    input.click();
    return;
  }
  let file: File | null;
  try {
    file = await pickHostFile(kind);
  } catch (error) {
    hideProgress();
    showToast(PICK_ROWS[kind].failureTitle, errorMessage(error), true);
    return;
  }
  if (file) await attach(file, profileIndex);
}
