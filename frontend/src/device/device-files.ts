// What the connected device stores: its record and the list of its files.

import { state } from "../project/app-state";
import { isRecord } from "../project/project-model";
import { deviceJson } from "./device-request";
import { renderDeviceCard } from "./device-status";

const UNREADABLE_RECORD = "The Corvane's device record is not readable";

// Replaces the record as the device gives it, without the API-version test of connecting.
export async function refreshDevice(): Promise<void> {
  const record = await deviceJson("/api/v1/device");
  if (!isRecord(record)) throw new Error(UNREADABLE_RECORD);
  state.device = record;
  renderDeviceCard();
}

// The `path` of every entry that has one, in list order; an answer that is not an array gives none.
export function listedPaths(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry: unknown) => (isRecord(entry) && typeof entry.path === "string" ? [entry.path] : []));
}

export async function readDeviceFileList(): Promise<unknown> {
  return deviceJson("/api/v1/files");
}

export async function readDeviceFileSet(): Promise<Set<string>> {
  let list: unknown;
  try {
    list = await readDeviceFileList();
  } catch (error) {
    // A device request that fails stops the deploy; only an answer that is not JSON counts as no list.
    if (error instanceof SyntaxError) return new Set();
    throw error;
  }
  return new Set(listedPaths(list));
}
