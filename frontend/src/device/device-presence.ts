// Whether the connected device is still there. Nothing watches it; but a device that gives an
// action no answer, and then none to a request for its record, is gone: the page then shows it
// as a connect run that finds no device does.

import { state } from "../project/app-state";
import { stopConnectionAnimation } from "./connection-emblem";
import { refreshDevice } from "./device-files";
import { gotNoAnswer } from "./device-request";
import { renderDeviceCard, setConnectionStatus, type ConnectionKind } from "./device-status";

// No record, no address, the still emblem and the card without a device; the status line says why.
export function dropDevice(status: string, kind: ConnectionKind): void {
  setConnectionStatus(status, kind);
  state.device = null;
  state.baseUrl = "";
  stopConnectionAnimation();
  renderDeviceCard();
}

export const NOT_FOUND = "Corvane not found";

// Reads the record again. Only a request that gets no status at all ends the connection: an
// answer with a status, whatever it says, keeps the device.
export async function refreshOrForget(): Promise<void> {
  try {
    await refreshDevice();
  } catch (error) {
    if (gotNoAnswer(error)) dropDevice(NOT_FOUND, "error");
  }
}

// After a failed action whose request the device did not answer, asks once for its record.
export async function recheckDevice(failure: unknown): Promise<void> {
  if (state.device && gotNoAnswer(failure)) await refreshOrForget();
}
