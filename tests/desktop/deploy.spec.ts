// Deploy and back-up in host mode: every device request goes through the host's HTTP client to
// the simulator on the device's address, and the back-up is written through the save dialog.

import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { startSimulator, type DeviceSim } from "../browser/device-sim";
import { expectFromHostClient, fileDigests, liveCard, requestLines } from "./device-sim";
import { CONNECTED, HEADLINE, deployProject, expectText, setHeadline, storedProject, throughFileDialog, value } from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
const DEVICE = "http://192.168.4.1";

let session: DesktopSession;
let device: DeviceSim;
let folder: string;

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvane-deploy-"));
  device = await startSimulator("192.168.4.1:80", DEVICE);
  await device.setDevice({ deviceId: "CORVANE-DESK" });
  await device.seed({
    config: { global: {}, profiles: [{ title: "Live card", logoPath: "/logo0.png" }] },
    files: { "/logo0.png": LOGO },
  });
  session = await DesktopSession.start(freshHome());
  // Generous: on a busy machine the silent connect reads the card slowly.
  await expectText(session, "#connection-status", CONNECTED);
  await expect.poll(() => value(session, HEADLINE), { timeout: scaled(30_000) }).toBe("Live card");
});

test.afterAll(async () => {
  await session?.close();
  await device?.stop();
  rmSync(folder, { recursive: true, force: true });
});

test("a deploy stages config.json and commits through the host's client; a back-up writes the device's card where the save dialog points", async () => {
  await setHeadline(session, "Desk deploy");
  await device.control("/log", undefined, "DELETE");
  await deployProject(session);

  const log = await device.log();
  const lines = requestLines(log);
  const stage = lines.indexOf("POST /api/v1/stage config.json");
  expect(lines.slice(0, 3)).toEqual(["DELETE /api/v1/stage", "GET /api/v1/device", "GET /api/v1/files"]);
  expect(stage).toBeGreaterThan(2);
  expect(lines[stage + 1]).toBe("POST /api/v1/commit");
  expectFromHostClient(log);
  const live = await (await fetch(`${DEVICE}/api/v1/file?path=%2Fconfig.json`)).json();
  expect(live.profiles[0].title).toBe("Desk deploy");
  const card = await liveCard(DEVICE);

  const chosen = join(folder, "desk backup");
  // The file is written in one piece once the toast says so.
  expect((await throughFileDialog(session, "#backup", "Export Corvane card", chosen))[0]).toBe("CVN exported");
  const backup = JSON.parse(readFileSync(`${chosen}.cvn`, "utf8"));
  expect(backup.type).toBe("Corvane-T Clone");
  expect(backup.config.profiles[0].title).toBe("Desk deploy");
  const written = fileDigests(backup.files);
  // Every file the device lists, byte for byte (the back-up leaves out none of them).
  for (const [path, digest] of Object.entries(card)) expect([path, written[path]]).toEqual([path, digest]);
  expect((await storedProject(session)).config.profiles[0].title).toBe("Desk deploy");
});
