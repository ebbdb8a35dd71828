// One user's whole session in the real program, end to end: every flow in one run of one program
// instance against the simulated Corvane on the device's address, each device request through
// the host's HTTP client; then the window is closed and the program started again on the same home.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { startSimulator, type DeviceSim } from "../browser/device-sim";
import { expectFromHostClient, fileDigests, liveCard, requestLines } from "./device-sim";
import {
  CONNECTED,
  ENTER,
  EXPORTED,
  HEADLINE,
  PRODUCTION_PIN,
  deployProject,
  dialogTexts,
  expectText,
  fromPreview,
  openPinDialog,
  saveHardwarePreset,
  shown,
  storedProject,
  throughFileDialog,
  toastAfter,
  toasts,
  value,
} from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

const DEVICE = "http://192.168.4.1";
const DEVICE_ID = "CORVANE-WHOLE";
const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
// Typed key by key; the UTF-8 round trip of the card file has its own test.
const EDITED = "Whole program card";
// Generous waits: on a busy machine the web view reads device answers and renders slowly.
const WAIT = { timeout: scaled(30_000) };

let device: DeviceSim;
let session: DesktopSession | undefined;
let folder: string;

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvane-whole-program-"));
  // A short reboot, so the reconnects after the two reboots need not wait.
  device = await startSimulator("192.168.4.1:80", DEVICE, ["--reboot-ms", "300"]);
  await device.setDevice({ deviceId: DEVICE_ID });
  await device.seed({
    config: { global: {}, profiles: [{ title: "Card on the device", logoPath: "/logo0.png" }] },
    files: { "/logo0.png": LOGO },
  });
});

test.afterAll(async () => {
  await session?.close();
  await device?.stop();
  rmSync(folder, { recursive: true, force: true });
});

const run = (script: string, ...args: unknown[]) => session!.run(script, ...args);

async function backOnline(): Promise<void> {
  await expect.poll(async () => (await device.state()).rebooting, { timeout: scaled(15_000) }).toBe(false);
}

// The requests since the last look, as lines; the log is emptied for the next look.
async function requestsSinceLastLook(): Promise<string[]> {
  const log = await device.log();
  await device.control("/log", undefined, "DELETE");
  expectFromHostClient(log);
  return requestLines(log);
}

test("one run through every flow of the program, then a second run that keeps the project", async () => {
  test.setTimeout(scaled(180_000));
  const home = freshHome();
  session = await DesktopSession.start(home);
  const s = session;

  await test.step("start-up: the silent connect finds the device and loads its card", async () => {
    await expectText(s, "#connection-status", CONNECTED);
    await expectText(s, "#device-name", DEVICE_ID);
    await expect.poll(() => value(s, HEADLINE), WAIT).toBe("Card on the device");
    await expect.poll(() => toasts(s, false), WAIT).toContainEqual([
      "Corvane card loaded",
      "The Corvane’s four profiles replaced the Studio project.",
    ]);
    expect((await toasts(s, false)).map(([title]) => title)).not.toContain("Corvane connected");
    expect(await value(s, "#device-address")).toBe("http://corvane.local");
    expect(await run(`return window.__CORVANE_BRIDGE__.transport`)).toBe("endpoint");
    expect(await requestsSinceLastLook()).toEqual(
      expect.arrayContaining(["GET /api/v1/device", "GET /api/v1/config", "GET /api/v1/file"]),
    );
  });

  await test.step("edit: the headline typed shows in the preview and reaches local storage", async () => {
    await s.retype(HEADLINE, EDITED);
    await expect.poll(() => fromPreview(s, "h1"), WAIT).toBe(EDITED);
    await expectText(s, "#save-state", "Saved locally");
    expect((await storedProject(s)).config.profiles[0].title).toBe(EDITED);
  });

  await test.step("media: an image and a document chosen through the host's open dialogs", async () => {
    await s.click('.tab[data-tab="media"]');
    const logo = join(folder, "Shop Logo.png");
    execFileSync("convert", ["-size", "120x80", "xc:orange", logo]);
    expect(await throughFileDialog(s, '[data-choose-media="logo"]', "Choose a logo or portrait", logo)).toEqual([
      "Image ready",
      expect.stringMatching(/^120 × 80, .* on the Corvane\.$/),
    ]);
    const notes = join(folder, "notes.txt");
    writeFileSync(notes, "Open daily 9-5");
    expect(await throughFileDialog(s, '[data-choose-media="document"]', "Choose a footer document", notes)).toEqual([
      "Document ready",
      "notes.txt will open when someone taps the card footer.",
    ]);
    expect(await fromPreview(s, "img.logo", "src")).toMatch(/^data:image\/\w+;base64,/);
    await expectText(s, "#save-state", "Saved locally");
    const media = (await storedProject(s)).media[0];
    expect([media.logo.path, media.logo.needsUpload]).toEqual([expect.stringMatching(/^\/logo0-\w+\.\w+$/), true]);
    expect([media.document.path, media.document.name]).toEqual([expect.stringMatching(/^\/document0-\w+\.txt$/), "notes.txt"]);
  });

  const stored = await storedProject(s);
  await test.step("card file: exported through the save dialog, then imported back through the open dialog", async () => {
    const chosen = join(folder, "whole card");
    expect(await throughFileDialog(s, "#export-cvn", "Export Corvane card", chosen)).toEqual(EXPORTED);
    const card = JSON.parse(readFileSync(`${chosen}.cvn`, "utf8"));
    expect(card.config.profiles[0]).toMatchObject({
      title: EDITED,
      logoPath: stored.media[0].logo.path,
      textFilePath: stored.media[0].document.path,
    });
    expect(Object.keys(card.files)).toEqual(expect.arrayContaining([stored.media[0].logo.path, stored.media[0].document.path]));

    await s.click('.tab[data-tab="content"]');
    await s.retype(HEADLINE, "Changed meanwhile");
    expect(await throughFileDialog(s, "#import-cvn", "Import Corvane CVN", `${chosen}.cvn`)).toEqual([
      "CVN imported",
      "whole card.cvn loaded. All four profiles and their media are ready to edit.",
    ]);
    expect(await value(s, HEADLINE)).toBe(EDITED);
    await expect.poll(() => fromPreview(s, "h1"), WAIT).toBe(EDITED);
    // An imported file is named by its path on the device.
    await expectText(s, "#document-meta", `${stored.media[0].document.path.slice(1)} · 14 B`);
    await expectText(s, "#save-state", "Saved locally");
    expect((await storedProject(s)).config.profiles[0].title).toBe(EDITED);
  });

  await test.step("deploy: stages the media and config.json, commits, and the live card is the project", async () => {
    await requestsSinceLastLook();
    expect(await deployProject(s)).toEqual([
      "Deployment complete",
      "Your Corvane is updated",
      "The new card is safely stored. Reboot now to load it, or dismiss this message and reboot later.",
    ]);
    await expectText(s, "#save-state", "Saved locally");
    const project = await storedProject(s);
    const { logo, document } = project.media[0];
    const lines = await requestsSinceLastLook();
    expect(lines.slice(0, 7)).toEqual([
      "DELETE /api/v1/stage",
      "GET /api/v1/device",
      "GET /api/v1/files",
      `POST /api/v1/stage ${logo.path.slice(1)}`,
      `POST /api/v1/stage ${document.path.slice(1)}`,
      "POST /api/v1/stage config.json",
      "POST /api/v1/commit",
    ]);
    // Then the silent connect that a deploy ends with.
    expect(lines[7]).toBe("GET /api/v1/device");
    expect([logo.needsUpload, logo.deviceId, document.needsUpload]).toEqual([false, DEVICE_ID, false]);
    const live = await (await fetch(`${DEVICE}/api/v1/file?path=%2Fconfig.json`)).json();
    expect(live.profiles[0]).toMatchObject({ title: EDITED, logoPath: logo.path, textFilePath: document.path });
    await expectText(s, "#connection-status", CONNECTED);
  });

  await test.step("back-up: the device's card written where the save dialog points", async () => {
    const chosen = join(folder, "device backup");
    expect(await throughFileDialog(s, "#backup", "Export Corvane card", chosen)).toEqual(EXPORTED);
    const backup = JSON.parse(readFileSync(`${chosen}.cvn`, "utf8"));
    expect(backup.config.profiles[0].title).toBe(EDITED);
    expect(fileDigests(backup.files)).toEqual(await liveCard(DEVICE));
    expect(await requestsSinceLastLook()).toEqual(
      expect.arrayContaining(["GET /api/v1/config", "GET /api/v1/files", "GET /api/v1/file"]),
    );
  });

  await test.step("identify: the device blinks once", async () => {
    const blinks = (await device.state()).blinks as number;
    expect(await toastAfter(s, () => s.click("#identify"))).toEqual(["Corvane identified", "The profile LED blinked once."]);
    expect((await device.state()).blinks).toBe(blinks + 1);
    expect(await requestsSinceLastLook()).toEqual(["GET /api/blink"]);
  });

  await test.step("reboot: the device restarts and is forgotten until the user connects again", async () => {
    expect(await toastAfter(s, () => s.click("#reboot"))).toEqual(["Corvane rebooting", "Reconnect in a few seconds."]);
    await expectText(s, "#connection-status", "Corvane is rebooting…");
    await expectText(s, "#device-name", "No Corvane connected");
    expect(await requestsSinceLastLook()).toEqual(["POST /api/v1/reboot"]);
    await backOnline();
    expect((await device.state()).reboots).toBe(1);
    expect(await toastAfter(s, () => s.click("#connect"))).toEqual([
      "Corvane connected",
      "Your Studio project was kept. Deploy it, or choose Load card to replace it with the Corvane’s current card.",
    ]);
    await expectText(s, "#connection-status", CONNECTED);
    expect(await value(s, HEADLINE)).toBe(EDITED);
  });

  await test.step("Hardware Mapper: the PIN opens it, the map is read and a preset saved", async () => {
    await openPinDialog(s);
    expect(await dialogTexts(s, "hardware-pin-modal")).toEqual([
      "Production setup",
      "Hardware Mapper",
      "Enter the production PIN to open hardware commissioning tools.",
    ]);
    await s.type("#hardware-pin", `${PRODUCTION_PIN}${ENTER}`);
    await expectText(s, "#hardware-map-status", `${DEVICE_ID} · V2 PCB`);
    await requestsSinceLastLook();
    let confirmation: string[] = [];
    expect(await toastAfter(s, async () => (confirmation = await saveHardwarePreset(s, "v1")))).toEqual([
      "Hardware map saved",
      "The Corvane is rebooting with the new production pin map.",
    ]);
    expect(confirmation).toEqual([
      "Confirm production change",
      "Save this hardware map?",
      "Main D9 / BOOT (GPIO9) · Color / Node mode D5 (GPIO7) · Auxiliary D3 (GPIO5) · RGB light D10 (GPIO10) · " +
        "Accessory output D1 (GPIO3). The Corvane will reboot after saving.",
    ]);
    expect(await shown(s, "production-modal")).toBe(false);
    expect(await requestsSinceLastLook()).toEqual(["POST /api/v1/hardware"]);
    await backOnline();
    expect((await device.state()).hardware).toEqual({ pinBtnMain: 9, pinBtnColor: 7, pinBtnAux: 5, pinNeoPixel: 10, pinAuxLed: 3 });
    expect((await device.state()).reboots).toBe(2);
  });

  expect(await run(`return [...window.__CORVANE_POLICY_VIOLATIONS__]`)).toEqual([]);
  expect(await run(`return window.__CORVANE_BRIDGE__.transport`)).toBe("endpoint");
  await expectText(s, "#save-state", "Saved locally");
  const before = await storedProject(s);

  await test.step("restart: the stored project comes back and the silent connect keeps it", async () => {
    await s.closeWindow();
    session = undefined;
    // Another card on the device meanwhile: a kept project does not take it.
    await device.seed({ config: { global: {}, profiles: [{ title: "Replaced on the device" }] } });
    await requestsSinceLastLook();
    session = await DesktopSession.start(home);
    const again = session;
    expect(await value(again, HEADLINE)).toBe(EDITED);
    await expect.poll(() => fromPreview(again, "h1"), WAIT).toBe(EDITED);
    await expectText(again, "#connection-status", CONNECTED);
    // The run reads the device's settings, and its connect button comes back when the run ends.
    await expect.poll(async () => requestLines(await device.log()), WAIT).toContain("GET /api/v1/config");
    await expect.poll(() => again.run(`return document.getElementById("connect").disabled`), WAIT).toBe(false);
    await expectText(again, "#save-state", "Saved locally");
    expect(await value(again, HEADLINE)).toBe(EDITED);
    expect(await toasts(again, false)).toEqual([]);
    const after = await storedProject(again);
    expect(after.config.profiles).toEqual(before.config.profiles);
    expect(after.media).toEqual(before.media);
  });
});
