// Connecting to a simulated Corvane in browser mode: the silent connect at start-up, how the
// device's card and a local project meet, locked mode, candidates, time-outs and the load dialog.

import type { Page } from "@playwright/test";
import { expect, test, type DeviceSim } from "./device-sim";
import { openStudio, openStudioWithProject, recordToasts, savedSnapshot, shownToasts, type ShownToast } from "./studio-page";

const LOGO_3X2 = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
const QR_5X4 = "iVBORw0KGgoAAAANSUhEUgAAAAUAAAAECAIAAADJUWIXAAAAEUlEQVR4nGP4z8CAjBhI5AMAkcoT7byO1IUAAAAASUVORK5CYII=";
const TEXT = Buffer.from("Opening hours\n").toString("base64");

const status = (page: Page) => page.locator("#connection-status");

// Every toast the page has shown so far, in order.
function expectToasts(page: Page, expected: ShownToast[]): Promise<void> {
  return expect.poll(() => shownToasts(page)).toEqual(expected);
}

const CARD_LOADED: ShownToast = ["Corvane card loaded", "The Corvane’s four profiles replaced the Studio project.", false];

test.beforeEach(async ({ page }) => recordToasts(page));

function fileReads(log: { path: string; query: string }[]): string[] {
  return log
    .filter((entry) => entry.path === "/api/v1/file")
    .map((entry) => new URLSearchParams(entry.query).get("path") ?? "")
    .sort();
}

// A stored project: profile 0 holds its own logo and names a QR code it lacks.
function storedProject(): unknown {
  const profiles = [0, 1, 2, 3].map((index) => ({ title: `Mine ${index + 1}` }));
  Object.assign(profiles[0]!, { logoPath: "/logo0.png", qrCodePath: "/qr0.png" });
  const logo = {
    dataUrl: `data:image/png;base64,${QR_5X4}`,
    width: 5,
    height: 4,
    originalSize: 99,
    name: "mine.png",
    mime: "image/png",
    path: "/logo0.png",
    needsUpload: true,
    deviceId: "",
  };
  return {
    version: 2,
    config: { global: { nodeSsid: "Home", nodePassword: "secret", pendantColor: "#111111" }, profiles },
    activeProfile: 0,
    media: [{ logo, qr: null, document: null }],
  };
}

function seedCard(sim: DeviceSim, globals: Record<string, unknown> = {}): Promise<unknown> {
  return sim.seed({
    config: {
      global: globals,
      profiles: [
        { title: "Bakery", logoPath: "/logo0.png", qrCodePath: "/missing.png" },
        { title: "Menu", textFilePath: "/doc1.txt" },
        { title: "Event", qrCodePath: "/qr0.png" },
        {},
      ],
      firmwareExtra: { kept: true },
    },
    files: { "/logo0.png": LOGO_3X2, "/qr0.png": QR_5X4, "/doc1.txt": TEXT },
  });
}

test("the silent connect finds the device and, with no local project, loads its card", async ({ page, deviceSim }) => {
  await seedCard(deviceSim);
  const warnings: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  await openStudio(page);
  await expect(status(page)).toHaveText("Connected · setup mode");
  await expectToasts(page, [CARD_LOADED]);
  await expect(status(page)).toHaveClass("connection-status online");
  await expect(page.locator("#device-name")).toHaveText("CORVANE-3F2A");
  await expect(page.locator("#device-detail")).toHaveText("Corvane-T Pro · Firmware 5.2.2");
  await expect(page.locator("#device-emblem")).toHaveClass("device-emblem connected");
  await expect(page.locator("#device-address")).toHaveValue("http://corvane.local");
  await expect(page.locator("#storage-text")).toHaveText(/^\d+(\.\d)? K?B \/ 1536 KB$/);
  await expect(page.locator("#deploy")).toBeEnabled();

  const snapshot = (await savedSnapshot(page)) as unknown as {
    config: { profiles: { title: string }[]; firmwareExtra: unknown };
    media: Record<string, Record<string, unknown> | null>[];
  };
  expect(snapshot.config.profiles.map((profile) => profile.title)).toEqual(["Bakery", "Menu", "Event", "Profile 4"]);
  expect(snapshot.config.firmwareExtra).toEqual({ kept: true });
  expect(snapshot.media[0]!.logo).toMatchObject({
    width: 3,
    height: 2,
    originalSize: 0,
    name: "logo0.png",
    mime: "image/png",
    path: "/logo0.png",
    needsUpload: false,
    deviceId: "CORVANE-3F2A",
  });
  expect(snapshot.media[2]!.qr).toMatchObject({ width: 5, height: 4, path: "/qr0.png" });
  expect(snapshot.media[1]!.document).toMatchObject({ mime: "text/plain", width: 0, height: 0, name: "doc1.txt" });
  // The one missing file is a warning; the others loaded beside it.
  expect(snapshot.media[0]!.qr).toBeNull();
  expect(warnings.filter((text) => text.startsWith("Could not load"))).toEqual([
    expect.stringContaining("Could not load /missing.png"),
  ]);
  expect(fileReads(await deviceSim.log())).toEqual(["/doc1.txt", "/logo0.png", "/missing.png", "/qr0.png"]);
  expect(await shownToasts(page)).toEqual([CARD_LOADED]);
});

test("with a local project the connect keeps it, copies the device's global keys and fetches only missing media", async ({
  page,
  deviceSim,
}) => {
  await seedCard(deviceSim, { nodeSsid: "Shop Wi-Fi", pendantEnabled: true, pendantBrightness: "", other: 1 });
  await openStudioWithProject(page, storedProject());
  await expect(status(page)).toHaveText("Connected · setup mode");
  await expect(page.locator("#save-state")).toHaveText("Saved locally");
  const snapshot = (await savedSnapshot(page)) as unknown as {
    config: { global: Record<string, unknown>; profiles: { title: string }[] };
    media: Record<string, Record<string, unknown> | null>[];
  };
  expect(snapshot.config.global).toEqual({
    nodeModeEnabled: false,
    nodeSsid: "Shop Wi-Fi",
    nodePassword: "secret",
    pendantEnabled: true,
    pendantColor: "#111111",
    pendantBrightness: "",
  });
  expect(snapshot.config.profiles.map((profile) => profile.title)).toEqual(["Mine 1", "Mine 2", "Mine 3", "Mine 4"]);
  expect(snapshot.media[0]!.logo).toMatchObject({ width: 5, name: "mine.png", needsUpload: true });
  expect(snapshot.media[0]!.qr).toMatchObject({ width: 5, height: 4, path: "/qr0.png", needsUpload: false });
  expect(fileReads(await deviceSim.log())).toEqual(["/qr0.png"]);
  await expect(page.locator('[data-global="nodeSsid"]')).toHaveValue("Shop Wi-Fi");
  expect(await shownToasts(page)).toEqual([]);

  await page.locator("#connect").click();
  await expectToasts(page, [
    [
      "Corvane connected",
      "Your Studio project was kept. Deploy it, or choose Load card to replace it with the Corvane’s current card.",
      false,
    ],
  ]);
});

test.describe("a device in locked mode", () => {
  for (const ip of ["10.0.0.9", null]) {
    test(`enables only Identify${ip ? " and the IP button" : ""} and shows the locked help (ip ${ip})`, async ({
      page,
      deviceSim,
    }) => {
      await deviceSim.setDevice({ mode: "normal", ip });
      await openStudio(page);
      await expect(status(page)).toHaveText("Connected · owner controls locked");
      await expect(page.locator("#device-emblem")).toHaveClass("device-emblem locked");
      await expect(page.locator("#locked-help")).toBeVisible();
      const buttons = ["#identify", "#load-corvane", "#backup", "#reboot", "#deploy", "#open-production-tools", "#open-ip"];
      const enabled: string[] = [];
      for (const id of buttons) if (await page.locator(id).isEnabled()) enabled.push(id);
      expect(enabled).toEqual(ip ? ["#identify", "#open-ip"] : ["#identify"]);
      await expect(page.locator("#open-ip-label")).toHaveText(ip ?? "Device IP");
      expect(await shownToasts(page)).toEqual([]);

      await page.locator("#connect").click();
      await expectToasts(page, [["Corvane found", "Hold the main button for 3 seconds to enter setup mode.", false]]);
    });
  }
});

test.describe("API versions", () => {
  test('"1" as text is accepted', async ({ page, deviceSim }) => {
    await deviceSim.setDevice({ apiVersion: "1", mode: "normal" });
    await openStudio(page);
    await expect(status(page)).toHaveText("Connected · owner controls locked");
    await expect(page.locator("#device-address")).toHaveValue("http://corvane.local");
  });

  test("2 is refused and the next candidate is tried", async ({ page, deviceSim, accessPointSim }) => {
    await deviceSim.setDevice({ apiVersion: 2 });
    await accessPointSim.setDevice({ deviceId: "AP-DEVICE", mode: "normal" });
    await openStudio(page);
    await expect(page.locator("#device-name")).toHaveText("AP-DEVICE");
    await expect(page.locator("#device-address")).toHaveValue("http://192.168.4.1");
  });

  test("when every candidate refuses, Enter in the field reports the firmware", async ({
    page,
    deviceSim,
    accessPointSim,
  }) => {
    await deviceSim.setDevice({ apiVersion: 2 });
    await accessPointSim.setDevice({ apiVersion: 2 });
    await openStudio(page);
    await expect(status(page)).toHaveText("Corvane not found");
    expect(await shownToasts(page)).toEqual([]);
    await page.locator("#device-address").press("Enter");
    await expectToasts(page, [["Could not connect", "This Corvane firmware is not compatible with Studio", true]]);
    await expect(status(page)).toHaveText("Corvane not found");
    await expect(page.locator("#device-emblem")).toHaveClass("device-emblem disconnected");
    await expect(page.locator("#connect")).toBeEnabled();
  });
});

// The device holds the probe's answer until the test ends; the page's clock is moved just past
// the probe's 4,500 ms time-out.
const PROBE_TIMEOUT_MS = 4500 + 50;

test.describe("time-outs", () => {
  test("a first candidate slower than the probe's time-out gives way to the next", async ({
    page,
    deviceSim,
    accessPointSim,
  }) => {
    await deviceSim.addFault({ path: "/api/v1/device", kind: "delay-head", ms: -1 });
    await accessPointSim.setDevice({ deviceId: "AP-DEVICE" });
    await page.clock.install();
    await openStudio(page);
    await expect.poll(() => deviceSim.holds("/api/v1/device")).toBe(true);
    await page.clock.fastForward(PROBE_TIMEOUT_MS);
    await expect(page.locator("#device-name")).toHaveText("AP-DEVICE");
    await expect(page.locator("#device-address")).toHaveValue("http://192.168.4.1");
  });

  test("a last candidate slower than 4,500 ms gives the time-out text", async ({ page, deviceSim }) => {
    await page.clock.install();
    await openStudio(page);
    await expect(status(page)).toHaveText("Connected · setup mode");
    await deviceSim.addFault({ path: "/api/v1/device", kind: "delay-head", ms: -1 });
    // The access point answers nothing, so the device host is the last candidate.
    await page.locator("#device-address").fill("http://192.168.4.1");
    await page.locator("#connect").click();
    await expect.poll(() => deviceSim.holds("/api/v1/device")).toBe(true);
    await page.clock.fastForward(PROBE_TIMEOUT_MS);
    const timedOut = "Connection timed out. Join the Corvane Wi-Fi or check its Node-mode network.";
    await expectToasts(page, [["Could not connect", timedOut, true]]);
    await expect(status(page)).toHaveText("Corvane not found");
    await expect(status(page)).toHaveClass("connection-status error");
    await expect(page.locator("#device-name")).toHaveText("No Corvane connected");
    await expect(page.locator("#storage-text")).toHaveText("Not connected");
  });
});

test.describe("the load-card dialog", () => {
  test("a device without a card fails in silence and the dialog stays open", async ({ page, deviceSim }) => {
    await openStudio(page);
    await expect(status(page)).toHaveText("Connected · setup mode");
    await page.locator("#load-corvane").click();
    await expect(page.locator("#load-corvane-modal")).toBeVisible();
    await page.locator("#confirm-load-corvane").click();
    await expect.poll(async () => (await deviceSim.log()).filter((e) => e.path === "/api/v1/config").length).toBe(2);
    await expect(page.locator("#load-corvane-modal")).toBeVisible();
    expect(await shownToasts(page)).toEqual([]);
    await page.keyboard.press("Escape");
    await expect(page.locator("#load-corvane-modal")).toBeHidden();
  });

  test("a device with a card reports the failure, keeps the dialog open, and loads on the next try", async ({
    page,
    deviceSim,
  }) => {
    await seedCard(deviceSim);
    await openStudioWithProject(page, storedProject());
    await expect(status(page)).toHaveText("Connected · setup mode");
    await deviceSim.addFault({
      path: "/api/v1/config",
      kind: "status",
      status: 500,
      body: '{"error":"flash_busy"}',
      times: 1,
    });
    await page.locator("#load-corvane").click();
    await page.locator("#confirm-load-corvane").click();
    await expectToasts(page, [["Could not load Corvane", "flash_busy", true]]);
    await expect(page.locator("#load-corvane-modal")).toBeVisible();
    await expect(page.locator('[data-field="title"]')).toHaveValue("Mine 1");

    await page.locator("#confirm-load-corvane").click();
    await expectToasts(page, [["Could not load Corvane", "flash_busy", true], CARD_LOADED]);
    await expect(page.locator("#load-corvane-modal")).toBeHidden();
    await expect(page.locator('[data-field="title"]')).toHaveValue("Bakery");
  });

  test("Keep Studio project and the backdrop close it", async ({ page, deviceSim }) => {
    void deviceSim;
    await openStudio(page);
    await expect(page.locator("#load-corvane")).toBeEnabled();
    for (const close of ["#cancel-load-corvane", "#load-corvane-modal"]) {
      await page.locator("#load-corvane").click();
      await page.locator(close).click({ position: { x: 5, y: 5 } });
      await expect(page.locator("#load-corvane-modal")).toBeHidden();
    }
  });
});

test("the brand link and the about dialog's links open in new windows through the gate", async ({ page }) => {
  // Records each opening, then opens as the page asked.
  await page.addInitScript(() => {
    const open = window.open.bind(window);
    const calls: unknown[][] = [];
    Object.assign(window, { openedWindows: calls });
    window.open = (...args: Parameters<typeof window.open>) => {
      calls.push(args);
      return open(...args);
    };
  });
  await openStudio(page);
  await page.locator(".brand-link").click();
  await page.locator("#about-corvane").click();
  await page.locator("#about-modal .about-links a", { hasText: "Firmware" }).click();
  await page.locator("#about-modal .developer-link").click();
  const opened = () => page.evaluate(() => (window as unknown as { openedWindows: unknown[][] }).openedWindows);
  await expect.poll(opened).toEqual([
    ["https://tandora.example/", "_blank", "noopener,noreferrer"],
    ["https://quillmarsh.example/corvane", "_blank", "noopener,noreferrer"],
    ["https://quillmarsh.example/", "_blank", "noopener,noreferrer"],
  ]);
  expect(page.url()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/$/);
  await expect(page.locator("#about-modal")).toBeVisible();
  expect(await shownToasts(page)).toEqual([]);
});
