// A device answer whose head comes in time but whose body stalls, keeps moving slowly, never
// ends, or comes typed with parameters, in browser mode against the simulator.

import type { Page } from "@playwright/test";
import { expect, test, type DeviceSim } from "./device-sim";
import { plainProject } from "./connected-studio";
import { openStudio, openStudioWithProject, recordToasts, shownToasts, type ShownToast } from "./studio-page";

const TIMED_OUT = "The Corvane did not answer in time";
const CONNECT_TIMED_OUT = "Connection timed out. Join the Corvane Wi-Fi or check its Node-mode network.";
const TOO_LARGE = "The Corvane sent an answer larger than 8 MiB, more than any Corvane sends";
const STOPPED = ". The previous live card was left in place whenever possible.";
const PROJECT_KEPT =
  "Your Studio project was kept. Deploy it, or choose Load card to replace it with the Corvane’s current card.";
const PROBE_TIMEOUT_MS = 4500;
const DEFAULT_TIMEOUT_MS = 9000;

const status = (page: Page) => page.locator("#connection-status");

async function expectToast(page: Page, toast: ShownToast, timeout = 10_000): Promise<void> {
  await expect.poll(async () => shownToasts(page), { timeout }).toContainEqual(toast);
}


// Waits until the device has sent the head and half the body of `path` and holds the rest, and
// the page has the head; then moves the page's clock past the request's time-out.
async function passTimeOutOfHeldBody(page: Page, sim: DeviceSim, path: string, headed: Promise<unknown>, timeout: number) {
  await expect.poll(async () => (await sim.log()).some((entry) => entry.path === path && entry.held === true)).toBe(true);
  await headed;
  await page.clock.fastForward(timeout + 50);
}

test.beforeEach(async ({ page }) => recordToasts(page));

test.describe("a body that stalls after a head in time", () => {
  test("ends a connect with the time-out text and leaves Connect usable", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openStudioWithProject(page, plainProject("Mine"));
    await expect(status(page)).toHaveText("Connected · setup mode");
    await deviceSim.addFault({ path: "/api/v1/device", kind: "delay-body", ms: 600_000, times: 1 });
    // The access point answers nothing, so the device host is the last candidate.
    await page.locator("#device-address").fill("http://192.168.4.1");
    const headed = page.waitForResponse((response) => response.url().endsWith("/api/v1/device"));
    await page.locator("#connect").click();
    await passTimeOutOfHeldBody(page, deviceSim, "/api/v1/device", headed, PROBE_TIMEOUT_MS);
    await expectToast(page, ["Could not connect", CONNECT_TIMED_OUT, true]);
    await expect(status(page)).toHaveText("Corvane not found");
    await expect(page.locator("#connect")).toBeEnabled();
  });

  test("stops a deploy at its commit with a time-out text for people", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openStudioWithProject(page, plainProject("Mine"));
    await expect(status(page)).toHaveText("Connected · setup mode");
    await deviceSim.addFault({ path: "/api/v1/commit", kind: "delay-body", ms: 600_000 });
    const headed = page.waitForResponse((response) => response.url().endsWith("/api/v1/commit"));
    await page.locator("#deploy").click();
    await passTimeOutOfHeldBody(page, deviceSim, "/api/v1/commit", headed, DEFAULT_TIMEOUT_MS);
    await expectToast(page, ["Deployment stopped", `${TIMED_OUT}${STOPPED}`, true]);
    await expect(page.locator("#progress-modal")).toBeHidden();
  });
});

test("a device record that comes slowly in pieces, longer in all than the probe's time-out, connects", async ({
  page,
  deviceSim,
}) => {
  await openStudioWithProject(page, plainProject("Mine"));
  await expect(status(page)).toHaveText("Connected · setup mode");
  // Ten pieces, nine pauses of 600 ms: 5.4 s in all, past the probe's 4.5 s.
  await deviceSim.addFault({ path: "/api/v1/device", kind: "slow-body", ms: 600, times: 1 });
  await page.locator("#connect").click();
  await expectToast(page, ["Corvane connected", PROJECT_KEPT, false], 20_000);
  await expect(status(page)).toHaveText("Connected · setup mode");
  const probe = (await deviceSim.log()).find((entry) => entry.fault === "slow-body");
  expect(probe?.status).toBe(200);
});

test("a configuration that never ends is refused past 8 MiB and the project stays", async ({ page, deviceSim }) => {
  // 8 MiB go by before the refusal: on a busy machine that takes a while.
  test.slow();
  await deviceSim.seed({ config: { global: {}, profiles: [{ title: "Device" }, {}, {}, {}] } });
  await openStudioWithProject(page, plainProject("Mine"));
  await expect(status(page)).toHaveText("Connected · setup mode");
  await deviceSim.addFault({ path: "/api/v1/config", kind: "endless-body" });
  await page.locator("#load-corvane").click();
  await page.locator("#confirm-load-corvane").click();
  await expectToast(page, ["Could not load Corvane", TOO_LARGE, true], 60_000);
  await expect(page.locator("#load-corvane-modal")).toBeVisible();
  await expect(page.locator("[data-field='title']")).toHaveValue("Mine 1");
});

test.describe("a device file typed with parameters or capitals", () => {
  for (const contentType of ["text/plain; charset=utf-8", "TEXT/PLAIN"]) {
    test(`"${contentType}" keeps its .txt name when deployed to another device`, async ({
      page,
      deviceSim,
      accessPointSim,
    }) => {
      await deviceSim.seed({
        config: { global: {}, profiles: [{ title: "Menu", textFilePath: "/doc.txt" }, {}, {}, {}] },
        files: { "/doc.txt": Buffer.from("Soup of the day").toString("base64") },
      });
      await deviceSim.addFault({
        path: "/api/v1/file",
        kind: "status",
        status: 200,
        body: "Soup of the day",
        contentType,
        times: 1,
      });
      await accessPointSim.setDevice({ deviceId: "CORVANE-B7C1" });
      await openStudio(page);
      await expectToast(page, ["Corvane card loaded", "The Corvane’s four profiles replaced the Studio project.", false]);
      // The other device is the first candidate of this address.
      await page.locator("#device-address").fill("http://192.168.4.1");
      await page.locator("#connect").click();
      await expect(page.locator("#device-address")).toHaveValue("http://192.168.4.1");
      await expect(status(page)).toHaveText("Connected · setup mode");
      await page.locator("#deploy").click();
      // After the commit, the silent connect to the device runs before the dialog opens.
      await expect(page.locator("#deployment-complete-modal")).toBeVisible({ timeout: 30_000 });
      const live = ((await accessPointSim.state()).live as { path: string }[]).map((file) => file.path);
      expect(live.filter((path) => path.startsWith("/document0-"))).toEqual([expect.stringMatching(/^\/document0-[0-9a-f]{16}\.txt$/)]);
    });
  }
});
