// Shared steps for driving the page as a user does and reading what it stored.

import { expect, type FrameLocator, type Locator, type Page } from "@playwright/test";

export const SNAPSHOT_KEY = "corvane-studio-project-v2";

export interface StoredProfile {
  [key: string]: unknown;
  custom: Record<string, unknown>;
}

export interface StoredMediaItem {
  dataUrl: string;
  width: number;
  height: number;
  originalSize: number;
  name: string;
  mime: string;
  path: string;
  needsUpload: boolean;
  deviceId: string;
}

export type StoredMedia = Record<"logo" | "qr" | "document", StoredMediaItem | null>[];

export interface StoredSnapshot {
  activeProfile: number;
  config: { global: Record<string, unknown>; profiles: StoredProfile[] };
  media: StoredMedia;
}

export async function openStudio(page: Page): Promise<void> {
  await page.goto("/");
  await expect(page.locator("#card-preview")).toHaveAttribute("srcdoc", /<body/);
}

// The start-up connect runs as an operation from 650 ms on, and a file picked meanwhile is ignored
// as a disabled button's click is: a test that picks a file first waits for that connect to end.
export async function openStudioAfterConnect(page: Page): Promise<void> {
  await openStudio(page);
  await expect(page.locator("#connection-status")).not.toHaveText(/^(Ready to connect|Looking for Corvane…)$/);
}

// Opens the page on a stored project, seeded once: a reload keeps what the page saved since.
export async function openStudioWithProject(page: Page, project: unknown): Promise<void> {
  await page.addInitScript(
    ([key, text]) => {
      if (!sessionStorage.getItem("seeded")) localStorage.setItem(key!, text!);
      sessionStorage.setItem("seeded", "1");
    },
    [SNAPSHOT_KEY, JSON.stringify(project)],
  );
  await openStudio(page);
}

// Opens the page with its timers stopped: they run only through clock.runFor.
const CLOCK_START = new Date("2026-03-02T09:00:00Z");
const CLOCK_PAUSE = new Date("2026-03-02T10:00:00Z");

export async function openStudioWithStoppedClock(page: Page): Promise<void> {
  await page.clock.install({ time: CLOCK_START });
  await openStudio(page);
  await page.clock.pauseAt(CLOCK_PAUSE);
}

// Registered after the page's own listener, so it sees the outcome: the body's
// data-last-key and data-last-key-prevented tell the last key and whether the
// page kept its default action from happening.
export async function recordKeyOutcomes(page: Page): Promise<void> {
  await page.evaluate(() => {
    window.addEventListener("keydown", (event) => {
      document.body.dataset.lastKey = event.key;
      document.body.dataset.lastKeyPrevented = String(event.defaultPrevented);
    });
  });
}

export function preview(page: Page): FrameLocator {
  return page.frameLocator("#card-preview");
}

export function previewBody(page: Page): Locator {
  return preview(page).locator("body");
}

export async function selectTab(page: Page, label: string): Promise<void> {
  await page.locator(".tab", { hasText: label }).click();
}

export function profileButton(page: Page, index: number): Locator {
  return page.locator(`.profile-item[data-profile="${index}"]`);
}

export async function readSnapshot(page: Page): Promise<StoredSnapshot | null> {
  return page.evaluate((key) => {
    const text = localStorage.getItem(key);
    return text ? (JSON.parse(text) as StoredSnapshot) : null;
  }, SNAPSHOT_KEY);
}

// Waits for the debounced save to finish, then reads what it wrote.
export async function savedSnapshot(page: Page): Promise<StoredSnapshot> {
  await expect(page.locator("#save-state")).toHaveText("Saved locally");
  const snapshot = await readSnapshot(page);
  expect(snapshot).not.toBeNull();
  return snapshot!;
}

// Fills the origin's real storage quota, leaving less room than one snapshot needs, with keys
// named filler-<n>. Runs in the page.
export function fillLocalStorage(): void {
  let chunk = 1 << 22;
  let index = 0;
  while (chunk >= 64) {
    try {
      localStorage.setItem(`filler-${index}`, "x".repeat(chunk));
      index += 1;
    } catch {
      chunk >>= 1;
    }
  }
}

export async function fillStorageQuota(page: Page): Promise<void> {
  await page.evaluate(fillLocalStorage);
}

export type ShownToast = [title: string, body: string, isError: boolean];

// Keeps every toast the page shows, so a check made after its 5.2 s lifetime still sees it.
// Call before the page opens.
export async function recordToasts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const shown: [string, string, boolean][] = [];
    Object.assign(window, { shownToasts: shown });
    document.addEventListener("DOMContentLoaded", () => {
      const stack = document.getElementById("toast-stack");
      if (!stack) return;
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (!(node instanceof HTMLElement)) continue;
            const title = node.querySelector("strong")?.textContent ?? "";
            const body = node.querySelector("span")?.textContent ?? "";
            shown.push([title, body, node.classList.contains("error")]);
          }
        }
      }).observe(stack, { childList: true });
    });
  });
}

export function shownToasts(page: Page): Promise<ShownToast[]> {
  return page.evaluate(() => (window as unknown as { shownToasts: ShownToast[] }).shownToasts);
}
