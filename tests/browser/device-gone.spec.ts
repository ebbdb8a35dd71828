// The connection card tells what is true: a device that answers neither an action nor the
// request for its record that follows is gone, as after a connect run that finds none; one that
// answers with any status stays; the status line follows every record the page reads again.

import type { Page } from "@playwright/test";
import { scaled } from "../time-scale.mjs";
import { openConnected, pageRequests, untilHeld } from "./connected-studio";
import { expect as baseExpect, test, type DeviceSim } from "./device-sim";
import { recordToasts, shownToasts, type ShownToast } from "./studio-page";

// Each step waits for what it names; a loaded machine may take its time over any of them.
const expect = baseExpect.configure({ timeout: scaled(20_000) });

// The toasts shown from `from` on, once the action's own is among them.
async function toastsAfter(page: Page, from: number, title: string): Promise<ShownToast[]> {
  await expect.poll(async () => (await shownToasts(page)).slice(from).map(([shown]) => shown)).toContain(title);
  return (await shownToasts(page)).slice(from);
}

// The device goes away, then the user asks it for something.
function killThenClick(button: string) {
  return async (page: Page, sim: DeviceSim) => {
    await sim.kill();
    await page.locator(button).click();
  };
}

async function expectNoDevice(page: Page): Promise<void> {
  await expect(page.locator("#connection-status")).toHaveText("Corvane not found");
  await expect(page.locator("#connection-status")).toHaveClass("connection-status error");
  await expect(page.locator("#device-name")).toHaveText("No Corvane connected");
  await expect(page.locator("#storage-text")).toHaveText("Not connected");
  for (const id of ["#identify", "#load-corvane", "#backup", "#reboot", "#deploy", "#open-ip"]) await expect(page.locator(id)).toBeDisabled();
  await expect(page.locator("#connect")).toBeEnabled();
}

test.beforeEach(async ({ page }) => {
  test.slow();
  await recordToasts(page);
});

test.describe("a device switched off mid-action is shown as not found", () => {
  const cases: { name: string; title: string; start: (page: Page, sim: DeviceSim) => Promise<void> }[] = [
    {
      name: "Identify",
      title: "Could not identify Corvane",
      start: killThenClick("#identify"),
    },
    {
      name: "Back up",
      title: "Backup failed",
      start: killThenClick("#backup"),
    },
    {
      name: "Reboot",
      title: "Reboot request failed",
      start: killThenClick("#reboot"),
    },
    {
      name: "Load Corvane card",
      title: "Could not load Corvane",
      start: async (page, sim) => {
        await page.locator("#load-corvane").click();
        await sim.kill();
        await page.locator("#confirm-load-corvane").click();
      },
    },
    {
      name: "a deploy, while the device holds an upload",
      title: "Deployment stopped",
      start: async (page, sim) => {
        await sim.addFault({ path: "/api/v1/stage", method: "POST", kind: "hang", times: 1 });
        await page.locator("#deploy").click();
        await untilHeld(sim, "POST /api/v1/stage");
        await sim.kill();
      },
    },
  ];
  for (const { name, title, start } of cases) {
    test(name, async ({ page, deviceSim }) => {
      await openConnected(page, deviceSim);
      const from = (await shownToasts(page)).length;
      await start(page, deviceSim);
      const shown = await toastsAfter(page, from, title);
      await expectNoDevice(page);
      // The action's own toast, and no second one.
      expect(shown.map(([shownTitle, , isError]) => [shownTitle, isError])).toEqual([[title, true]]);
    });
  }
});

test("a device that lets an action and the refresh after it time out is shown as not found", async ({ page, deviceSim }) => {
  await page.clock.install();
  await openConnected(page, deviceSim);
  const from = (await shownToasts(page)).length;
  await deviceSim.addFault({ path: "*", kind: "hang" });
  await page.locator("#identify").click();
  await untilHeld(deviceSim, "GET /api/blink");
  await page.clock.fastForward(9050);
  await untilHeld(deviceSim, "GET /api/v1/device");
  await page.clock.fastForward(9050);
  const shown = await toastsAfter(page, from, "Could not identify Corvane");
  await expectNoDevice(page);
  expect(shown).toHaveLength(1);
  expect(pageRequests(await deviceSim.log())).toEqual(["GET /api/blink", "GET /api/v1/device"]);
});

test.describe("a device that answers the refresh with a status stays", () => {
  const cases: { name: string; refresh: () => Parameters<DeviceSim["addFault"]>[0] | null; locked?: true; status: string }[] = [
    { name: "a refused status", refresh: () => ({ path: "/api/v1/device", kind: "status", status: 500, body: '{"error":"busy"}' }), status: "Connected · setup mode" },
    { name: "a record in locked mode", refresh: () => null, locked: true, status: "Connected · owner controls locked" },
  ];
  for (const { name, refresh, locked, status } of cases) {
    test(name, async ({ page, deviceSim }) => {
      await openConnected(page, deviceSim);
      const from = (await shownToasts(page)).length;
      // Every attempt at the blink is cut before an answer; the browser tries a cut GET again by itself.
      await deviceSim.addFault({ path: "/api/blink", kind: "reset-before-head", times: -1 });
      const fault = refresh();
      if (fault) await deviceSim.addFault(fault);
      if (locked) await deviceSim.setDevice({ mode: "locked" });
      await page.locator("#identify").click();
      const shown = await toastsAfter(page, from, "Could not identify Corvane");
      expect(shown).toHaveLength(1);
      await expect(page.locator("#connection-status")).toHaveText(status);
      await expect(page.locator("#device-name")).toHaveText("CORVANE-3F2A");
      await expect(page.locator("#identify")).toBeEnabled();
      expect(pageRequests(await deviceSim.log()).at(-1)).toBe("GET /api/v1/device");
    });
  }
});

test("after a deploy refused in locked mode the status line says the owner controls are locked", async ({ page, deviceSim }) => {
  await openConnected(page, deviceSim);
  await deviceSim.setDevice({ mode: "locked" });
  await page.locator("#deploy").click();
  await expect.poll(async () => (await shownToasts(page)).map(([title]) => title)).toContain("Deployment stopped");
  await expect(page.locator("#connection-status")).toHaveText("Connected · owner controls locked");
  await expect(page.locator("#device-emblem")).toHaveClass("device-emblem locked");
  await expect(page.locator("#deploy")).toBeDisabled();
  expect(pageRequests(await deviceSim.log()).slice(-2)).toEqual(["DELETE /api/v1/stage", "GET /api/v1/device"]);
});
