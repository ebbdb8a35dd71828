// Back-up: the card stored on the device — its configuration and every file it lists — saved as a
// CVN file. The project in the editor is not touched.

import { state } from "../project/app-state";
import { normalizeConfig } from "../project/project-model";
import { buildCardDocument, type CardFiles } from "../card-file/card-document";
import { exportCardDocument } from "../card-file/export-card";
import { readDataUrl } from "../media/read-data-url";
import { errorMessage } from "../ui/error-message";
import { hideProgress, showProgress } from "../ui/progress";
import { showToast } from "../ui/toasts";
import { recheckDevice } from "./device-presence";
import { deviceJson, deviceRequest } from "./device-request";
import { listedPaths, readDeviceFileList } from "./device-files";

const UNREADABLE_FILE_LIST = "The Corvane's file list is not readable";
const TITLE = "Backing up Corvane";

export function backupPercent(k: number, count: number): number {
  return 20 + Math.round((k / count) * 70);
}

export function backupStem(deviceId: unknown): string {
  return typeof deviceId === "string" && deviceId !== "" ? deviceId.toLowerCase() : "corvane";
}

async function readFileBase64(path: string, index: number): Promise<string> {
  const query = `path=${encodeURIComponent(path)}&v=${Date.now()}-${index}`;
  const bytes = await (await deviceRequest(`/api/v1/file?${query}`)).blob();
  const dataUrl = await readDataUrl(bytes);
  return dataUrl.slice(dataUrl.indexOf(",") + 1);
}

async function readBackup(): Promise<{ config: unknown; files: CardFiles }> {
  showProgress(TITLE, "Reading configuration…", 10);
  const config = await deviceJson("/api/v1/config");
  const list = await readDeviceFileList();
  // A list that is not an array would make a back-up without files look complete.
  if (!Array.isArray(list)) throw new Error(UNREADABLE_FILE_LIST);
  const paths = listedPaths(list);
  const files: CardFiles = {};
  for (const [index, path] of paths.entries()) {
    showProgress(TITLE, `Reading ${path}…`, backupPercent(index + 1, paths.length));
    files[path] = await readFileBase64(path, index);
  }
  return { config, files };
}

export async function backupDevice(): Promise<void> {
  if (!state.device || state.device.mode !== "setup") return;
  const stem = backupStem(state.device.deviceId);
  let backup: { config: unknown; files: CardFiles };
  try {
    backup = await readBackup();
  } catch (error) {
    await recheckDevice(error);
    hideProgress();
    showToast("Backup failed", errorMessage(error), true);
    return;
  }
  hideProgress();
  // The export shows its own toasts; the back-up does not wait for it.
  void exportCardDocument(buildCardDocument(normalizeConfig(backup.config), backup.files), stem);
}
