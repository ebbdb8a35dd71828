// Deploy, back-up, reboot and identify against a simulated Corvane in browser mode. The
// simulator's request log shows what was sent; its live card shows what the user's device holds.

import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import { expect, test, type DeviceSim, type SimLogEntry } from "./device-sim";
import { openStudio, openStudioWithProject, readSnapshot, recordToasts, shownToasts, SNAPSHOT_KEY, type ShownToast } from "./studio-page";
import { scaled } from "../time-scale.mjs";

const LOGO_3X2 = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
const QR_5X4 = "iVBORw0KGgoAAAANSUhEUgAAAAUAAAAECAIAAADJUWIXAAAAEUlEQVR4nGP4z8CAjBhI5AMAkcoT7byO1IUAAAAASUVORK5CYII=";
const STOPPED = "The previous live card was left in place whenever possible.";

type StoredItem = { base64: string; mime: string; path: string; needsUpload?: boolean; deviceId?: string };

function mediaItem({ base64, mime, path, needsUpload = true, deviceId = "" }: StoredItem) {
  return { dataUrl: `data:${mime};base64,${base64}`, width: 3, height: 2, originalSize: 9, name: "f", mime, path, needsUpload, deviceId };
}

// The content path a deploy gives these bytes in a secure context.
function hashPath(kind: string, index: number, base64: string, extension: string): string {
  const digest = createHash("sha256").update(Buffer.from(base64, "base64")).digest("hex").slice(0, 16);
  return `/${kind}${index}-${digest}.${extension}`;
}

// A stored project: profile 1 has a logo, profile 3 a QR image; `extra` patches profile 1.
function project(logo: Partial<StoredItem> = {}, extra: Record<string, unknown> = {}) {
  const profiles = [0, 1, 2, 3].map((index) => ({ title: `Card ${index + 1}` }));
  Object.assign(profiles[0]!, { logoPath: "/logo.png" }, extra);
  Object.assign(profiles[2]!, { qrCodePath: "/qr.png" });
  return {
    version: 2,
    config: { global: { nodeModeEnabled: true, nodeSsid: "Shop" }, profiles },
    activeProfile: 0,
    media: [
      { logo: mediaItem({ base64: LOGO_3X2, mime: "image/png", path: "/logo.png", ...logo }), qr: null, document: null },
      { logo: null, qr: null, document: null },
      { logo: null, qr: mediaItem({ base64: QR_5X4, mime: "image/png", path: "/qr.png" }), document: null },
      { logo: null, qr: null, document: null },
    ],
  };
}

async function openWithProject(page: Page, stored: unknown): Promise<void> {
  await openStudioWithProject(page, stored);
  await expect(page.locator("#connection-status")).toHaveText("Connected · setup mode");
}

const toasts = (page: Page) => shownToasts(page);
const lastToast = async (page: Page): Promise<ShownToast | undefined> => (await toasts(page)).at(-1);

// What the page asked for, without the browser's own preflight requests.
function requests(log: SimLogEntry[]): string[] {
  return log.filter((entry) => entry.method !== "OPTIONS").map((entry) => {
    const parts = entry.parts as { filename: string }[] | undefined;
    return `${entry.method} ${entry.path}${parts ? ` ${parts.map((part) => part.filename).join(",")}` : ""}`;
  });
}

async function deployAndDismiss(page: Page): Promise<void> {
  await page.locator("#deploy").click();
  await expect(page.locator("#deployment-complete-modal")).toBeVisible();
  await page.locator("#dismiss-deployment").click();
  await expect(page.locator("#deployment-complete-modal")).toBeHidden();
}

// The live card as the device serves it: each listed file's SHA-256, and config.json's text.
async function liveCard(address: string): Promise<{ files: Record<string, string>; config: string }> {
  const list = (await (await fetch(`http://${address}/api/v1/files`)).json()) as { path: string }[];
  const files: Record<string, string> = {};
  let config = "";
  for (const { path } of list) {
    const bytes = Buffer.from(await (await fetch(`http://${address}/api/v1/file?path=${encodeURIComponent(path)}`)).arrayBuffer());
    files[path] = createHash("sha256").update(bytes).digest("hex");
    if (path === "/config.json") config = bytes.toString("utf8");
  }
  return { files, config };
}

test.beforeEach(async ({ page }) => recordToasts(page));

test("a first deploy stages every media file, then config.json, and commits; a second stages only config.json", async ({
  page,
  deviceSim,
}) => {
  await openWithProject(page, project());
  await deviceSim.control("/log", undefined, "DELETE");
  await deployAndDismiss(page);
  const logo = hashPath("logo", 0, LOGO_3X2, "png");
  const qr = hashPath("qr", 2, QR_5X4, "png");
  const first = (await deviceSim.log()).filter((entry) => entry.method !== "OPTIONS");
  // Then the silent connect that follows a deploy.
  expect(requests(first).slice(0, 8)).toEqual([
    "DELETE /api/v1/stage",
    "GET /api/v1/device",
    "GET /api/v1/files",
    `POST /api/v1/stage ${logo.slice(1)}`,
    `POST /api/v1/stage ${qr.slice(1)}`,
    "POST /api/v1/stage config.json",
    "POST /api/v1/commit",
    "GET /api/v1/device",
  ]);
  const staged = JSON.parse((first[5]!.parts as { text: string }[])[0]!.text);
  expect(staged.profiles[0].logoPath).toBe(logo);
  expect(staged.profiles[2].qrCodePath).toBe(qr);
  expect(await toasts(page)).toEqual([]);

  const snapshot = await readSnapshot(page);
  expect(snapshot!.config.profiles[0]!.logoPath).toBe(logo);
  expect(snapshot!.media[0]!.logo).toMatchObject({ path: logo, needsUpload: false, deviceId: "CORVANE-3F2A" });

  await deviceSim.control("/log", undefined, "DELETE");
  await deployAndDismiss(page);
  const second = requests(await deviceSim.log()).filter((line) => line.startsWith("POST /api/v1/stage"));
  expect(second).toEqual(["POST /api/v1/stage config.json"]);
});

test("an item stored on another device whose content path this device lists is not uploaded", async ({ page, deviceSim }) => {
  const logo = hashPath("logo", 0, LOGO_3X2, "png");
  await deviceSim.seed({ config: { profiles: [] }, files: { [logo]: LOGO_3X2 } });
  await openWithProject(page, project({ needsUpload: false, deviceId: "CORVANE-OTHER" }));
  await deviceSim.control("/log", undefined, "DELETE");
  await deployAndDismiss(page);
  const uploads = requests(await deviceSim.log()).filter((line) => line.startsWith("POST /api/v1/stage"));
  expect(uploads).toEqual([`POST /api/v1/stage ${hashPath("qr", 2, QR_5X4, "png").slice(1)}`, "POST /api/v1/stage config.json"]);
});

test.describe("a deploy that fails leaves the project and the live card as they were", () => {
  const cases: {
    name: string;
    stored?: ReturnType<typeof project>;
    prepare?: (sim: DeviceSim) => Promise<unknown>;
    message: string | RegExp;
    uploads: number;
  }[] = [
    {
      name: "a profile file that is neither loaded nor stored",
      stored: project({}, { textFilePath: "/menu.pdf" }),
      message: "Profile 1 references /menu.pdf, but that file is not loaded in Studio or stored on this Corvane",
      uploads: 0,
    },
    {
      name: "too little staging space",
      prepare: (sim) => sim.setDevice({ storageTotal: 10_000 }),
      message: /^The deployment needs about [\d.]+ KB of staging space, but this Corvane has [\d.]+ (K?B) free$/,
      uploads: 0,
    },
    {
      name: "a refused upload",
      prepare: (sim) =>
        sim.addFault({ path: "/api/v1/stage", method: "POST", kind: "status", status: 507, body: '{"error":"upload_rejected"}', times: 1 }),
      message: "The Corvane rejected a media file or ran out of staging space",
      uploads: 1,
    },
    {
      name: "a refused commit",
      prepare: (sim) =>
        sim.addFault({ path: "/api/v1/commit", kind: "status", status: 200, body: '{"ok":false}', contentType: "application/json" }),
      message: "Commit failed",
      uploads: 3,
    },
  ];
  for (const { name, stored, prepare, message, uploads } of cases) {
    test(name, async ({ page, deviceSim, deviceSimAddresses }) => {
      await deviceSim.seed({ config: { profiles: [{ title: "Live" }] }, files: { "/old.png": LOGO_3X2 } });
      const before = await liveCard(deviceSimAddresses.device);
      await openWithProject(page, stored ?? project());
      // The connect has taken the device's settings into the project and saved it.
      await expect.poll(async () => (await readSnapshot(page))?.config.profiles[0]?.templateFile).toBeDefined();
      const storedBefore = await page.evaluate((key) => localStorage.getItem(key), SNAPSHOT_KEY);
      await prepare?.(deviceSim);
      await deviceSim.control("/log", undefined, "DELETE");
      await page.locator("#deploy").click();
      await expect.poll(() => lastToast(page)).toBeDefined();
      const [title, body, isError] = (await lastToast(page))!;
      expect([title, isError]).toEqual(["Deployment stopped", true]);
      const [reason, sentence] = [body.slice(0, body.indexOf(". ")), body.slice(body.indexOf(". ") + 2)];
      if (typeof message === "string") expect(reason).toBe(message);
      else expect(reason).toMatch(message);
      expect(sentence).toBe(STOPPED);
      await expect(page.locator("#progress-modal")).toBeHidden();
      const log = requests(await deviceSim.log());
      expect(log.filter((line) => line.startsWith("POST /api/v1/stage"))).toHaveLength(uploads);
      expect(log.includes("POST /api/v1/commit")).toBe(message === "Commit failed");
      expect(log.slice(-2)).toEqual(["DELETE /api/v1/stage", "GET /api/v1/device"]);
      expect(((await deviceSim.state()) as { staged: unknown[] }).staged).toEqual([]);
      expect(await liveCard(deviceSimAddresses.device)).toEqual(before);
      expect(await page.evaluate((key) => localStorage.getItem(key), SNAPSHOT_KEY)).toBe(storedBefore);
      await expect(page.locator("#deployment-complete-modal")).toBeHidden();
    });
  }
});

test("a back-up, imported and deployed again, gives the device the same card byte for byte", async ({
  page,
  deviceSim,
  deviceSimAddresses,
}) => {
  await openWithProject(page, project());
  await deployAndDismiss(page);
  const deployed = await liveCard(deviceSimAddresses.device);

  const downloading = page.waitForEvent("download");
  await page.locator("#backup").click();
  const download = await downloading;
  expect(download.suggestedFilename()).toMatch(/^corvane-3f2a-\d{4}-\d{2}-\d{2}\.cvn$/);
  const backup = readFileSync(await download.path());
  expect(JSON.parse(backup.toString("utf8")).files).toHaveProperty(["/templates/standard.html"]);
  const projectBefore = await readSnapshot(page);

  await deviceSim.control("/reset", {});
  await page.locator("#cvn-file").setInputFiles({ name: "backup.cvn", mimeType: "application/json", buffer: backup });
  await expect.poll(async () => (await toasts(page)).map(([title]) => title)).toContain("CVN imported");
  expect((await readSnapshot(page))!.config).toEqual(projectBefore!.config);
  await deployAndDismiss(page);
  expect(await liveCard(deviceSimAddresses.device)).toEqual(deployed);
});

test.describe("reboot", () => {
  test("after a deploy, with node mode to be turned off, sends the node-mode request first", async ({ page, deviceSim }) => {
    await openWithProject(page, project());
    await page.locator("#deploy").click();
    await expect(page.locator("#deployment-complete-modal")).toBeVisible();
    await expect(page.locator("#disable-node-after-deployment")).not.toBeChecked();
    await page.locator("#disable-node-after-deployment").check();
    await deviceSim.control("/log", undefined, "DELETE");
    await page.locator("#reboot-after-deployment").click();
    await expect.poll(() => lastToast(page)).toEqual([
      "Corvane rebooting",
      "Node mode is off. Connect directly to the Corvane when it restarts.",
      false,
    ]);
    const log = await deviceSim.log();
    expect(requests(log)).toEqual(["POST /api/v1/node-mode", "POST /api/v1/reboot"]);
    expect((log[0]!.body as { text: string }).text).toBe("enabled=false");
    await expect(page.locator("#deployment-complete-modal")).toBeHidden();
    await expect(page.locator("#connection-status")).toHaveText("Corvane is rebooting…");
    await expect(page.locator("#deploy")).toBeDisabled();
    // The switch is saved with the project's next local save.
    await expect.poll(async () => (await readSnapshot(page))!.config.global.nodeModeEnabled).toBe(false);
  });

  test("from the sidebar never turns node mode off; one that times out closed the connection as expected", async ({
    page,
    deviceSim,
  }) => {
    await openWithProject(page, project());
    await deviceSim.addFault({ path: "/api/v1/reboot", kind: "hang", times: 1 });
    await deviceSim.control("/log", undefined, "DELETE");
    await page.locator("#reboot").click();
    await expect.poll(() => lastToast(page), { timeout: scaled(8000) }).toEqual([
      "Corvane rebooting",
      "The connection closed as expected.",
      false,
    ]);
    expect(requests(await deviceSim.log())).toEqual(["POST /api/v1/reboot"]);
    await expect(page.locator("#device-name")).toHaveText("No Corvane connected");
  });
});

test("identify makes a locked device blink", async ({ page, deviceSim }) => {
  await deviceSim.setDevice({ mode: "locked" });
  await openStudio(page);
  await expect(page.locator("#identify")).toBeEnabled();
  await expect(page.locator("#deploy")).toBeDisabled();
  await page.locator("#identify").click();
  await expect.poll(() => lastToast(page)).toEqual(["Corvane identified", "The profile LED blinked once.", false]);
  expect(((await deviceSim.state()) as { blinks: number }).blinks).toBe(1);
});
