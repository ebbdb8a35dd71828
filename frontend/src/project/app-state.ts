// The interface keeps the project and everything it tracks in one object, and tells the
// views what changed in it. Only config, media and activeProfile are stored; the rest
// starts afresh.

import { defaultConfig, emptyMedia, type CardConfig, type MediaRecord } from "./project-model";

export type TimerId = ReturnType<typeof setTimeout>;

// The answer of GET /api/v1/device, held unchanged; these are the keys read.
export interface DeviceRecord {
  apiVersion?: number | string;
  deviceId?: string;
  deviceFamily?: string;
  firmwareVersion?: string;
  mode?: string;
  storage?: { used?: number; total?: number };
  ip?: string;
  configured?: boolean;
  [key: string]: unknown;
}

interface AppState {
  config: CardConfig;
  media: MediaRecord[];
  activeProfile: number;
  device: DeviceRecord | null;
  baseUrl: string;
  saveTimer: TimerId | null;
  // Whether the last local save failed; the host is told of every change.
  localSaveFailed: boolean;
  hasLocalProject: boolean;
  connectionAnimationTimer: TimerId | null;
  connectionHeartbeatTimer: TimerId | null;
}

export function createInitialState(): AppState {
  return {
    config: defaultConfig(),
    media: emptyMedia(),
    activeProfile: 0,
    device: null,
    baseUrl: "",
    saveTimer: null,
    localSaveFailed: false,
    hasLocalProject: false,
    connectionAnimationTimer: null,
    connectionHeartbeatTimer: null,
  };
}

export const state: AppState = createInitialState();

// "project": the project changed outside the form (replaced, or settings and files kept
// from a device), so every view shows it afresh; "media": a media item was stored or removed.
type ProjectChange = "project" | "media";

const watchers: Record<ProjectChange, (() => void)[]> = { project: [], media: [] };

export function whenProjectChanges(change: ProjectChange, watcher: () => void): void {
  watchers[change].push(watcher);
}

// Runs the watchers at once, in the order they came; what one throws reaches the caller.
export function projectChanged(change: ProjectChange): void {
  for (const watcher of watchers[change]) watcher();
}
