// The title bar's CVN buttons, the hidden file input and the URL-import dialog.

import { EXPORT_REQUEST_EVENT } from "../host/host-bridge";
import { exclusive } from "../ui/operation-lock";
import { exportCardDocument } from "./export-card";
import { importCardFile, importCardInput } from "./import-sources";
import { bindUrlImport } from "./url-import";

export function bindCardFile(): void {
  document.getElementById("export-cvn")?.addEventListener("click", () => void exportCardDocument());
  window.addEventListener(EXPORT_REQUEST_EVENT, () => void exportCardDocument());
  // An import is an operation; in the program the pick belongs to it.
  const importFile = exclusive(importCardFile);
  const importInput = exclusive(importCardInput);
  document.getElementById("import-cvn")?.addEventListener("click", () => void importFile());
  const input = document.getElementById("cvn-file");
  if (input instanceof HTMLInputElement) {
    input.addEventListener("change", () => void importInput(input.files?.[0]));
  }
  bindUrlImport();
}
