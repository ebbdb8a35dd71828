// A page connected to the simulated device with a project of its own, and what reached the device.

import type { Page } from "@playwright/test";
import { expect, type DeviceSim, type SimLogEntry } from "./device-sim";
import { openStudioWithProject, readSnapshot } from "./studio-page";

/** Four plain profiles titled `<prefix> 1` to `<prefix> 4`, with no media: connecting keeps them. */
export function plainProject(prefix = "Card"): unknown {
  const profiles = [0, 1, 2, 3].map((index) => ({ title: `${prefix} ${index + 1}` }));
  return { version: 2, config: { global: {}, profiles }, activeProfile: 0, media: profiles.map(() => ({ logo: null, qr: null, document: null })) };
}

/** Connected to a device with a card, its settings taken into the project and saved, and the log emptied. */
export async function openConnected(page: Page, sim: DeviceSim): Promise<void> {
  await sim.seed({ config: { profiles: [{ title: "Live card" }] } });
  await openStudioWithProject(page, plainProject());
  await expect(page.locator("#connection-status")).toHaveText("Connected · setup mode");
  await expect.poll(async () => (await readSnapshot(page))?.config.profiles[0]?.templateFile).toBeDefined();
  await sim.control("/log", undefined, "DELETE");
}

/** What the page asked for, without the browser's own preflight requests. */
export function pageRequests(log: SimLogEntry[]): string[] {
  return log.filter((entry) => entry.method !== "OPTIONS").map((entry) => `${entry.method} ${entry.path}`);
}

/** Waits until the device holds `request` ("GET /api/v1/device") without answering it. */
export async function untilHeld(sim: DeviceSim, request: string): Promise<void> {
  await expect
    .poll(async () => (await sim.log()).some((entry) => `${entry.method} ${entry.path}` === request && entry.status === undefined))
    .toBe(true);
}
