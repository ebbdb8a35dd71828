// An image choice from start to end: progress, preparation, naming, storing and the toasts.

import { state } from "../project/app-state";
import { hideProgress, hideProgressAfter, showProgress } from "../ui/progress";
import { showToast } from "../ui/toasts";
import { errorMessage } from "../ui/error-message";
import { contentHashPath } from "./content-hash";
import { formatBytes } from "./format-bytes";
import { isGifFile, prepareImage, type ImageKind } from "./prepare-image";
import { storeMedia } from "./store-media";
import type { MediaItem } from "../project/project-model";

const READY_HOLD_MS = 320;

async function namedItem(file: File, kind: ImageKind, profileIndex: number): Promise<MediaItem> {
  const prepared = await prepareImage(file, kind);
  return { ...prepared, path: await contentHashPath(prepared.blob, kind, profileIndex) };
}

// The result belongs to the profile that was active when the file was picked.
export async function attachImage(
  file: File | null | undefined,
  kind: ImageKind,
  profileIndex = state.activeProfile,
): Promise<void> {
  if (!file) return;
  const gif = isGifFile(file);
  if (gif) showProgress("Checking animation", "Verifying the original GIF for Corvane storage…", 25);
  else showProgress("Preparing image", "Optimizing the image for fast Corvane loading…", 25);

  let item: MediaItem;
  try {
    item = await namedItem(file, kind, profileIndex);
  } catch (error) {
    hideProgress();
    showToast(gif ? "GIF not added" : "Could not prepare image", errorMessage(error), true);
    return;
  }

  const size = formatBytes(item.blob.size);
  if (gif) showProgress("Animation ready", `Original ${size} GIF preserved without changes.`, 100);
  else showProgress("Image ready", `Reduced ${formatBytes(file.size)} to ${size}.`, 100);
  void hideProgressAfter(READY_HOLD_MS);
  storeMedia(profileIndex, kind, item);
  const dimensions = `${item.width} × ${item.height}, ${size} on the Corvane`;
  if (gif) showToast("Animated GIF ready", `${dimensions} · original animation preserved.`);
  else showToast("Image ready", `${dimensions}.`);
}
