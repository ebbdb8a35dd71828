// The production-PIN dialog in front of the Hardware Mapper. The page's own
// form check lets only four digits through to submitPin.

import { focusAfterOpen, setDialogOpen } from "../ui/dialogs";
import { isOperationRunning } from "../ui/operation-lock";
import { showMapper } from "./hardware-mapper";
import { isProductionPin } from "./hardware-production-pin";

// Counts openings and closings, so a check that ends after the dialog was
// closed (or closed and opened again) changes nothing.
let dialogTurn = 0;

function pinField(): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>("#hardware-pin");
}

function showPinError(shown: boolean): void {
  const error = document.getElementById("hardware-pin-error");
  if (error) error.hidden = !shown;
}

// Opening and closing alike leave an empty field and no error line.
export function showPinDialog(open: boolean): void {
  dialogTurn += 1;
  setDialogOpen("hardware-pin-modal", open);
  showPinError(false);
  const field = pinField();
  if (field) field.value = "";
  if (open) focusAfterOpen("hardware-pin");
}

async function submitPin(): Promise<void> {
  const field = pinField();
  if (!field) return;
  const turn = dialogTurn;
  const correct = await isProductionPin(field.value);
  if (turn !== dialogTurn) return;
  if (!correct) {
    showPinError(true);
    field.value = "";
    field.focus();
    return;
  }
  // Opening the mapper reads the device's map: refused, with the dialog left as it is, while
  // another operation runs.
  if (isOperationRunning()) return;
  showPinDialog(false);
  showMapper(true);
}

// Enter in the field submits the form; the page itself is never submitted.
export function bindPinDialog(): void {
  document.getElementById("hardware-pin-form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    void submitPin();
  });
  document.getElementById("open-production-tools")?.addEventListener("click", () => showPinDialog(true));
  document.getElementById("cancel-hardware-pin")?.addEventListener("click", () => showPinDialog(false));
}
