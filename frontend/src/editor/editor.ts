// The editor as a whole: which profile and which tab it shows, the full
// re-render, and the colour reset.

import { state } from "../project/app-state";
import { fillBoundControls, refreshProfileViews } from "./form-binding";
import { markChanged } from "../project/local-store";
import { markActiveProfileButton } from "./profile-buttons";
import { renderMediaTab } from "../media/media-tab";
import { defaultProfile, profileIndexOf } from "../project/project-model";

const PROFILE_COLOR_KEYS = [
  "bgColor",
  "titleColor",
  "textColor",
  "footerBgColor",
  "footerTextColor",
  "profileLedColor",
] as const;

// Fills every control from the project; used after a profile switch or a
// change made outside the form. It leaves the selected tab and schedules no save.
export function renderEditor(): void {
  fillBoundControls();
  markActiveProfileButton();
  renderMediaTab();
  refreshProfileViews();
}

// The selection reaches local storage only with the next save a change triggers.
export function selectProfile(index: unknown): void {
  state.activeProfile = profileIndexOf(index);
  renderEditor();
}

function selectTab(name: string | undefined): void {
  for (const tab of document.querySelectorAll<HTMLElement>(".tab")) {
    const selected = tab.dataset.tab === name;
    tab.classList.toggle("active", selected);
    tab.setAttribute("aria-selected", String(selected));
  }
  for (const panel of document.querySelectorAll<HTMLElement>(".tab-panel")) {
    panel.classList.toggle("active", panel.dataset.panel === name);
  }
}

export function resetProfileColors(): void {
  const profile = state.config.profiles[state.activeProfile]!;
  const defaults = defaultProfile(state.activeProfile);
  for (const key of PROFILE_COLOR_KEYS) profile[key] = defaults[key];
  renderEditor();
  markChanged();
}

export function bindEditor(): void {
  for (const button of document.querySelectorAll<HTMLElement>(".profile-item")) {
    button.addEventListener("click", () => selectProfile(button.dataset.profile));
  }
  for (const tab of document.querySelectorAll<HTMLElement>(".tab")) {
    tab.addEventListener("click", () => selectTab(tab.dataset.tab));
  }
  document.getElementById("reset-colors")?.addEventListener("click", resetProfileColors);
}
