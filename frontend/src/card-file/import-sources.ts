// Where a CVN import comes from: the host's open dialog, or the browser's file input.

import { isHostMode } from "../host/host-bridge";
import { openPickedFile } from "../host/open-picked-file";
import { showToast } from "../ui/toasts";
import { failureText } from "./failure-text";
import { importCardText } from "./import-card";

const CARD_INPUT = "cvn-file";

// UTF-8 with a leading byte-order mark dropped; malformed sequences become U+FFFD.
function decodeCardBytes(bytes: Uint8Array): string {
  return new TextDecoder("utf-8").decode(bytes);
}

function reportReadFailure(error: unknown): void {
  showToast("Could not import CVN", failureText(error), true);
}

export async function importCardFile(): Promise<void> {
  if (!isHostMode()) {
    document.getElementById(CARD_INPUT)?.click();
    return;
  }
  let picked;
  try {
    picked = await openPickedFile("Import Corvane CVN", "Corvane card", ["cvn"]);
  } catch (error) {
    reportReadFailure(error);
    return;
  }
  if (picked) await importCardText(decodeCardBytes(picked.bytes), picked.name);
}

// No size limit applies on this path. The input is cleared whatever happens, so the same file
// can be chosen again.
export async function importCardInput(file: File | null | undefined): Promise<void> {
  if (!file) return;
  try {
    await importCardText(await file.text(), file.name || "Local CVN");
  } catch (error) {
    reportReadFailure(error);
  } finally {
    const input = document.getElementById(CARD_INPUT);
    if (input instanceof HTMLInputElement) input.value = "";
  }
}
