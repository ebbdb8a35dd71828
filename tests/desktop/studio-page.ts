// The program's page worked as a user works it, through WebDriver: its toasts, fields, device
// buttons and dialogs. Shared by the desktop tests.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect } from "@playwright/test";
import { answerFileDialog } from "./file-dialog";
import { REPO } from "./paths.mjs";
import { W3C_ELEMENT, type DesktopSession } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

export const PRODUCTION_PIN = (
  JSON.parse(readFileSync(join(REPO, "config", "settings.json"), "utf8")) as { productionPin: string }
).productionPin;
export const ENTER = "\uE007";
export const HEADLINE = '[data-field="title"]';
export const CONNECTED = "Connected · setup mode";
const PROJECT_KEY = "corvane-studio-project-v2";

export type Toast = [title: string, body: string];

/** The toast of a CVN file written. */
export const EXPORTED: Toast = ["CVN exported", "The private backup includes card data, media, and any saved Node-mode password."];

// Toasts go after 5.2 s, so new ones are told from old ones by a mark, not by a count.
const MARK_TOASTS = `for (const toast of document.querySelectorAll("#toast-stack > .toast")) toast.dataset.seen = "";`;
const TOASTS = `
  return [...document.querySelectorAll("#toast-stack > .toast" + (arguments[0] ? ":not([data-seen])" : ""))]
    .map((toast) => [toast.querySelector("strong").textContent, toast.lastElementChild.textContent]);
`;

export async function markToasts(session: DesktopSession): Promise<void> {
  await session.run(MARK_TOASTS);
}

/** The toasts on screen, or only those that came after the last mark. */
export async function toasts(session: DesktopSession, sinceMark = true): Promise<Toast[]> {
  return (await session.run(TOASTS, sinceMark)) as Toast[];
}

/** Runs the action and gives the first toast that came after it. */
export async function toastAfter(session: DesktopSession, action: () => Promise<unknown>): Promise<Toast> {
  await markToasts(session);
  await action();
  await expect.poll(async () => (await toasts(session)).length, { timeout: scaled(30_000) }).toBeGreaterThan(0);
  return (await toasts(session))[0]!;
}

/** Clicks the button, answers the file dialog it opens and gives the toast that answers both. */
export function throughFileDialog(session: DesktopSession, button: string, title: string, path: string): Promise<Toast> {
  return toastAfter(session, () => Promise.all([session.click(button), answerFileDialog(title, path)]));
}

export function text(session: DesktopSession, css: string): Promise<string> {
  return session.run(`return document.querySelector(arguments[0]).textContent`, css);
}

export function value(session: DesktopSession, css: string): Promise<string> {
  return session.run(`return document.querySelector(arguments[0]).value`, css);
}

export function shown(session: DesktopSession, id: string): Promise<boolean> {
  return session.run(`return !document.getElementById(arguments[0]).hidden`, id);
}

// Generous waits: on a busy machine the web view reads device answers slowly.
export async function expectText(session: DesktopSession, css: string, expected: string, timeout = scaled(30_000)): Promise<void> {
  await expect.poll(() => text(session, css), { timeout }).toBe(expected);
}

/** Sets the headline as a script would, with the input event the editor listens to. */
export async function setHeadline(session: DesktopSession, headline: string): Promise<void> {
  await session.run(
    `const field = document.querySelector(arguments[0]);
     field.value = arguments[1];
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    HEADLINE,
    headline,
  );
}

/**
 * Reads the preview as the frame renders it: the text of the first element that matches, or one
 * of its attributes, or null while the frame is between two documents. The frame runs no script of
 * its own, so the driver looks into it.
 */
export async function fromPreview(session: DesktopSession, css: string, attribute?: string): Promise<string | null> {
  await session.command("POST", "/frame", { id: { [W3C_ELEMENT]: await session.element("#card-preview") } });
  try {
    const found = await session.element(css);
    return await session.command("GET", attribute ? `/element/${found}/attribute/${attribute}` : `/element/${found}/text`);
  } catch (error) {
    // Each edit gives the frame a new document: one that went while it was read is read again.
    if (error instanceof Error && /stale element reference|no such element/.test(error.message)) return null;
    throw error;
  } finally {
    await session.command("POST", "/frame", { id: null });
  }
}

/** The project snapshot in local storage. */
export async function storedProject(session: DesktopSession): Promise<any> {
  return JSON.parse((await session.run(`return localStorage.getItem(arguments[0])`, PROJECT_KEY)) as string);
}

/** Opens the Hardware Mapper's PIN dialog from the Device tab. */
export async function openPinDialog(session: DesktopSession): Promise<void> {
  await session.click('.tab[data-tab="device"]');
  await session.click("#open-production-tools");
}

/** The kicker, heading and texts that a dialog shows. */
export function dialogTexts(session: DesktopSession, id: string): Promise<string[]> {
  return session.run(
    `return [...document.getElementById(arguments[0]).querySelectorAll("h2, p")]
       .filter((line) => !line.hidden).map((line) => line.textContent)`,
    id,
  );
}

/**
 * Applies the preset to the map read and saves it, which reboots the device; gives what the
 * confirmation showed.
 */
export async function saveHardwarePreset(session: DesktopSession, preset: string): Promise<string[]> {
  await session.click(`[data-hardware-preset="${preset}"]`);
  await session.click("#save-hardware-map");
  const confirmation = await dialogTexts(session, "hardware-confirm-modal");
  await session.click("#confirm-hardware-save");
  await expectText(session, "#connection-status", "Hardware map saved · Corvane rebooting…");
  return confirmation;
}

/** Deploys the project and closes the deployment-complete dialog with "Not now"; gives what it showed. */
export async function deployProject(session: DesktopSession): Promise<string[]> {
  await session.click("#deploy");
  await expect.poll(() => shown(session, "deployment-complete-modal"), { timeout: scaled(60_000) }).toBe(true);
  const completion = await dialogTexts(session, "deployment-complete-modal");
  await session.click("#dismiss-deployment");
  return completion;
}
