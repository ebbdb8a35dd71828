// Which device path each media item takes on this device, and what must be uploaded for it.

import {
  MEDIA_KINDS,
  MEDIA_PATH_FIELDS,
  normalizeConfig,
  type CardConfig,
  type MediaItem,
  type MediaKind,
  type MediaRecord,
} from "../project/project-model";
import { contentHashPath } from "../media/content-hash";

interface DeployUpload {
  profileIndex: number;
  kind: MediaKind;
  item: MediaItem;
  path: string;
}

export interface DeployPlan {
  config: CardConfig;
  uploads: DeployUpload[];
  resolutions: { item: MediaItem; path: string }[];
}

export function missingFileMessage(profileIndex: number, path: string): string {
  return `Profile ${profileIndex + 1} references ${path}, but that file is not loaded in Studio or stored on this Corvane`;
}

// An item keeps its path only when it is known to be stored on this very device, which still lists it.
async function resolvedPath(
  item: MediaItem,
  kind: MediaKind,
  profileIndex: number,
  deviceId: unknown,
  deviceFiles: ReadonlySet<string>,
): Promise<string> {
  const stored = item.needsUpload === false && item.deviceId === deviceId && deviceFiles.has(item.path);
  return stored ? item.path : contentHashPath(item.blob, kind, profileIndex);
}

// One media slot of a profile, in plan order, with its item's path already on its way.
interface Slot {
  profileIndex: number;
  kind: MediaKind;
  fields: Record<string, unknown>;
  item: MediaItem | null | undefined;
  path: Promise<string> | undefined;
}

// Every item's path is started at once so that the digests overlap; each is awaited in its turn,
// and a failure counts only then, after any failure of a slot before it.
function slotsOf(
  config: CardConfig,
  media: readonly MediaRecord[],
  deviceId: unknown,
  deviceFiles: ReadonlySet<string>,
): Slot[] {
  return config.profiles.flatMap((fields: Record<string, unknown>, profileIndex) =>
    MEDIA_KINDS.map((kind) => {
      const item = media[profileIndex]?.[kind];
      const path = item ? resolvedPath(item, kind, profileIndex, deviceId, deviceFiles) : undefined;
      path?.catch(() => undefined);
      return { profileIndex, kind, fields, item, path };
    }),
  );
}

// Works on a copy: the project changes only after a committed deploy.
export async function planDeploy(
  projectConfig: CardConfig,
  media: readonly MediaRecord[],
  deviceId: unknown,
  deviceFiles: ReadonlySet<string>,
): Promise<DeployPlan> {
  const config = normalizeConfig(JSON.parse(JSON.stringify(projectConfig)));
  const plan: DeployPlan = { config, uploads: [], resolutions: [] };
  const slots = slotsOf(config, media, deviceId, deviceFiles);
  for (const { profileIndex, kind, fields, item, path: started } of slots) {
    const field = MEDIA_PATH_FIELDS[kind];
    if (!item || !started) {
      const path = String(fields[field] ?? "");
      if (path !== "" && !deviceFiles.has(path)) throw new Error(missingFileMessage(profileIndex, path));
      continue;
    }
    const path = await started;
    fields[field] = path;
    plan.resolutions.push({ item, path });
    if (!deviceFiles.has(path)) plan.uploads.push({ profileIndex, kind, item, path });
  }
  return plan;
}

// Halves round up; the series climbs from 15 % toward 70 % before the configuration's 78 %.
export function uploadPercent(k: number, count: number): number {
  return 15 + Math.round((k / (count + 1)) * 55);
}
