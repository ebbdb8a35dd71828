// Deploy: the whole project to the connected device as one transaction — stage what the device
// lacks, then the configuration, then one commit. Until the commit the device keeps its live card.

import { projectChanged, state } from "../project/app-state";
import { isRecord } from "../project/project-model";
import { markChanged } from "../project/local-store";
import { formatBytes } from "../media/format-bytes";
import { setDialogOpen } from "../ui/dialogs";
import { errorMessage } from "../ui/error-message";
import { hideProgress, hideProgressAfter, showProgress } from "../ui/progress";
import { showToast } from "../ui/toasts";
import { connectDevice } from "./connection";
import { deviceJson, deviceRequest } from "./device-request";
import { readDeviceFileSet, refreshDevice } from "./device-files";
import { refreshOrForget } from "./device-presence";
import { planDeploy, uploadPercent, type DeployPlan } from "./deploy-plan";

const UPLOAD_TIMEOUT_MS = 15_000;
const CLEAN_UP_TIMEOUT_MS = 5000;
const COMPLETE_HOLD_MS = 420;
const STAGING_MARGIN = 16 * 1024;
const COMMIT_FAILED = "Commit failed";
const TITLE = "Deploying card";

function resolveDeployPlan(): Promise<DeployPlan> {
  return readDeviceFileSet().then((files) => planDeploy(state.config, state.media, state.device?.deviceId, files));
}

// One part named "file"; its file name is the device path without the leading "/".
async function stageFile(bytes: Blob, path: string): Promise<void> {
  const form = new FormData();
  form.append("file", bytes, path.replace(/^\/+/, ""));
  await deviceRequest("/api/v1/stage", { method: "POST", body: form, timeout: UPLOAD_TIMEOUT_MS });
}

export function showCompletionDialog(open: boolean): void {
  if (open) {
    const option = document.getElementById("disable-node-after-deployment") as HTMLInputElement | null;
    if (option) option.checked = false;
  }
  setDialogOpen("deployment-complete-modal", open);
}

function freeSpace(storage: unknown): number {
  const fields = isRecord(storage) ? storage : {};
  return Math.max(0, (Number(fields.total) || 0) - (Number(fields.used) || 0));
}

function checkSpace(plan: DeployPlan, stagedConfig: Blob): void {
  const storage = state.device?.storage;
  if (storage === undefined || storage === null) return;
  const need = plan.uploads.reduce((sum, upload) => sum + upload.item.blob.size, stagedConfig.size) + STAGING_MARGIN;
  const free = freeSpace(storage);
  if (need > free) {
    throw new Error(
      `The deployment needs about ${formatBytes(need)} of staging space, but this Corvane has ${formatBytes(free)} free`,
    );
  }
}

async function commit(): Promise<void> {
  const answer = await deviceJson("/api/v1/commit", { method: "POST" });
  if (isRecord(answer) && answer.ok === true) return;
  const reason = isRecord(answer) && typeof answer.error === "string" && answer.error !== "" ? answer.error : "";
  throw new Error(reason || COMMIT_FAILED);
}

async function stageAndCommit(plan: DeployPlan): Promise<void> {
  const stagedConfig = new Blob([JSON.stringify(plan.config)], { type: "application/json" });
  checkSpace(plan, stagedConfig);
  for (const [index, upload] of plan.uploads.entries()) {
    showProgress(TITLE, `Uploading ${upload.path}…`, uploadPercent(index + 1, plan.uploads.length));
    await stageFile(upload.item.blob, upload.path);
  }
  showProgress(TITLE, "Validating configuration…", 78);
  await stageFile(stagedConfig, "/config.json");
  showProgress(TITLE, "Committing all files together…", 90);
  await commit();
}

function adoptPlan(plan: DeployPlan): void {
  state.config = plan.config;
  const deviceId = String(state.device?.deviceId ?? "");
  for (const { item, path } of plan.resolutions) {
    item.path = path;
    item.needsUpload = false;
    item.deviceId = deviceId;
  }
  projectChanged("project");
  markChanged();
}

// Failures of the clean-up itself are ignored: the message that stopped the deploy is the one
// shown. A refresh that gets no answer at all ends the connection.
async function cleanUp(error: unknown): Promise<void> {
  await deviceRequest("/api/v1/stage", { method: "DELETE", timeout: CLEAN_UP_TIMEOUT_MS }).catch(() => undefined);
  await refreshOrForget();
  hideProgress();
  showToast(
    "Deployment stopped",
    `${errorMessage(error)}. The previous live card was left in place whenever possible.`,
    true,
  );
}

export async function deployProject(): Promise<void> {
  if (!state.device || state.device.mode !== "setup") {
    showToast("Setup mode required", "Connect to the Corvane and hold its main button for 3 seconds first.", true);
    return;
  }
  showProgress(TITLE, "Clearing the previous staging area…", 8);
  let plan: DeployPlan;
  try {
    await deviceRequest("/api/v1/stage", { method: "DELETE" });
    await refreshDevice();
    plan = await resolveDeployPlan();
    await stageAndCommit(plan);
  } catch (error) {
    await cleanUp(error);
    return;
  }
  adoptPlan(plan);
  showProgress("Deployment complete", "The new card is stored. Reboot when you are ready to use it.", 100);
  await hideProgressAfter(COMPLETE_HOLD_MS);
  // Still this deploy's operation, until its completion dialog is open.
  await connectDevice(true);
  showCompletionDialog(true);
}
