// One device, file or image operation at a time, however it is asked for: a second press of a
// key, a click between two steps, the start-up connect's timer. The simulator's request log
// shows what reached the device; the page behind the progress dialog takes no input at all.

import type { Page } from "@playwright/test";
import { scaled } from "../time-scale.mjs";
import { openConnected, pageRequests, untilHeld } from "./connected-studio";
import { expect as baseExpect, test, type DeviceSim } from "./device-sim";
import { checkerboard } from "./media-fixtures.mjs";
import { openStudio, recordToasts, savedSnapshot, shownToasts } from "./studio-page";

// Each step waits for what it names; a loaded machine may take its time over any of them.
const expect = baseExpect.configure({ timeout: scaled(20_000) });

const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
const NOTE = Buffer.from("Open daily\n").toString("base64");

async function count(sim: DeviceSim, request: string): Promise<number> {
  return pageRequests(await sim.log()).filter((line) => line === request).length;
}

const titles = async (page: Page) => (await shownToasts(page)).map(([title]) => title);

test.beforeEach(async ({ page }) => {
  test.slow();
  await recordToasts(page);
});

test.describe("a deploy runs alone", () => {
  test("Enter pressed twice on Deploy deploys once", async ({ page, deviceSim }) => {
    await openConnected(page, deviceSim);
    // A slow first step, so that the second key press comes while the deploy runs.
    await deviceSim.addFault({ path: "/api/v1/stage", method: "DELETE", kind: "delay-head", ms: 600, times: 1 });
    await page.locator("#deploy").focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await expect(page.locator("#deployment-complete-modal")).toBeVisible();
    expect(await count(deviceSim, "DELETE /api/v1/stage")).toBe(1);
    expect(await count(deviceSim, "POST /api/v1/commit")).toBe(1);
    expect(await titles(page)).not.toContain("Deployment stopped");
  });

  test("the page behind its progress dialog takes no input; the key map still acts", async ({
    page,
    deviceSim,
    accessPointSim,
  }) => {
    await openConnected(page, deviceSim);
    await deviceSim.addFault({ path: "/api/v1/stage", method: "POST", kind: "hang", times: 1 });
    await page.locator("#deploy").focus();
    await page.keyboard.press("Enter");
    await untilHeld(deviceSim, "POST /api/v1/stage");
    await expect(page.locator("#progress-modal")).toBeVisible();
    for (let press = 0; press < 3; press += 1) await page.keyboard.press("Tab");
    await page.keyboard.type("192.168.4.1");
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => document.getElementById("app-shell")!.contains(document.activeElement))).toBe(false);
    await page.keyboard.press("Control+2");
    await expect(page.locator("#editor-title")).toHaveText("Profile 2");
    await page.keyboard.press("Escape");
    await expect(page.locator("#progress-modal")).toBeVisible();

    await deviceSim.clearFaults();
    await expect(page.locator("#deployment-complete-modal")).toBeVisible();
    await expect(page.locator("#device-address")).toHaveValue("http://corvane.local");
    expect(pageRequests(await accessPointSim.log())).toEqual([]);
    expect(await count(deviceSim, "POST /api/v1/commit")).toBe(1);
    // Once the dialog is gone, the page takes input again.
    await page.locator("#dismiss-deployment").click();
    await page.locator("#device-address").fill("http://corvane.local/");
    await expect(page.locator("#device-address")).toHaveValue("http://corvane.local/");
  });

  test("Deploy is refused between the progress dialog's end and the completion dialog", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openConnected(page, deviceSim);
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.locator("#deploy").click();
    await expect(page.locator("#progress-title")).toHaveText("Deployment complete");
    // The silent connect after the commit waits on the device.
    await deviceSim.addFault({ path: "/api/v1/device", kind: "hang" });
    await page.clock.runFor(420);
    await untilHeld(deviceSim, "GET /api/v1/device");
    await expect(page.locator("#progress-modal")).toBeHidden();
    await expect(page.locator("#deploy")).toBeDisabled();
    await page.locator("#deploy").click({ force: true });
    await deviceSim.clearFaults();
    await expect(page.locator("#deployment-complete-modal")).toBeVisible();
    expect(await count(deviceSim, "DELETE /api/v1/stage")).toBe(1);
    expect(await count(deviceSim, "POST /api/v1/commit")).toBe(1);
  });

  test("Deploy is refused while the start-up connect loads the device's card", async ({ page, deviceSim, deviceSimAddresses }) => {
    const card = { config: { profiles: [{ title: "Live card", logoPath: "/logo.png", textFilePath: "/note.txt" }] }, files: { "/logo.png": LOGO, "/note.txt": NOTE } };
    await deviceSim.seed(card);
    await deviceSim.addFault({ path: "/api/v1/config", kind: "hang", times: 1 });
    await openStudio(page);
    await untilHeld(deviceSim, "GET /api/v1/config");
    await expect(page.locator("#device-name")).toHaveText("CORVANE-3F2A");
    await expect(page.locator("#deploy")).toBeDisabled();
    await page.locator("#deploy").click({ force: true });
    await deviceSim.clearFaults();
    await expect.poll(() => titles(page)).toContain("Corvane card loaded");
    const sent = pageRequests(await deviceSim.log());
    expect(sent.filter((line) => line.includes("/api/v1/stage") || line.includes("/api/v1/commit"))).toEqual([]);
    const files = (await (await fetch(`http://${deviceSimAddresses.device}/api/v1/files`)).json()) as { path: string }[];
    expect(files.map(({ path }) => path)).toEqual(expect.arrayContaining(["/logo.png", "/note.txt"]));
    expect((await savedSnapshot(page)).config.profiles[0]!.title).toBe("Live card");
  });
});

test.describe("a second press of an action sends nothing", () => {
  const cases: { name: string; button: string; request: string; path: string; method: string; open?: string; done: string }[] = [
    { name: "Back up", button: "#backup", request: "GET /api/v1/config", path: "/api/v1/config", method: "GET", done: "CVN exported" },
    { name: "Identify", button: "#identify", request: "GET /api/blink", path: "/api/blink", method: "GET", done: "Corvane identified" },
    { name: "Reboot", button: "#reboot", request: "POST /api/v1/reboot", path: "/api/v1/reboot", method: "POST", done: "Corvane rebooting" },
    {
      name: "Load Corvane card",
      open: "#load-corvane",
      button: "#confirm-load-corvane",
      request: "GET /api/v1/config",
      path: "/api/v1/config",
      method: "GET",
      done: "Corvane card loaded",
    },
  ];
  for (const { name, button, request, path, method, open, done } of cases) {
    test(`${name}, Enter pressed twice`, async ({ page, deviceSim }) => {
      await openConnected(page, deviceSim);
      if (open) await page.locator(open).click();
      await deviceSim.addFault({ path, method, kind: "delay-head", ms: 600, times: 1 });
      await page.locator(button).focus();
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await expect.poll(() => titles(page)).toContain(done);
      // Whatever a second run would have sent is in the log by the time the first is done.
      expect(await count(deviceSim, request)).toBe(1);
      expect((await titles(page)).filter((title) => title === done)).toHaveLength(1);
    });
  }

  // The start-up connect's timer and a connect asked for while the other loads the card, each way round.
  for (const first of ["start-up", "Enter"] as const) {
    test(`a connect while another loads the card, the ${first} connect first`, async ({ page, deviceSim }) => {
      await deviceSim.seed({ config: { profiles: [{ title: "Live card" }] } });
      await deviceSim.addFault({ path: "/api/v1/config", kind: "hang", times: 1 });
      // The page's timers run only when the test moves its clock.
      const start = Date.now();
      await page.clock.install({ time: start });
      await page.clock.pauseAt(start + 1000);
      await openStudio(page);
      const startUp = () => page.clock.runFor(650);
      const enter = () => page.locator("#device-address").press("Enter");
      await (first === "start-up" ? startUp : enter)();
      await untilHeld(deviceSim, "GET /api/v1/config");
      await (first === "start-up" ? enter : startUp)();
      await deviceSim.clearFaults();
      await expect.poll(() => titles(page)).toContain("Corvane card loaded");
      await expect(page.locator("#connection-status")).toHaveText("Connected · setup mode");
      expect(await count(deviceSim, "GET /api/v1/device")).toBe(1);
      expect(await count(deviceSim, "GET /api/v1/config")).toBe(1);
    });
  }
});

test.describe("the hold of a finished step ends only its own dialog", () => {
  const emptyCard = {
    type: "Corvane-T Clone",
    schemaVersion: 1,
    config: { global: {}, profiles: [0, 1, 2, 3].map((index) => ({ title: `Imported ${index + 1}` })) },
    files: {},
  };
  const cases = [
    { name: "the image-ready hold", input: "#logo-file", file: () => checkerboard("board-64.jpg", 64), title: "Image ready" },
    {
      name: "the import's hold",
      input: "#cvn-file",
      file: () => ({ name: "card.cvn", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(emptyCard)) }),
      title: "Opening CVN",
    },
  ];
  for (const { name, input, file, title } of cases) {
    test(`${name} leaves a back-up begun meanwhile on screen`, async ({ page, deviceSim }) => {
      await page.clock.install();
      await openConnected(page, deviceSim);
      await page.clock.pauseAt(Date.now() + 60_000);
      await page.locator(input).setInputFiles(file());
      // The clock creeps on a millisecond a look, far short of the hold, until the last step shows.
      await expect
        .poll(async () => {
          await page.clock.runFor(1);
          return page.locator("#progress-bar").evaluate((bar) => (bar as HTMLElement).style.width);
        })
        .toBe("100%");
      await expect(page.locator("#progress-title")).toHaveText(title);
      // The hold is still running; a back-up begins under the same dialog.
      await deviceSim.addFault({ path: "/api/v1/config", kind: "hang", times: 1 });
      await page.locator("#backup").dispatchEvent("click");
      await untilHeld(deviceSim, "GET /api/v1/config");
      await page.clock.runFor(1000);
      await expect(page.locator("#progress-modal")).toBeVisible();
      await expect(page.locator("#progress-title")).toHaveText("Backing up Corvane");
      await deviceSim.clearFaults();
      await expect.poll(() => titles(page)).toContain("CVN exported");
      await expect(page.locator("#progress-modal")).toBeHidden();
    });
  }
});
