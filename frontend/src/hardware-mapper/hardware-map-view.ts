// The mapper's view of the map being edited: the five pin selects, the preset
// highlight, the validation line and whether "Review & Save" may be pressed.

import { state } from "../project/app-state";
import {
  checkHardwareMap,
  detectPreset,
  HARDWARE_ROLES,
  PIN_TABLE,
  sameHardwareMap,
  type HardwareMap,
  type HardwareRole,
} from "./hardware-map";
import { mapperState } from "./mapper-state";

function pinSelect(role: HardwareRole): HTMLSelectElement | null {
  return document.querySelector<HTMLSelectElement>(`select[data-hardware-pin="${role}"]`);
}

function pinOption(pin: number, label: string): HTMLOptionElement {
  const option = document.createElement("option");
  option.value = String(pin);
  option.textContent = label;
  return option;
}

// Every select offers all eleven pins; the rules, not the lists, keep GPIO9 off the outputs.
export function fillPinLists(): void {
  for (const select of document.querySelectorAll<HTMLSelectElement>("select[data-hardware-pin]")) {
    select.replaceChildren(...PIN_TABLE.map((row) => pinOption(row.pin, row.label)));
  }
}

// A select without a selection counts as 0, which no rule accepts.
function readPinSelects(): HardwareMap {
  const value = (role: HardwareRole): number => {
    const select = pinSelect(role);
    return select && select.selectedIndex >= 0 ? Number(select.value) : 0;
  };
  return Object.fromEntries(HARDWARE_ROLES.map((role) => [role, value(role)])) as HardwareMap;
}

function markPreset(map: HardwareMap | null): void {
  const preset = map ? detectPreset(map) : null;
  for (const button of document.querySelectorAll<HTMLElement>("[data-hardware-preset]")) {
    button.classList.toggle("active", button.dataset.hardwarePreset === preset);
  }
}

function setSaveEnabled(enabled: boolean): void {
  const save = document.querySelector<HTMLButtonElement>("#save-hardware-map");
  if (save) save.disabled = !enabled;
}

export function validateHardwareMap(): boolean {
  const map = mapperState.hardwareMap;
  const check = checkHardwareMap(map, mapperState.loadedHardwareMap);
  const line = document.getElementById("mapping-validation");
  if (line) {
    line.textContent = check.message;
    line.className = map ? `mapping-validation ${check.valid ? "valid" : "invalid"}` : "mapping-validation";
  }
  const changed = map !== null && !sameHardwareMap(map, mapperState.loadedHardwareMap);
  setSaveEnabled(check.valid && changed && state.device?.mode === "setup");
  markPreset(map);
  return check.valid;
}

export function showHardwareMap(): void {
  const map = mapperState.hardwareMap;
  if (!map) return;
  for (const role of HARDWARE_ROLES) {
    const select = pinSelect(role);
    // A pin without an option leaves the select with no selection.
    if (select) select.selectedIndex = [...select.options].findIndex((option) => option.value === String(map[role]));
  }
  validateHardwareMap();
}

// A changed select: the map is what the selects show now.
export function takePinSelects(): void {
  if (!mapperState.hardwareMap) return;
  mapperState.hardwareMap = readPinSelects();
  validateHardwareMap();
}
