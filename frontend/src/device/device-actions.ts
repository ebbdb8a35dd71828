// Identify, the node-mode switch and reboot, and the actions of the deployment-complete dialog.

import { projectChanged, state } from "../project/app-state";
import { markChanged } from "../project/local-store";
import { isDialogOpen } from "../ui/dialogs";
import { errorMessage } from "../ui/error-message";
import { exclusive } from "../ui/operation-lock";
import { showToast } from "../ui/toasts";
import { renderDeviceCard, setConnectionStatus } from "./device-status";
import { dropDevice, recheckDevice } from "./device-presence";
import { deviceRequest, isTimeoutFailure } from "./device-request";
import { backupDevice } from "./backup";
import { deployProject, showCompletionDialog } from "./deploy";

const NODE_MODE_TIMEOUT_MS = 5000;
const REBOOT_TIMEOUT_MS = 3000;
const NODE_OFF_NOTE = "Node mode is off. Connect directly to the Corvane when it restarts.";

async function identifyDevice(): Promise<void> {
  try {
    await deviceRequest("/api/blink");
    showToast("Corvane identified", "The profile LED blinked once.");
  } catch (error) {
    await recheckDevice(error);
    showToast("Could not identify Corvane", errorMessage(error), true);
  }
}

// Fails to its caller; on success the project holds the state the device was sent.
async function setNodeMode(enabled: boolean): Promise<void> {
  await deviceRequest("/api/v1/node-mode", {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded;charset=UTF-8" },
    body: new URLSearchParams({ enabled: String(enabled) }),
    timeout: NODE_MODE_TIMEOUT_MS,
  });
  state.config.global.nodeModeEnabled = enabled;
  markChanged();
  projectChanged("project");
}

// A ticked option counts only while its dialog is open.
function nodeModeOffChoice(): boolean {
  const option = document.getElementById("disable-node-after-deployment") as HTMLInputElement | null;
  return isDialogOpen("deployment-complete-modal") && option?.checked === true;
}

function rebootUnderWay(body: string): void {
  dropDevice("Corvane is rebooting…", "working");
  showToast("Corvane rebooting", body);
}

// The status line says again what the record says, unless the device no longer answers at all.
async function rebootFailed(error: unknown): Promise<void> {
  renderDeviceCard();
  await recheckDevice(error);
  showToast("Reboot request failed", errorMessage(error), true);
}

async function rebootDevice(): Promise<void> {
  if (!state.device || state.device.mode !== "setup") return;
  const nodeOff = nodeModeOffChoice();
  if (nodeOff) {
    setConnectionStatus("Turning off Node mode…", "working");
    try {
      await setNodeMode(false);
    } catch (error) {
      // Nothing was rebooted, so even a time-out leaves the device connected and the dialog open.
      await rebootFailed(error);
      return;
    }
  }
  showCompletionDialog(false);
  try {
    await deviceRequest("/api/v1/reboot", { method: "POST", timeout: REBOOT_TIMEOUT_MS });
  } catch (error) {
    // A device that restarts before it answers has done what was asked.
    if (isTimeoutFailure(error)) rebootUnderWay(nodeOff ? NODE_OFF_NOTE : "The connection closed as expected.");
    else await rebootFailed(error);
    return;
  }
  rebootUnderWay(nodeOff ? NODE_OFF_NOTE : "Reconnect in a few seconds.");
}

export function bindDeviceActions(): void {
  const on = (id: string, action: () => unknown) => document.getElementById(id)?.addEventListener("click", () => void action());
  const reboot = exclusive(rebootDevice);
  on("deploy", exclusive(deployProject));
  on("backup", exclusive(backupDevice));
  on("identify", exclusive(identifyDevice));
  on("reboot", reboot);
  on("reboot-after-deployment", reboot);
  on("dismiss-deployment", () => showCompletionDialog(false));
}
