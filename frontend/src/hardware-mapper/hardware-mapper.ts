// The Hardware Mapper dialog: reading the device's pin map, editing it with the
// selects, presets and pin learning, and saving it after a confirmation.

import { state } from "../project/app-state";
import { closeDialog, openDialog, setDialogOpen } from "../ui/dialogs";
import { setText } from "../ui/dom-text";
import { errorMessage } from "../ui/error-message";
import { exclusive } from "../ui/operation-lock";
import { showToast } from "../ui/toasts";
import { dropDevice, recheckDevice } from "../device/device-presence";
import { deviceJson, deviceRequest } from "../device/device-request";
import {
  BOARD_PRESETS,
  checkHardwareMap,
  detectPreset,
  hardwareMapBody,
  hardwareMapFrom,
  hardwareSummary,
  isBoardPreset,
  isLearnableRole,
  PRESET_NAMES,
  type HardwareMap,
} from "./hardware-map";
import { showHardwareMap, takePinSelects, validateHardwareMap } from "./hardware-map-view";
import { startPinLearning, stopPinLearning } from "./hardware-learning";
import { mapperState } from "./mapper-state";

const READ_TIMEOUT_MS = 9000;
const SAVE_TIMEOUT_MS = 5000;
const FORM_CONTENT_TYPE = "application/x-www-form-urlencoded;charset=UTF-8";

// The map the confirmation shows: the save sends exactly this one.
let reviewedMap: HardwareMap | null = null;

const readMapOperation = exclusive(readHardwareMap);
const saveOperation = exclusive(saveHardwareMap);

export function showMapper(open: boolean): void {
  setDialogOpen("production-modal", open);
  if (open) void readMapOperation();
  else stopPinLearning();
}

function showSaveConfirmation(open: boolean): void {
  setDialogOpen("hardware-confirm-modal", open);
}

function setMapStatus(text: string): void {
  setText("hardware-map-status", text);
}

async function readHardwareMap(): Promise<void> {
  const device = state.device;
  if (device?.mode !== "setup") {
    showToast("Setup mode required", "Hold the main button for 3 seconds, or hold BOOT for 5 seconds after startup.", true);
    return;
  }
  setMapStatus("Reading the connected Corvane…");
  try {
    const answer = await deviceJson("/api/v1/hardware", { timeout: READ_TIMEOUT_MS });
    const map = hardwareMapFrom(answer);
    mapperState.hardwareMap = map;
    mapperState.loadedHardwareMap = { ...map };
    setMapStatus(`${String(device.deviceId ?? "")} · ${PRESET_NAMES[detectPreset(map)]}`);
    showHardwareMap();
  } catch (error) {
    mapperState.hardwareMap = null;
    mapperState.loadedHardwareMap = null;
    validateHardwareMap();
    setMapStatus("Hardware mapper requires Corvane firmware 5.2 or newer.");
    await recheckDevice(error);
    showToast("Could not read hardware map", errorMessage(error), true);
  }
}

// "Custom" names every other map and applies nothing.
function applyHardwarePreset(name: string | undefined): void {
  if (!mapperState.hardwareMap || !isBoardPreset(name)) return;
  stopPinLearning();
  mapperState.hardwareMap = { ...BOARD_PRESETS[name] };
  showHardwareMap();
}

// Opening the confirmation ends pin learning, so no press changes the map behind it.
function reviewHardwareMap(): void {
  if (!validateHardwareMap() || !mapperState.hardwareMap) return;
  stopPinLearning();
  reviewedMap = { ...mapperState.hardwareMap };
  setText("hardware-confirm-summary", hardwareSummary(reviewedMap));
  openDialog("hardware-confirm-modal");
}

function setConfirmEnabled(enabled: boolean): void {
  const confirm = document.querySelector<HTMLButtonElement>("#confirm-hardware-save");
  if (confirm) confirm.disabled = !enabled;
}

// The device reboots with the new map, so it counts as gone once it took it.
function forgetRebootingDevice(): void {
  closeDialog("hardware-confirm-modal");
  showMapper(false);
  dropDevice("Hardware map saved · Corvane rebooting…", "working");
  showToast("Hardware map saved", "The Corvane is rebooting with the new production pin map.");
}

async function saveHardwareMap(): Promise<void> {
  const map = reviewedMap;
  if (!map || !checkHardwareMap(map, mapperState.loadedHardwareMap).valid) return;
  setConfirmEnabled(false);
  try {
    await deviceRequest("/api/v1/hardware", {
      method: "POST",
      headers: { "Content-Type": FORM_CONTENT_TYPE },
      body: hardwareMapBody(map),
      timeout: SAVE_TIMEOUT_MS,
    });
    forgetRebootingDevice();
  } catch (error) {
    await recheckDevice(error);
    showToast("Hardware map not saved", errorMessage(error), true);
  } finally {
    setConfirmEnabled(true);
  }
}

function onClick(id: string, action: () => void): void {
  document.getElementById(id)?.addEventListener("click", action);
}

// The PIN form's submit and the Escape and backdrop closing are bound with
// the page's other dialogs.
export function bindHardwareMapper(): void {
  onClick("close-production-tools", () => showMapper(false));
  onClick("reload-hardware-map", () => void readMapOperation());
  onClick("cancel-pin-learn", () => stopPinLearning());
  onClick("save-hardware-map", reviewHardwareMap);
  onClick("cancel-hardware-save", () => showSaveConfirmation(false));
  onClick("confirm-hardware-save", () => void saveOperation());
  for (const select of document.querySelectorAll<HTMLSelectElement>("select[data-hardware-pin]")) {
    select.addEventListener("change", takePinSelects);
  }
  for (const button of document.querySelectorAll<HTMLElement>("[data-hardware-preset]")) {
    button.addEventListener("click", () => applyHardwarePreset(button.dataset.hardwarePreset));
  }
  for (const button of document.querySelectorAll<HTMLElement>("[data-learn-pin]")) {
    const role = button.dataset.learnPin;
    if (isLearnableRole(role)) button.addEventListener("click", () => void startPinLearning(role));
  }
}
