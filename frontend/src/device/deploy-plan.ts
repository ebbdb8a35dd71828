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

// Works on a copy: the project changes only after a committed deploy.
export async function planDeploy(
  projectConfig: CardConfig,
  media: readonly MediaRecord[],
  deviceId: unknown,
  deviceFiles: ReadonlySet<string>,
): Promise<DeployPlan> {
  const config = normalizeConfig(JSON.parse(JSON.stringify(projectConfig)));
  const plan: DeployPlan = { config, uploads: [], resolutions: [] };
  for (const [profileIndex, profile] of config.profiles.entries()) {
    const fields: Record<string, unknown> = profile;
    for (const kind of MEDIA_KINDS) {
      const field = MEDIA_PATH_FIELDS[kind];
      const item = media[profileIndex]?.[kind];
      if (!item) {
        const path = String(fields[field] ?? "");
        if (path !== "" && !deviceFiles.has(path)) throw new Error(missingFileMessage(profileIndex, path));
        continue;
      }
      const path = await resolvedPath(item, kind, profileIndex, deviceId, deviceFiles);
      fields[field] = path;
      plan.resolutions.push({ item, path });
      if (!deviceFiles.has(path)) plan.uploads.push({ profileIndex, kind, item, path });
    }
  }
  return plan;
}

// Halves round up; the series climbs from 15 % toward 70 % before the configuration's 78 %.
export function uploadPercent(k: number, count: number): number {
  return 15 + Math.round((k / (count + 1)) * 55);
}
