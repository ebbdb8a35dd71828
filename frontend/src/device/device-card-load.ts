// How the card stored on the connected device meets the project: keep the project and take the
// device's global settings and missing media files, or replace the project with the device's card.

import { projectChanged, state } from "../project/app-state";
import { markChanged } from "../project/local-store";
import {
  emptyMedia,
  isRecord,
  MEDIA_KINDS,
  MEDIA_PATH_FIELDS,
  mediaType,
  mimeForPath,
  normalizeConfig,
  type GlobalSettings,
  type MediaItem,
  type MediaKind,
} from "../project/project-model";
import { readDataUrl } from "../media/read-data-url";
import { setDialogOpen } from "../ui/dialogs";
import { errorMessage } from "../ui/error-message";
import { showToast } from "../ui/toasts";
import { recheckDevice } from "./device-presence";
import { deviceJson, deviceRequest } from "./device-request";

// The device-wide settings the device holds, in the order they are copied.
const DEVICE_GLOBAL_KEYS = [
  "nodeModeEnabled",
  "nodeSsid",
  "nodePassword",
  "pendantEnabled",
  "pendantColor",
  "pendantBrightness",
] as const satisfies readonly (keyof GlobalSettings)[];

async function readDeviceConfig(): Promise<unknown> {
  return deviceJson("/api/v1/config");
}

// Copies only the keys the device's configuration holds, as they are, whatever their type.
export async function keepDeviceSettings(): Promise<void> {
  try {
    const config = await readDeviceConfig();
    const global = isRecord(config) && isRecord(config.global) ? config.global : {};
    const project: Record<string, unknown> = state.config.global;
    for (const key of DEVICE_GLOBAL_KEYS) {
      if (Object.hasOwn(global, key)) project[key] = global[key];
    }
  } catch (error) {
    console.warn("Could not retain connected device settings", error);
    return;
  }
  projectChanged("project");
  markChanged();
}

const UNTYPED = new Set(["", "application/octet-stream"]);

function imageSize(blob: Blob): Promise<{ width: number; height: number }> {
  return createImageBitmap(blob).then((image) => {
    const size = { width: image.width, height: image.height };
    image.close();
    return size;
  });
}

async function readMediaFile(kind: MediaKind, path: string): Promise<MediaItem> {
  const query = `path=${encodeURIComponent(path)}&v=${Date.now()}`;
  const answer = await (await deviceRequest(`/api/v1/file?${query}`)).blob();
  const type = mediaType(answer.type);
  const mime = UNTYPED.has(type) ? mimeForPath(path) : type;
  const blob = answer.type === mime ? answer : new Blob([answer], { type: mime });
  const size = kind === "document" ? { width: 0, height: 0 } : await imageSize(blob);
  return {
    blob,
    dataUrl: await readDataUrl(blob),
    ...size,
    originalSize: 0,
    name: path.slice(path.lastIndexOf("/") + 1),
    mime,
    path,
    needsUpload: false,
    deviceId: String(state.device?.deviceId ?? ""),
  };
}

// One failing file is a warning; the others still arrive.
async function storeMediaFile(profileIndex: number, kind: MediaKind, path: string): Promise<boolean> {
  try {
    const item = await readMediaFile(kind, path);
    state.media[profileIndex]![kind] = item;
    return true;
  } catch (error) {
    console.warn(`Could not load ${path}`, error);
    return false;
  }
}

// Reads every file the profiles name (only those without a media item when onlyMissing), all at
// once; gives how many were stored.
export async function fetchReferencedMedia(onlyMissing = false): Promise<number> {
  const tasks: Promise<boolean>[] = [];
  state.config.profiles.forEach((profile, index) => {
    for (const kind of MEDIA_KINDS) {
      const path = String(profile[MEDIA_PATH_FIELDS[kind]] ?? "");
      if (path === "" || (onlyMissing && state.media[index]?.[kind])) continue;
      tasks.push(storeMediaFile(index, kind, path));
    }
  });
  const stored = await Promise.all(tasks);
  return stored.filter(Boolean).length;
}

export function showLoadCardDialog(visible: boolean): void {
  setDialogOpen("load-corvane-modal", visible);
}

// A device that holds no card yet fails in silence; the dialog stays open after any failure.
export async function loadDeviceCard(): Promise<void> {
  const configured = state.device?.configured === true;
  let config: unknown;
  try {
    config = await readDeviceConfig();
  } catch (error) {
    await recheckDevice(error);
    if (configured) showToast("Could not load Corvane", errorMessage(error), true);
    return;
  }
  state.config = normalizeConfig(config);
  state.media = emptyMedia();
  await fetchReferencedMedia();
  projectChanged("project");
  markChanged();
  showLoadCardDialog(false);
  showToast("Corvane card loaded", "The Corvane’s four profiles replaced the Studio project.");
}
