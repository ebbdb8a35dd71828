// Writes a CVN file: through the host's save dialog in host mode, as a download in a browser.

import { dialogSave, fileWriteText, isHostMode } from "../host/host-bridge";
import { showToast } from "../ui/toasts";
import { failureText } from "./failure-text";
import {
  buildCardDocument,
  CARD_EXTENSION,
  CARD_STEM,
  cardDocumentText,
  cardFileName,
  type CardDocument,
} from "./card-document";

const OBJECT_URL_LIFETIME_MS = 1000;

// The permission set admits the chosen path and that path with ".cvn" added, so another ending
// keeps its place and gains ".cvn" after it.
export function saveTarget(chosen: string): string {
  return chosen.toLowerCase().endsWith(CARD_EXTENSION) ? chosen : `${chosen}${CARD_EXTENSION}`;
}

// False when the user cancelled the dialog.
async function saveCardFile(text: string, defaultName: string): Promise<boolean> {
  const chosen = await dialogSave({
    title: "Export Corvane card",
    defaultPath: defaultName,
    filters: [{ name: "Corvane card", extensions: ["cvn"] }],
  });
  if (!chosen) return false;
  await fileWriteText(saveTarget(chosen), text);
  return true;
}

function downloadTextFile(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

// Shows its own toasts and never fails to its caller.
export async function exportCardDocument(
  document: CardDocument = buildCardDocument(),
  stem: string = CARD_STEM,
): Promise<void> {
  try {
    const name = cardFileName(stem);
    const text = cardDocumentText(document);
    let written = true;
    if (isHostMode()) written = await saveCardFile(text, name);
    else downloadTextFile(text, name);
    if (written) {
      showToast(
        "CVN exported",
        "The private backup includes card data, media, and any saved Node-mode password.",
      );
    }
  } catch (error) {
    showToast("Could not save CVN", failureText(error), true);
  }
}
