// The interface keeps the project and everything it tracks in one object.
// Only config, media and activeProfile are stored; the rest starts afresh.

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

export const HARDWARE_ROLES = ["pinBtnMain", "pinBtnColor", "pinBtnAux", "pinNeoPixel", "pinAuxLed"] as const;
export type HardwareRole = (typeof HARDWARE_ROLES)[number];
export type HardwareMap = Record<HardwareRole, number>;

export interface AppState {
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
  hardwareMap: HardwareMap | null;
  loadedHardwareMap: HardwareMap | null;
  hardwareLearnRole: HardwareRole | null;
  hardwareLearnTimer: TimerId | null;
  hardwareLearnDeadline: number;
  hardwareLearnBaseline: Set<number>;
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
    hardwareMap: null,
    loadedHardwareMap: null,
    hardwareLearnRole: null,
    hardwareLearnTimer: null,
    hardwareLearnDeadline: 0,
    hardwareLearnBaseline: new Set(),
  };
}

export const state: AppState = createInitialState();
