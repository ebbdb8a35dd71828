// The title bar's CVN buttons, the hidden file input and the URL-import dialog.

import { exportCardDocument } from "./export-card";
import { importCardFile, importCardInput } from "./import-sources";
import { bindUrlImport } from "./url-import";

export function bindCardFile(): void {
  document.getElementById("export-cvn")?.addEventListener("click", () => void exportCardDocument());
  document.getElementById("import-cvn")?.addEventListener("click", () => void importCardFile());
  const input = document.getElementById("cvn-file");
  if (input instanceof HTMLInputElement) {
    input.addEventListener("change", () => void importCardInput(input.files?.[0]));
  }
  bindUrlImport();
}
