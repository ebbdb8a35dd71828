// Puts a finished media item into a profile, or takes one out, and tells what shows it.

import { projectChanged, state } from "../project/app-state";
import { markChanged } from "../project/local-store";
import { MEDIA_PATH_FIELDS, type MediaItem, type MediaKind } from "../project/project-model";
import { mediaInput } from "./media-pick";

function setMedia(profileIndex: number, kind: MediaKind, item: MediaItem | null): void {
  const profile = state.config.profiles[profileIndex];
  const media = state.media[profileIndex];
  if (!profile || !media) return;
  media[kind] = item;
  profile[MEDIA_PATH_FIELDS[kind]] = item?.path ?? "";
  projectChanged("media");
  markChanged();
}

// The item and the profile's path field always name the same profile.
export function storeMedia(profileIndex: number, kind: MediaKind, item: MediaItem): void {
  setMedia(profileIndex, kind, item);
}

export function removeMedia(kind: MediaKind): void {
  const input = mediaInput(kind);
  if (input) input.value = "";
  setMedia(state.activeProfile, kind, null);
}
