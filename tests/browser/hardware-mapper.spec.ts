import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test, type DeviceSim, type SimLogEntry } from "./device-sim";
import { REPO } from "../desktop/paths.mjs";
import { openStudio, selectTab } from "./studio-page";
import { scaled } from "../time-scale.mjs";

const PIN = (JSON.parse(readFileSync(join(REPO, "config", "settings.json"), "utf8")) as { productionPin: string })
  .productionPin;
const WRONG_PIN = String((Number(PIN) + 1) % 10000).padStart(4, "0");

// Each case connects, checks the PIN with a slow hash and reads the map before it starts.
test.describe.configure({ timeout: scaled(90_000) });

const DIAGNOSTICS = "/api/v1/hardware/diagnostics";
// The page's own waits of pin learning: a poll 120 ms after each answer, for 15 s.
const LEARN_POLL_MS = 120;
const LEARN_DEADLINE_MS = 15_000;
// Moving the page's clock this far runs the next poll of a run that went on.
const PAST_NEXT_POLL_MS = 1000;
const ROLES = ["pinBtnMain", "pinBtnColor", "pinBtnAux", "pinNeoPixel", "pinAuxLed"];

function pinSelect(page: Page, role: string) {
  return page.locator(`select[data-hardware-pin="${role}"]`);
}

function learnButton(page: Page, role: string) {
  return page.locator(`button[data-learn-pin="${role}"]`);
}

function toast(page: Page, title: string) {
  return page.locator("#toast-stack .toast", { has: page.locator("strong", { hasText: title }) });
}

async function openPinDialog(page: Page): Promise<void> {
  await openStudio(page);
  await selectTab(page, "Device");
  // The silent connect finds the simulated Corvane in setup mode.
  await expect(page.locator("#open-production-tools")).toBeEnabled();
  await page.locator("#open-production-tools").click();
  await expect(page.locator("#hardware-pin-modal")).toBeVisible();
  await expect(page.locator("#hardware-pin")).toBeFocused();
}

// From the open PIN dialog into the mapper, which reads the map.
async function enterPin(page: Page): Promise<void> {
  await page.locator("#hardware-pin").fill(PIN);
  await page.locator("#hardware-pin").press("Enter");
  await expect(page.locator("#hardware-pin-modal")).toBeHidden();
  await expect(page.locator("#production-modal")).toBeVisible();
  await expect(page.locator("#hardware-map-status")).toHaveText("CORVANE-3F2A · V2 PCB");
}

async function openMapper(page: Page): Promise<void> {
  await openPinDialog(page);
  await enterPin(page);
}

async function diagnosticsRequests(sim: DeviceSim): Promise<SimLogEntry[]> {
  return (await sim.log()).filter((entry) => entry.path === DIAGNOSTICS);
}

// A request the page sends now comes back only after the device has logged the requests the
// page sent before it: what the log then lacks, the page did not send.
async function pageRequestsLogged(page: Page): Promise<void> {
  await page.evaluate(async () => void (await fetch("http://corvane.local/api/v1/device")));
}

// Waits until the page has the whole answer to its request for `path`.
function answerArrives(page: Page, path: string): Promise<unknown> {
  return page.waitForEvent("requestfinished", (request) => new URL(request.url()).pathname === path);
}

// Waits until the page has polled `count` more times than it had when called.
async function waitForPolls(sim: DeviceSim, count: number): Promise<void> {
  const before = (await diagnosticsRequests(sim)).length;
  await expect.poll(async () => (await diagnosticsRequests(sim)).length).toBeGreaterThanOrEqual(before + count);
}

test.describe("the production PIN", () => {
  test("the page's script does not carry it", async ({ page }) => {
    await openStudio(page);
    const script = await page.evaluate(async () => {
      const module = document.querySelector<HTMLScriptElement>("script[type=module]")!;
      return (await fetch(module.src)).text();
    });
    expect(script).toContain("hardware-pin");
    expect(script).not.toContain(PIN);
    expect(script).not.toContain("productionPin");
  });

  test("a wrong PIN shows the error line and empties the field; three digits do not submit", async ({
    page,
    deviceSim,
  }) => {
    await openPinDialog(page);
    const field = page.locator("#hardware-pin");
    const error = page.locator("#hardware-pin-error");
    await field.fill(PIN.slice(0, 3));
    await field.press("Enter");
    await page.getByRole("button", { name: "Open Hardware Mapper" }).click();
    await expect(field).toHaveValue(PIN.slice(0, 3));
    await expect(error).toBeHidden();

    await field.fill(WRONG_PIN);
    await field.press("Enter");
    await expect(error).toBeVisible();
    await expect(error).toHaveText("That PIN is not correct. Try again.");
    await expect(field).toHaveValue("");
    await expect(field).toBeFocused();
    await expect(page.locator("#production-modal")).toBeHidden();

    // Closing and opening again: an empty field and no error line, whichever way it closed.
    for (const close of [
      () => page.keyboard.press("Escape"),
      () => page.locator("#hardware-pin-modal").click({ position: { x: 5, y: 5 } }),
      () => page.locator("#cancel-hardware-pin").click(),
    ]) {
      await field.fill("12");
      await close();
      await expect(page.locator("#hardware-pin-modal")).toBeHidden();
      await expect(field).toHaveValue("");
      await expect(error).toBeHidden();
      await page.locator("#open-production-tools").click();
      await expect(field).toBeFocused();
    }
    expect((await deviceSim.log()).filter((entry) => entry.path.startsWith("/api/v1/hardware"))).toEqual([]);
  });
});

test.describe("the map", () => {
  test("as read it is valid and unchanged; a preset enables saving, Custom does nothing", async ({
    page,
    deviceSim,
  }) => {
    await openMapper(page);
    const validation = page.locator("#mapping-validation");
    const save = page.locator("#save-hardware-map");
    await expect(validation).toHaveText("This matches the hardware map currently stored on the Corvane.");
    await expect(validation).toHaveClass("mapping-validation valid");
    await expect(save).toBeDisabled();
    await expect(page.locator("[data-hardware-preset].active")).toHaveText(["V2 PCB"]);
    expect(await Promise.all(ROLES.map((role) => pinSelect(page, role).inputValue()))).toEqual(["8", "20", "9", "10", "3"]);

    await page.getByRole("button", { name: "V1 Original" }).click();
    await expect(validation).toHaveText("Mapping is valid and ready to save.");
    await expect(save).toBeEnabled();
    await expect(page.locator("[data-hardware-preset].active")).toHaveText(["V1 Original"]);
    await expect(page.locator("#hardware-map-status")).toHaveText("CORVANE-3F2A · V2 PCB");

    await page.getByRole("button", { name: "Custom" }).click();
    await expect(page.locator("[data-hardware-preset].active")).toHaveText(["V1 Original"]);

    await pinSelect(page, "pinNeoPixel").selectOption("9");
    await expect(validation).toHaveText("Each function needs its own pin. Resolve the duplicate assignment before saving.");
    await expect(validation).toHaveClass("mapping-validation invalid");
    await expect(save).toBeDisabled();
    await expect(page.locator("[data-hardware-preset].active")).toHaveText(["Custom"]);

    await page.getByRole("button", { name: "V2 PCB" }).click();
    await expect(validation).toHaveText("This matches the hardware map currently stored on the Corvane.");
    await expect(save).toBeDisabled();
    expect((await deviceSim.log()).filter((entry) => entry.path === "/api/v1/hardware")).toHaveLength(1);
  });

  test("a failed read leaves no map and nothing to save", async ({ page, deviceSim }) => {
    await openMapper(page);
    await page.getByRole("button", { name: "V1 Original" }).click();
    await deviceSim.addFault({ path: "/api/v1/hardware", method: "GET", kind: "status", status: 404, body: "" });
    await page.getByRole("button", { name: "Reload Device Map" }).click();
    await expect(page.locator("#hardware-map-status")).toHaveText("Hardware mapper requires Corvane firmware 5.2 or newer.");
    await expect(toast(page, "Could not read hardware map")).toContainText("Corvane returned 404");
    await expect(toast(page, "Could not read hardware map")).toHaveClass("toast error");
    await expect(page.locator("#mapping-validation")).toHaveText("Connect in setup mode to read the current map.");
    await expect(page.locator("#mapping-validation")).toHaveClass("mapping-validation");
    await expect(page.locator("#save-hardware-map")).toBeDisabled();
    // Without a map, presets and learning do nothing.
    await page.getByRole("button", { name: "V1 Original" }).click();
    await learnButton(page, "pinBtnMain").click();
    await expect(page.locator("[data-hardware-preset].active")).toHaveCount(0);
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    expect(await diagnosticsRequests(deviceSim)).toEqual([]);
  });
});

test("bad answers from the device: a map with a strange pin, an answer that is not JSON", async ({ page, deviceSim }) => {
  await openMapper(page);
  const answer = (body: string) => deviceSim.addFault({ path: "/api/v1/hardware", method: "GET", kind: "status", status: 200, body });
  await answer('{"pinBtnMain":"9","pinBtnColor":7,"pinBtnAux":5,"pinNeoPixel":10,"pinAuxLed":"x3"}');
  await page.getByRole("button", { name: "Reload Device Map" }).click();
  await expect(page.locator("#hardware-map-status")).toHaveText("CORVANE-3F2A · Custom map");
  await expect(page.locator("#mapping-validation")).toHaveText("One or more selections is not an approved production pin.");
  await expect(pinSelect(page, "pinAuxLed")).toHaveJSProperty("selectedIndex", -1);
  await expect(pinSelect(page, "pinBtnMain")).toHaveValue("9");
  await expect(page.locator("[data-hardware-preset].active")).toHaveText(["Custom"]);

  await deviceSim.clearFaults();
  await answer("pins: 8, 20, 9");
  await page.getByRole("button", { name: "Reload Device Map" }).click();
  await expect(page.locator("#hardware-map-status")).toHaveText("Hardware mapper requires Corvane firmware 5.2 or newer.");
  await expect(toast(page, "Could not read hardware map")).toContainText("JSON");
  await expect(page.locator("#save-hardware-map")).toBeDisabled();
});

test.describe("pin learning", () => {
  test("assigns the pin pressed, never one low from the start or one not available", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openMapper(page);
    await deviceSim.control("/pins/press", { pin: 4 });
    await learnButton(page, "pinBtnAux").click();
    const bar = page.locator("#pin-learn-status");
    await expect(bar).toBeVisible();
    await expect(page.locator("#pin-learn-prompt")).toHaveText("Press and release the physical Auxiliary button once…");
    await expect(learnButton(page, "pinBtnAux")).toBeEnabled();
    await expect(learnButton(page, "pinBtnMain")).toBeDisabled();
    await expect(learnButton(page, "pinBtnColor")).toBeDisabled();
    expect((await diagnosticsRequests(deviceSim))[0]?.query).toContain("reset=1");

    // The RGB light's pin is not available for learning.
    await deviceSim.control("/pins/tap", { pin: 10 });
    await waitForPolls(deviceSim, 3);
    await expect(bar).toBeVisible();
    await expect(pinSelect(page, "pinBtnAux")).toHaveValue("9");

    await deviceSim.control("/pins/tap", { pin: 6 });
    await expect(pinSelect(page, "pinBtnAux")).toHaveValue("6");
    await expect(toast(page, "Button learned")).toContainText("D4 (GPIO6) assigned to Auxiliary button.");
    await expect(bar).toBeHidden();
    for (const role of ["pinBtnMain", "pinBtnColor", "pinBtnAux"]) await expect(learnButton(page, role)).toBeEnabled();
    await expect(page.locator("#mapping-validation")).toHaveText("Mapping is valid and ready to save.");
    await expect(page.locator("#save-hardware-map")).toBeEnabled();
    await expect(page.locator("[data-hardware-preset].active")).toHaveText(["Custom"]);
    const polls = (await diagnosticsRequests(deviceSim)).length;
    await page.clock.runFor(PAST_NEXT_POLL_MS);
    await pageRequestsLogged(page);
    expect(await diagnosticsRequests(deviceSim)).toHaveLength(polls);
  });

  // The page's clock stands still from the start's answer, so the 15 s count from there; moved to
  // one poll short of them, the next poll is due just as they end, and the run gives up instead.
  test("gives up after 15 seconds without a press, polling 120 ms after each answer", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openMapper(page);
    await page.clock.pauseAt(Date.now() + 60_000);
    await learnButton(page, "pinBtnMain").click();
    await expect(page.locator("#pin-learn-status")).toBeVisible();
    await page.clock.fastForward(LEARN_DEADLINE_MS - LEARN_POLL_MS);
    await expect.poll(async () => (await diagnosticsRequests(deviceSim)).map((entry) => entry.status)).toEqual([200, 200]);
    await expect(page.locator("#pin-learn-status")).toBeVisible();
    await expect(toast(page, "No button detected")).toHaveCount(0);

    await page.clock.resume();
    await expect(toast(page, "No button detected")).toContainText(
      "Try again, then press and release the physical button once within 15 seconds.",
    );
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    await expect(pinSelect(page, "pinBtnMain")).toHaveValue("8");
    // The start and the one poll: none sooner than 120 ms after the answer before it.
    expect((await diagnosticsRequests(deviceSim)).map((entry) => entry.query)).toEqual([expect.stringContaining("reset=1"), ""]);
  });

  // Each held request answers only when its fault is cleared, with the pins as they are then.
  // The start is answered with an empty list and resets nothing, so both presses stand in the first poll.
  const EMPTY_START = { path: DIAGNOSTICS, method: "GET", kind: "status", status: 200, body: '{"pins":[]}', times: 1 } as const;

  test("two pins newly low in one answer: the one listed first wins", async ({ page, deviceSim }) => {
    await openMapper(page);
    // The device lists GPIO21 before GPIO20.
    await deviceSim.control("/pins/tap", { pin: 20 });
    await deviceSim.control("/pins/tap", { pin: 21 });
    await deviceSim.addFault(EMPTY_START);
    await learnButton(page, "pinBtnColor").click();
    await expect(pinSelect(page, "pinBtnColor")).toHaveValue("21");
    await expect(toast(page, "Button learned")).toContainText("D6 (GPIO21) assigned to Color / flashlight.");
  });

  // The device holds an answer until the test lets it go; the page's clock stands still meanwhile,
  // so the request does not time out and the answer does come, late.
  const HELD = { path: DIAGNOSTICS, method: "GET", kind: "delay-head", ms: -1, times: 1 } as const;

  // The first poll's answer holds the press but arrives only after the run was cancelled.
  test("a stopped run's late answer assigns nothing and polls no more", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openMapper(page);
    await page.clock.pauseAt(Date.now() + 60_000);
    await deviceSim.control("/pins/tap", { pin: 5 });
    await deviceSim.addFault(EMPTY_START);
    await deviceSim.addFault(HELD);
    await learnButton(page, "pinBtnMain").click();
    await expect(page.locator("#pin-learn-status")).toBeVisible();
    await page.clock.runFor(LEARN_POLL_MS);
    await expect.poll(() => deviceSim.holds(DIAGNOSTICS)).toBe(true);
    await page.locator("#cancel-pin-learn").click();
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    const late = answerArrives(page, DIAGNOSTICS);
    await deviceSim.clearFaults();
    await late;
    await page.clock.runFor(PAST_NEXT_POLL_MS);
    await pageRequestsLogged(page);
    const polls = await diagnosticsRequests(deviceSim);
    expect(polls.map((entry) => [entry.query, entry.fault])).toEqual([
      [expect.stringContaining("reset=1"), "status"],
      ["", "delay-head"],
    ]);
    await expect(pinSelect(page, "pinBtnMain")).toHaveValue("8");
    await expect(toast(page, "Button learned")).toHaveCount(0);
  });

  test("a late start answer after a click beside the mapper starts nothing", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openMapper(page);
    await page.clock.pauseAt(Date.now() + 60_000);
    await deviceSim.addFault(HELD);
    await learnButton(page, "pinBtnColor").click();
    await expect.poll(() => deviceSim.holds(DIAGNOSTICS)).toBe(true);
    await page.locator("#production-modal").click({ position: { x: 5, y: 5 } });
    await expect(page.locator("#production-modal")).toBeHidden();
    const late = answerArrives(page, DIAGNOSTICS);
    await deviceSim.clearFaults();
    await late;
    await page.clock.runFor(PAST_NEXT_POLL_MS);
    await pageRequestsLogged(page);
    expect(await diagnosticsRequests(deviceSim)).toHaveLength(1);
    // Opened again, the mapper shows no run and every learn button can start one.
    await page.clock.resume();
    await page.locator("#open-production-tools").click();
    await enterPin(page);
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    for (const role of ["pinBtnMain", "pinBtnColor", "pinBtnAux"]) await expect(learnButton(page, role)).toBeEnabled();
  });

  test("diagnostics without a pin list go on polling; an answer that is not JSON stops the run", async ({
    page,
    deviceSim,
  }) => {
    await openMapper(page);
    const answer = (body: string, times = -1) =>
      deviceSim.addFault({ path: DIAGNOSTICS, method: "GET", kind: "status", status: 200, body, times });
    await answer('{"pins":"none"}', 1);
    await answer('{"pins":[null,7,{"pin":"x","available":true,"state":"low"}]}', 3);
    await answer("{}", 2);
    await answer("<html>");
    await learnButton(page, "pinBtnMain").click();
    // Seven answers one after another: on a busy machine that takes a while.
    await expect(toast(page, "Pin learning stopped")).toContainText("JSON");
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    await expect(pinSelect(page, "pinBtnMain")).toHaveValue("8");
    expect(await diagnosticsRequests(deviceSim)).toHaveLength(7);
  });

  test("firmware without diagnostics: learning is unavailable", async ({ page, deviceSim }) => {
    await openMapper(page);
    await deviceSim.addFault({ path: DIAGNOSTICS, method: "GET", kind: "status", status: 404, body: '{"error":"not_found"}' });
    await learnButton(page, "pinBtnMain").click();
    await expect(toast(page, "Pin learning unavailable")).toContainText(
      "Install Corvane firmware 5.2.2 or newer, reconnect in setup mode, and try again.",
    );
    await expect(page.locator("#pin-learn-status")).toBeHidden();
  });
});

test.describe("saving", () => {
  test("a click beside the confirmation or Escape closes it first, then Escape the mapper with its learning run", async ({
    page,
    deviceSim,
  }) => {
    await page.clock.install();
    await openMapper(page);
    await page.getByRole("button", { name: "V1 Original" }).click();
    await learnButton(page, "pinBtnColor").click();
    await expect(page.locator("#pin-learn-status")).toBeVisible();
    await page.getByRole("button", { name: "Review & Save" }).click();
    await page.locator("#hardware-confirm-modal").click({ position: { x: 5, y: 5 } });
    await expect(page.locator("#hardware-confirm-modal")).toBeHidden();
    await expect(page.locator("#production-modal")).toBeVisible();
    await page.getByRole("button", { name: "Review & Save" }).click();
    await expect(page.locator("#hardware-confirm-modal")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.locator("#hardware-confirm-modal")).toBeHidden();
    await expect(page.locator("#production-modal")).toBeVisible();
    // Opening the confirmation ended learning; a new run lasts until Escape closes the mapper.
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    await learnButton(page, "pinBtnColor").click();
    await expect(page.locator("#pin-learn-status")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.locator("#production-modal")).toBeHidden();
    await expect(page.locator("#pin-learn-status")).toBeHidden();
    const polls = (await diagnosticsRequests(deviceSim)).length;
    await page.clock.runFor(PAST_NEXT_POLL_MS);
    await pageRequestsLogged(page);
    expect(await diagnosticsRequests(deviceSim)).toHaveLength(polls);
  });

  test("sends the roles in order, forgets the rebooting device and says so", async ({ page, deviceSim }) => {
    await openMapper(page);
    await page.getByRole("button", { name: "V1 Original" }).click();
    await page.getByRole("button", { name: "Review & Save" }).click();
    const confirm = page.locator("#hardware-confirm-modal");
    await expect(confirm).toBeVisible();
    await expect(page.locator("#hardware-confirm-summary")).toHaveText(
      "Main D9 / BOOT (GPIO9) · Color / Node mode D5 (GPIO7) · Auxiliary D3 (GPIO5) · RGB light D10 (GPIO10) · " +
        "Accessory output D1 (GPIO3). The Corvane will reboot after saving.",
    );
    // A click inside the box keeps it; Go back closes it alone.
    await page.locator("#hardware-confirm-summary").click();
    await page.getByRole("button", { name: "Go back" }).click();
    await expect(confirm).toBeHidden();
    await expect(page.locator("#production-modal")).toBeVisible();
    await page.getByRole("button", { name: "Review & Save" }).click();
    await page.getByRole("button", { name: "Save & Reboot" }).click();

    await expect(page.locator("#connection-status")).toHaveText("Hardware map saved · Corvane rebooting…");
    await expect(page.locator("#connection-status")).toHaveClass("connection-status working");
    await expect(toast(page, "Hardware map saved")).toContainText("The Corvane is rebooting with the new production pin map.");
    await expect(confirm).toBeHidden();
    await expect(page.locator("#production-modal")).toBeHidden();
    await expect(page.locator("#device-name")).toHaveText("No Corvane connected");
    await expect(page.locator("#open-production-tools")).toBeDisabled();
    await expect(page.locator("#confirm-hardware-save")).toBeEnabled();

    const saves = (await deviceSim.log()).filter((entry) => entry.method === "POST" && entry.path === "/api/v1/hardware");
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({
      contentType: "application/x-www-form-urlencoded;charset=UTF-8",
      body: { text: "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3" },
    });
  });

  test("a refused save keeps both dialogs and the device", async ({ page, deviceSim }) => {
    await openMapper(page);
    await page.getByRole("button", { name: "V1 Original" }).click();
    await page.getByRole("button", { name: "Review & Save" }).click();
    await deviceSim.addFault({ path: "/api/v1/hardware", method: "POST", kind: "status", status: 400, body: '{"error":"bad_pin"}' });
    await page.getByRole("button", { name: "Save & Reboot" }).click();
    await expect(toast(page, "Hardware map not saved")).toContainText("bad_pin");
    await expect(page.locator("#hardware-confirm-modal")).toBeVisible();
    await expect(page.locator("#production-modal")).toBeVisible();
    await expect(page.locator("#confirm-hardware-save")).toBeEnabled();
    await expect(page.locator("#open-production-tools")).toBeEnabled();
    await expect(pinSelect(page, "pinBtnMain")).toHaveValue("9");
  });
});
