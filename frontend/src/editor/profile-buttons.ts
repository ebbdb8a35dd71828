// The sidebar's four profile buttons: name, subtitle and light colour of each.

import { state } from "../project/app-state";
import { checkColor, DEFAULT_LED_COLORS } from "../project/project-model";
import { profileDisplayName } from "./profile-name";
import { writeText } from "../ui/dom-text";

function profileButtons(): HTMLButtonElement[] {
  return [...document.querySelectorAll<HTMLButtonElement>(".profile-item")];
}

function buttonIndex(button: HTMLElement): number {
  return Number(button.dataset.profile);
}

function dotColor(index: number): string {
  return checkColor(state.config.profiles[index]?.profileLedColor, DEFAULT_LED_COLORS[index] ?? "");
}

function setPart(button: HTMLElement, selector: string, text: string): void {
  const part = button.querySelector(selector);
  if (part) writeText(part, text);
}

// The colour each dot was last given: the engines read an inline colour back in a form of their
// own, so an unchanged colour is told from this rather than from the style.
const dotColors = new WeakMap<HTMLElement, string>();

function paintDot(dot: HTMLElement, color: string): void {
  if (dotColors.get(dot) === color) return;
  dot.style.background = color;
  dotColors.set(dot, color);
}

export function refreshProfileButtons(): void {
  for (const button of profileButtons()) {
    const index = buttonIndex(button);
    setPart(button, ".profile-name", profileDisplayName(state.config.profiles[index]?.ssidName, index));
    setPart(button, ".profile-subtitle", index === 0 ? "Primary card" : "Alternate card");
    const dot = button.querySelector<HTMLElement>(".profile-dot");
    if (dot) paintDot(dot, dotColor(index));
  }
}

export function markActiveProfileButton(): void {
  for (const button of profileButtons()) {
    button.classList.toggle("active", buttonIndex(button) === state.activeProfile);
  }
}
