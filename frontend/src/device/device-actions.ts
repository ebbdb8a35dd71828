// Identify, the node-mode switch and reboot, and the actions of the deployment-complete dialog.

import { state } from "../project/app-state";
import { markChanged } from "../project/local-store";
import { renderEditor } from "../editor/editor";
import { isDialogOpen } from "../ui/dialogs";
import { errorMessage } from "../ui/error-message";
import { showToast } from "../ui/toasts";
import { renderDeviceCard, setConnectionStatus, stopConnectionAnimation } from "./connection";
import { deviceRequest, isTimeoutFailure } from "./device-request";
import { backupDevice } from "./backup";
import { deployProject, showCompletionDialog } from "./deploy";

export const NODE_MODE_TIMEOUT_MS = 5000;
export const REBOOT_TIMEOUT_MS = 3000;
const NODE_OFF_NOTE = "Node mode is off. Connect directly to the Corvane when it restarts.";

export async function identifyDevice(): Promise<void> {
  try {
    await deviceRequest("/api/blink");
    showToast("Corvane identified", "The profile LED blinked once.");
  } catch (error) {
    showToast("Could not identify Corvane", errorMessage(error), true);
  }
}

// Fails to its caller; on success the project holds the state the device was sent.
export async function setNodeMode(enabled: boolean): Promise<void> {
  await deviceRequest("/api/v1/node-mode", {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded;charset=UTF-8" },
    body: new URLSearchParams({ enabled: String(enabled) }),
    timeout: NODE_MODE_TIMEOUT_MS,
  });
  state.config.global.nodeModeEnabled = enabled;
  markChanged();
  renderEditor();
}

// A ticked option counts only while its dialog is open.
function nodeModeOffChoice(): boolean {
  const option = document.getElementById("disable-node-after-deployment") as HTMLInputElement | null;
  return isDialogOpen("deployment-complete-modal") && option?.checked === true;
}

function rebootUnderWay(body: string): void {
  setConnectionStatus("Corvane is rebooting…", "working");
  state.device = null;
  state.baseUrl = "";
  stopConnectionAnimation();
  renderDeviceCard();
  showToast("Corvane rebooting", body);
}

function rebootFailed(error: unknown): void {
  setConnectionStatus("Connected · setup mode", "online");
  showToast("Reboot request failed", errorMessage(error), true);
}

export async function rebootDevice(): Promise<void> {
  if (!state.device || state.device.mode !== "setup") return;
  const nodeOff = nodeModeOffChoice();
  if (nodeOff) {
    setConnectionStatus("Turning off Node mode…", "working");
    try {
      await setNodeMode(false);
    } catch (error) {
      // Nothing was rebooted, so even a time-out leaves the device connected and the dialog open.
      rebootFailed(error);
      return;
    }
  }
  showCompletionDialog(false);
  try {
    await deviceRequest("/api/v1/reboot", { method: "POST", timeout: REBOOT_TIMEOUT_MS });
  } catch (error) {
    // A device that restarts before it answers has done what was asked.
    if (isTimeoutFailure(error)) rebootUnderWay(nodeOff ? NODE_OFF_NOTE : "The connection closed as expected.");
    else rebootFailed(error);
    return;
  }
  rebootUnderWay(nodeOff ? NODE_OFF_NOTE : "Reconnect in a few seconds.");
}

export function bindDeviceActions(): void {
  const on = (id: string, action: () => unknown) => document.getElementById(id)?.addEventListener("click", () => void action());
  on("deploy", deployProject);
  on("backup", backupDevice);
  on("identify", identifyDevice);
  on("reboot", rebootDevice);
  on("reboot-after-deployment", rebootDevice);
  on("dismiss-deployment", () => showCompletionDialog(false));
}
