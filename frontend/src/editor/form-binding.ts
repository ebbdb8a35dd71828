// Ties the editor's controls to the card project. A control names its place in
// the project with data-field (active profile), data-global (device-wide
// settings) or data-custom (the active profile's retro texts); every edit is
// written at once and only the local save is deferred.

import { state } from "../project/app-state";
import { markChanged } from "../project/local-store";
import { renderPreview } from "../preview/preview";
import { refreshProfileButtons } from "./profile-buttons";
import { profileDisplayName } from "./profile-name";
import { RETRO_TEMPLATE, type ProfileRecord } from "../project/project-model";
import { setText, writeText } from "../ui/dom-text";

export type BoundControl = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

const BOUND_SELECTOR = "[data-field], [data-global], [data-custom]";

function activeProfileRecord(): ProfileRecord {
  return state.config.profiles[state.activeProfile]!;
}

function boundControls(): BoundControl[] {
  return [...document.querySelectorAll<BoundControl>(BOUND_SELECTOR)];
}

function isCheckbox(control: BoundControl): control is HTMLInputElement {
  return control instanceof HTMLInputElement && control.type === "checkbox";
}

// The record and key a control writes to; the three attributes never share a control.
function bindingTarget(control: BoundControl): [Record<string, unknown>, string] {
  const { field, global, custom } = control.dataset;
  if (global !== undefined) return [state.config.global, global];
  if (custom !== undefined) return [activeProfileRecord().custom, custom];
  return [activeProfileRecord(), field ?? ""];
}

function controlValue(control: BoundControl): string | number | boolean {
  if (isCheckbox(control)) return control.checked;
  if (control.type === "range") return Number(control.value);
  return control.value;
}

export function fillControl(control: BoundControl, value: unknown): void {
  if (isCheckbox(control)) control.checked = Boolean(value);
  else control.value = value === null || value === undefined ? "" : String(value);
}

export function fillBoundControls(): void {
  for (const control of boundControls()) {
    const [record, key] = bindingTarget(control);
    fillControl(control, record[key]);
  }
}

function refreshOutputs(): void {
  const profile = activeProfileRecord();
  setText("font-size-output", `${String(profile.bodyTextFontSize)} px`);
  for (const output of document.querySelectorAll<HTMLElement>("[data-color-output]")) {
    writeText(output, String(profile[output.dataset.colorOutput ?? ""] ?? ""));
  }
}

function refreshEditorTitle(): void {
  setText("editor-title", profileDisplayName(activeProfileRecord().ssidName, state.activeProfile));
}

// The retro texts stay in the profile while the section is hidden.
function refreshRetroSection(): void {
  const section = document.getElementById("custom-template-settings");
  const hidden = activeProfileRecord().templateFile !== RETRO_TEMPLATE;
  if (section && section.hidden !== hidden) section.hidden = hidden;
}

// Everything that shows the active profile without being one of its controls.
export function refreshProfileViews(): void {
  refreshOutputs();
  refreshProfileButtons();
  refreshEditorTitle();
  refreshRetroSection();
  renderPreview();
}

export function applyControl(control: BoundControl): void {
  const [record, key] = bindingTarget(control);
  record[key] = controlValue(control);
  markChanged();
  refreshProfileViews();
}

// Sliders and pickers write while they move; checkboxes on change; text on
// every keystroke (input) and on commit (change), so a select may write twice.
function writeEvents(control: BoundControl): string[] {
  if (isCheckbox(control)) return ["change"];
  if (control.type === "range" || control.type === "color") return ["input"];
  return ["input", "change"];
}

export function bindFormControls(): void {
  for (const control of boundControls()) {
    for (const type of writeEvents(control)) {
      control.addEventListener(type, () => applyControl(control));
    }
  }
}

// The input types in which Enter would submit the form.
const TEXT_FIELD_TYPES = new Set(["text", "email", "tel", "url", "password", "search", "number"]);

// The editor form never submits: Enter in one of its text fields does nothing
// and every button in it is a plain button. Other controls keep their own Enter
// (a colour input opens its picker).
export function guardProfileForm(form: HTMLFormElement): void {
  form.addEventListener("submit", (event) => event.preventDefault());
  form.addEventListener("keydown", (event) => {
    const target = event.target;
    if (event.key === "Enter" && target instanceof HTMLInputElement && TEXT_FIELD_TYPES.has(target.type)) {
      event.preventDefault();
    }
  });
}
