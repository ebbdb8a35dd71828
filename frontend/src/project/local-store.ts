// Keeps the project in the web view's local storage: restored once at start-up,
// saved 350 ms after the last change so typing does not write at every key.

import { state } from "./app-state";
import { tellHost } from "../host/host-bridge";
import { setText } from "../ui/dom-text";
import {
  base64ToBlob,
  isBase64DataUrl,
  isRecord,
  MEDIA_KINDS,
  mimeForPath,
  normalizeConfig,
  PROFILE_COUNT,
  profileIndexOf,
  type CardConfig,
  type MediaItem,
  type MediaKind,
  type MediaRecord,
} from "./project-model";
import { storageText } from "./storage-text";
import { showToast } from "../ui/toasts";

export const SNAPSHOT_KEY = "corvane-studio-project-v2";
export const DRAFT_KEY = "corvane-studio-draft-v1";
const SAVE_DELAY_MS = 350;

type StoredMediaItem = Omit<MediaItem, "blob">;
type StoredMediaRecord = Record<MediaKind, StoredMediaItem | null>;

interface ProjectSnapshot {
  version: 2;
  config: CardConfig;
  activeProfile: number;
  media: StoredMediaRecord[];
}

const BASE64_MARK = ";base64,";

function entry(value: unknown, key: string): unknown {
  return isRecord(value) ? value[key] : undefined;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function storedNumber(value: unknown): number {
  const number = typeof value === "number" || typeof value === "string" ? Number(value) : Number.NaN;
  return Number.isFinite(number) ? number : 0;
}

// Images go into the preview's markup, so a stored image is kept only as a plain base64
// data URL of a type/subtype; anything else is dropped and the rest of the project kept.
function itemFromStored(stored: unknown, kind: MediaKind): MediaItem | null {
  const dataUrl = entry(stored, "dataUrl");
  if (typeof dataUrl !== "string" || !dataUrl.includes(BASE64_MARK)) return null;
  if (kind !== "document" && !isBase64DataUrl(dataUrl)) return null;
  const split = dataUrl.indexOf(BASE64_MARK);
  const path = text(entry(stored, "path"));
  const storedName = text(entry(stored, "name"));
  const mime =
    dataUrl.slice("data:".length, split) ||
    text(entry(stored, "mime")) ||
    mimeForPath(path || storedName);
  return {
    blob: base64ToBlob(dataUrl.slice(split + BASE64_MARK.length), mime),
    dataUrl,
    width: storedNumber(entry(stored, "width")),
    height: storedNumber(entry(stored, "height")),
    originalSize: storedNumber(entry(stored, "originalSize")),
    name: storedName || (path.split("/").pop() ?? ""),
    mime,
    path,
    needsUpload: entry(stored, "needsUpload") !== false,
    deviceId: text(entry(stored, "deviceId")),
  };
}

export function mediaFromSnapshot(value: unknown): MediaRecord[] {
  const records = Array.isArray(value) ? (value as unknown[]) : [];
  return Array.from({ length: PROFILE_COUNT }, (_, index) => {
    const stored = records[index];
    return Object.fromEntries(
      MEDIA_KINDS.map((kind) => [kind, itemFromStored(entry(stored, kind), kind)]),
    ) as MediaRecord;
  });
}

// Each step writes the state at once, so a failure later keeps what came before.
function restoreSnapshot(snapshot: unknown): void {
  state.config = normalizeConfig(entry(snapshot, "config"));
  state.media = mediaFromSnapshot(entry(snapshot, "media"));
  state.activeProfile = profileIndexOf(entry(snapshot, "activeProfile"));
  state.hasLocalProject = true;
}

export function restoreProject(): void {
  try {
    const snapshotText = localStorage.getItem(SNAPSHOT_KEY);
    if (snapshotText) {
      restoreSnapshot(JSON.parse(snapshotText));
      return;
    }
    const draftText = localStorage.getItem(DRAFT_KEY);
    if (draftText) {
      state.config = normalizeConfig(JSON.parse(draftText));
      state.hasLocalProject = true;
    }
  } catch (error) {
    console.warn("Could not restore local draft", error);
  }
}

function storedItem(item: MediaItem | null): StoredMediaItem | null {
  if (!item) return null;
  return {
    dataUrl: item.dataUrl,
    width: item.width,
    height: item.height,
    originalSize: item.originalSize,
    name: item.name,
    mime: item.mime,
    path: item.path,
    needsUpload: item.needsUpload !== false,
    deviceId: item.deviceId || "",
  };
}

export function buildSnapshot(): ProjectSnapshot {
  return {
    version: 2,
    config: state.config,
    activeProfile: state.activeProfile,
    media: state.media.map(
      (record) =>
        Object.fromEntries(MEDIA_KINDS.map((kind) => [kind, storedItem(record[kind])])) as StoredMediaRecord,
    ),
  };
}

// The host asks before its window closes while the last save has failed.
function recordSaveOutcome(failed: boolean): void {
  if (failed === state.localSaveFailed) return;
  state.localSaveFailed = failed;
  tellHost(failed ? "local-save-failed" : "local-save-ok");
}

// A failed save (mostly the storage quota) leaves the project open and the old
// draft in place; the next change tries again.
function saveProject(): void {
  state.saveTimer = null;
  try {
    localStorage.setItem(SNAPSHOT_KEY, storageText(buildSnapshot()));
    localStorage.removeItem(DRAFT_KEY);
  } catch (error) {
    console.warn("Could not save local project", error);
    setText("save-state", "Local save failed");
    showToast(
      "Could not save project",
      "The project remains open, but its images may exceed local storage. Export a CVN before closing Studio.",
      true,
    );
    recordSaveOutcome(true);
    return;
  }
  setText("save-state", "Saved locally");
  recordSaveOutcome(false);
}

export function markChanged(): void {
  state.hasLocalProject = true;
  setText("save-state", "Saving…");
  if (state.saveTimer !== null) clearTimeout(state.saveTimer);
  state.saveTimer = setTimeout(saveProject, SAVE_DELAY_MS);
}

// A save still waiting for its timer runs before the page goes: the host's window lets the page
// unload before it closes, and a browser tab fires these on closing and reloading.
function flushPendingSave(): void {
  if (state.saveTimer === null) return;
  clearTimeout(state.saveTimer);
  saveProject();
}

export function bindLocalStore(): void {
  window.addEventListener("beforeunload", flushPendingSave);
  window.addEventListener("pagehide", flushPendingSave);
}
