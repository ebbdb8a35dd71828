// Connecting: probe the candidate addresses in turn, take the first Corvane that speaks API
// version 1, and settle how its card and the project meet.

import { projectChanged, state, type DeviceRecord } from "../project/app-state";
import { isRecord } from "../project/project-model";
import { markChanged } from "../project/local-store";
import { errorMessage } from "../ui/error-message";
import { exclusive } from "../ui/operation-lock";
import { showToast } from "../ui/toasts";
import { ACCESS_POINT_ADDRESS, DEFAULT_DEVICE_ADDRESS, normalizeAddress } from "../address-policy/address-policy";
import { deviceJson, isTimeoutFailure } from "./device-request";
import { fetchReferencedMedia, keepDeviceSettings, loadDeviceCard, showLoadCardDialog } from "./device-card-load";
import { startConnectionHeartbeat } from "./connection-emblem";
import { dropDevice, NOT_FOUND } from "./device-presence";
import { renderDeviceCard, setConnectionStatus } from "./device-status";
import { openAddress } from "../address-policy/link-gate";

const PROBE_TIMEOUT_MS = 4500;
const SILENT_CONNECT_DELAY_MS = 650;
const INCOMPATIBLE_FIRMWARE = "This Corvane firmware is not compatible with Studio";
const CONNECT_TIMED_OUT = "Connection timed out. Join the Corvane Wi-Fi or check its Node-mode network.";

// The field's address, the default device address, the access-point address: each once, in
// the place it first takes.
export function connectionCandidates(fieldText: string): string[] {
  return [...new Set([normalizeAddress(fieldText), DEFAULT_DEVICE_ADDRESS, ACCESS_POINT_ADDRESS])];
}

function addressField(): HTMLInputElement | null {
  return document.getElementById("device-address") as HTMLInputElement | null;
}

async function probe(candidate: string): Promise<DeviceRecord> {
  const record = await deviceJson("/api/v1/device", { timeout: PROBE_TIMEOUT_MS }, candidate);
  if (!isRecord(record) || Number(record.apiVersion) !== 1) throw new Error(INCOMPATIBLE_FIRMWARE);
  return record as DeviceRecord;
}

// With a local project the project stays and takes what it lacks from the device; without
// one the device's card becomes the project.
async function settleSetupMode(device: DeviceRecord, silent: boolean): Promise<void> {
  if (state.hasLocalProject) {
    await keepDeviceSettings();
    if ((await fetchReferencedMedia(true)) > 0) {
      projectChanged("project");
      markChanged();
    }
    if (!silent) {
      showToast(
        "Corvane connected",
        "Your Studio project was kept. Deploy it, or choose Load card to replace it with the Corvane’s current card.",
      );
    }
    return;
  }
  await loadDeviceCard();
  // Whether or not the card loaded; but not for a device that stopped answering meanwhile.
  if (!silent && state.device) showToast("Corvane connected", `${String(device.deviceId ?? "")} is open in Studio.`);
}

async function takeDevice(candidate: string, device: DeviceRecord, silent: boolean): Promise<void> {
  const isNew = state.device === null || state.device.deviceId !== device.deviceId;
  state.baseUrl = candidate;
  state.device = device;
  const field = addressField();
  if (field) field.value = candidate;
  // The status line follows the record: setup mode, or owner controls locked.
  renderDeviceCard();
  if (isNew) startConnectionHeartbeat();
  if (device.mode === "setup") {
    await settleSetupMode(device, silent);
    return;
  }
  if (!silent) showToast("Corvane found", "Hold the main button for 3 seconds to enter setup mode.");
}

function giveUp(lastFailure: unknown, silent: boolean): void {
  dropDevice(NOT_FOUND, "error");
  if (silent) return;
  showToast("Could not connect", isTimeoutFailure(lastFailure) ? CONNECT_TIMED_OUT : errorMessage(lastFailure), true);
}

// One connect run. Never fails: it ends with a device or with "Corvane not found". A deploy runs
// it inside its own operation; everything else asks through connectOperation, which keeps
// Connect disabled while it runs.
export async function connectDevice(silent = false): Promise<void> {
  const candidates = connectionCandidates(addressField()?.value ?? "");
  setConnectionStatus("Looking for Corvane…", "working");
  let lastFailure: unknown;
  for (const candidate of candidates) {
    let device: DeviceRecord;
    try {
      device = await probe(candidate);
    } catch (error) {
      lastFailure = error;
      continue;
    }
    await takeDevice(candidate, device, silent);
    return;
  }
  giveUp(lastFailure, silent);
}

// The button, the Enter key and the start-up timer alike: refused while another operation runs.
const connectOperation = exclusive(connectDevice);
const loadCardOperation = exclusive(loadDeviceCard);

export function scheduleSilentConnect(): void {
  setTimeout(() => void connectOperation(true), SILENT_CONNECT_DELAY_MS);
}

export function bindConnection(): void {
  document.getElementById("connect")?.addEventListener("click", () => void connectOperation());
  addressField()?.addEventListener("keydown", (event) => {
    if (event.key === "Enter") void connectOperation();
  });
  document.getElementById("open-hostname")?.addEventListener("click", () => void openAddress(DEFAULT_DEVICE_ADDRESS));
  document.getElementById("open-ip")?.addEventListener("click", () => {
    const ip = state.device?.ip;
    if (ip) void openAddress(`http://${ip}`);
  });
  document.getElementById("load-corvane")?.addEventListener("click", () => showLoadCardDialog(true));
  document.getElementById("cancel-load-corvane")?.addEventListener("click", () => showLoadCardDialog(false));
  document.getElementById("confirm-load-corvane")?.addEventListener("click", () => void loadCardOperation());
}
