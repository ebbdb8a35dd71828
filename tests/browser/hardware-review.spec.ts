// The Hardware Mapper saves only what the user reviewed: opening the confirmation ends pin
// learning, and the save sends the summary shown, whatever changes behind the confirmation.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { scaled } from "../time-scale.mjs";
import { expect as baseExpect, test, type DeviceSim } from "./device-sim";
import { REPO } from "../desktop/paths.mjs";
import { openStudio, selectTab } from "./studio-page";

// Each step waits for what it names; a loaded machine may take its time over any of them.
const expect = baseExpect.configure({ timeout: scaled(20_000) });

const PIN = (JSON.parse(readFileSync(join(REPO, "config", "settings.json"), "utf8")) as { productionPin: string })
  .productionPin;
const DIAGNOSTICS = "/api/v1/hardware/diagnostics";
// The simulator's map (the V2 PCB preset) with the accessory output moved to GPIO4.
const REVIEWED_SUMMARY =
  "Main D8 (GPIO8) · Color / Node mode D7 (GPIO20) · Auxiliary D9 / BOOT (GPIO9) · RGB light D10 (GPIO10) · " +
  "Accessory output D2 (GPIO4). The Corvane will reboot after saving.";
const REVIEWED_BODY = "pinBtnMain=8&pinBtnColor=20&pinBtnAux=9&pinNeoPixel=10&pinAuxLed=4";

// The mapper open on the device's map, with the accessory output changed so that it can be saved.
async function openEditedMap(page: Page): Promise<void> {
  await openStudio(page);
  await selectTab(page, "Device");
  await expect(page.locator("#open-production-tools")).toBeEnabled();
  await page.locator("#open-production-tools").click();
  await page.locator("#hardware-pin").fill(PIN);
  await page.locator("#hardware-pin").press("Enter");
  await expect(page.locator("#hardware-map-status")).toHaveText("CORVANE-3F2A · V2 PCB");
  await page.locator('select[data-hardware-pin="pinAuxLed"]').selectOption("4");
  await expect(page.locator("#save-hardware-map")).toBeEnabled();
}

async function diagnostics(sim: DeviceSim): Promise<number> {
  return (await sim.log()).filter((entry) => entry.path === DIAGNOSTICS).length;
}

async function saveAndReadBody(page: Page, sim: DeviceSim): Promise<unknown> {
  await page.getByRole("button", { name: "Save & Reboot" }).click();
  await expect(page.locator("#connection-status")).toHaveText("Hardware map saved · Corvane rebooting…");
  const saves = (await sim.log()).filter((entry) => entry.method === "POST" && entry.path === "/api/v1/hardware");
  expect(saves).toHaveLength(1);
  return (saves[0]!.body as { text: string }).text;
}

test.describe("reviewing the hardware map", () => {
  test.beforeEach(() => test.slow());

  test("opening the confirmation ends pin learning; a press after it changes nothing", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openEditedMap(page);
    // The polls run only when the test moves the clock.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.locator('button[data-learn-pin="pinBtnMain"]').click();
    await expect(page.locator("#pin-learn-status")).toBeVisible();
    await deviceSim.control("/pins/press", { pin: 6 });
    await page.getByRole("button", { name: "Review & Save" }).click();
    await expect(page.locator("#hardware-confirm-modal")).toBeVisible();
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    const polls = await diagnostics(deviceSim);
    // Long past the next poll of a run that went on.
    await page.clock.runFor(1000);
    await expect(page.locator("#hardware-confirm-summary")).toHaveText(REVIEWED_SUMMARY);
    expect(await saveAndReadBody(page, deviceSim)).toBe(REVIEWED_BODY);
    expect(await diagnostics(deviceSim)).toBe(polls);
  });

  test("the save sends the summary shown, not a map changed behind the confirmation", async ({ page, deviceSim }) => {
    await openEditedMap(page);
    await page.getByRole("button", { name: "Review & Save" }).click();
    await expect(page.locator("#hardware-confirm-summary")).toHaveText(REVIEWED_SUMMARY);
    // The focus is not held in the confirmation: a select of the mapper beneath it still changes.
    await page.locator('select[data-hardware-pin="pinAuxLed"]').selectOption("5");
    expect(await saveAndReadBody(page, deviceSim)).toBe(REVIEWED_BODY);
  });
});
