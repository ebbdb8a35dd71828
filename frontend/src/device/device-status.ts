// The connection card as the connected device record shows it: emblem, name, details, storage
// line, and which device buttons can be used.

import { state } from "../project/app-state";
import { formatBytes } from "../media/format-bytes";
import { setText } from "../ui/dom-text";
import { isOperationRunning } from "../ui/operation-lock";

export type ConnectionKind = "idle" | "working" | "online" | "error";

export function setConnectionStatus(text: string, kind: ConnectionKind = "idle"): void {
  const status = document.getElementById("connection-status");
  if (!status) return;
  status.textContent = text;
  status.className = `connection-status ${kind}`;
}

function text(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

function setEnabled(id: string, enabled: boolean): void {
  const control = document.getElementById(id) as HTMLButtonElement | null;
  if (control) control.disabled = !enabled;
}

// Whole percent of used over total, 0 when it cannot be worked out, never above 100.
export function storagePercent(used: unknown, total: unknown): number {
  if (typeof used !== "number" || typeof total !== "number" || total === 0) return 0;
  const percent = Math.round((used / total) * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

function renderStorage(storage: { used?: unknown; total?: unknown } | null): void {
  const meter = document.getElementById("storage-meter");
  if (storage === null) {
    setText("storage-text", "Not connected");
    if (meter) meter.style.width = "0%";
    return;
  }
  setText("storage-text", `${formatBytes(storage.used as number)} / ${formatBytes(storage.total as number)}`);
  if (meter) meter.style.width = `${storagePercent(storage.used, storage.total)}%`;
}

function renderOpenIp(ip: string): void {
  setEnabled("open-ip", ip !== "");
  setText("open-ip-label", ip || "Device IP");
  const hint = ip ? `Open ${ip} in your browser` : "Open the Corvane IP address in your browser";
  const button = document.getElementById("open-ip");
  button?.setAttribute("aria-label", hint);
  button?.setAttribute("title", hint);
}

// The status line of a connected device follows its record, whoever read it.
function renderRecordStatus(setup: boolean): void {
  setConnectionStatus(setup ? "Connected · setup mode" : "Connected · owner controls locked", "online");
}

export function renderDeviceCard(): void {
  const device = state.device;
  const setup = device?.mode === "setup";
  const emblem = document.getElementById("device-emblem");
  if (emblem) emblem.className = `device-emblem ${!device ? "disconnected" : setup ? "connected" : "locked"}`;
  const lockedHelp = document.getElementById("locked-help");
  if (lockedHelp) lockedHelp.hidden = !device || setup;
  if (!device) {
    setText("device-name", "No Corvane connected");
    setText("device-detail", "Connect by Wi-Fi or Node mode");
    renderStorage(null);
  } else {
    setText("device-name", text(device.deviceId) || "Corvane");
    const family = text(device.deviceFamily) || "Corvane";
    setText("device-detail", `${family} · Firmware ${text(device.firmwareVersion) || "unknown"}`);
    if (device.storage) renderStorage(device.storage);
    renderRecordStatus(setup);
  }
  renderDeviceButtons();
  renderOpenIp(text(device?.ip));
}

// What the device allows, and only while no operation runs: Connect, Identify with any device,
// the rest with a device in setup mode.
export function renderDeviceButtons(): void {
  const free = !isOperationRunning();
  const setup = state.device?.mode === "setup";
  setEnabled("connect", free);
  setEnabled("identify", free && state.device !== null);
  for (const id of ["load-corvane", "backup", "reboot", "deploy", "open-production-tools"]) setEnabled(id, free && setup);
}
