// Deploy and back-up in host mode: every device request goes through the host's HTTP client to
// the simulator on the device's address, and the back-up is written through the save dialog.

import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { startSimulator, type DeviceSim } from "../browser/device-sim";
import { answerFileDialog } from "./file-dialog";
import { DesktopSession, freshHome } from "./webdriver.mjs";

const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
const DEVICE = "http://192.168.4.1";

let session: DesktopSession;
let device: DeviceSim;
let folder: string;

const run = (script: string, ...args: unknown[]) => session.run(script, ...args);
const shown = (id: string) => run(`return !document.getElementById(arguments[0]).hidden`, id);

async function click(css: string): Promise<void> {
  await session.command("POST", `/element/${await session.element(css)}/click`, {});
}

// The live card as the device serves it: path -> SHA-256 of the bytes.
async function liveCard(): Promise<Record<string, string>> {
  const list = (await (await fetch(`${DEVICE}/api/v1/files`)).json()) as { path: string }[];
  const card: Record<string, string> = {};
  for (const { path } of list) {
    const bytes = Buffer.from(await (await fetch(`${DEVICE}/api/v1/file?path=${encodeURIComponent(path)}`)).arrayBuffer());
    card[path] = createHash("sha256").update(bytes).digest("hex");
  }
  return card;
}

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
  await expect.poll(() => run(`return document.querySelector("#connection-status").textContent`), { timeout: 30_000 }).toBe(
    "Connected · setup mode",
  );
  await expect.poll(() => run(`return document.querySelector('[data-field="title"]').value`), { timeout: 30_000 }).toBe("Live card");
});

test.afterAll(async () => {
  await session?.close();
  await device?.stop();
  rmSync(folder, { recursive: true, force: true });
});

test("a deploy stages config.json and commits through the host's client; a back-up writes the device's card where the save dialog points", async () => {
  await run(
    `const field = document.querySelector('[data-field="title"]');
     field.value = arguments[0];
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    "Desk deploy",
  );
  await device.control("/log", undefined, "DELETE");
  await click("#deploy");
  await expect.poll(() => shown("deployment-complete-modal"), { timeout: 60_000 }).toBe(true);
  await click("#dismiss-deployment");

  const log = (await device.log()).map((entry) => {
    const parts = entry.parts as { filename: string }[] | undefined;
    return { line: `${entry.method} ${entry.path}${parts ? ` ${parts.map((part) => part.filename).join(",")}` : ""}`, entry };
  });
  const lines = log.map(({ line }) => line);
  const stage = lines.indexOf("POST /api/v1/stage config.json");
  expect(lines.slice(0, 3)).toEqual(["DELETE /api/v1/stage", "GET /api/v1/device", "GET /api/v1/files"]);
  expect(stage).toBeGreaterThan(2);
  expect(lines[stage + 1]).toBe("POST /api/v1/commit");
  // The host's client sends no Origin, as the web view's fetch would.
  for (const { entry } of log) expect(entry.headers as string[]).not.toContainEqual(expect.stringMatching(/^origin$/i));
  const live = await (await fetch(`${DEVICE}/api/v1/file?path=%2Fconfig.json`)).json();
  expect(live.profiles[0].title).toBe("Desk deploy");
  const card = await liveCard();

  const chosen = join(folder, "desk backup");
  await Promise.all([click("#backup"), answerFileDialog("Export Corvane card", chosen)]);
  await expect.poll(() => existsSync(`${chosen}.cvn`), { timeout: 60_000 }).toBe(true);
  // The file is written in one piece once the toast says so.
  await expect
    .poll(() => run(`return [...document.querySelectorAll("#toast-stack strong")].map((t) => t.textContent)`), { timeout: 30_000 })
    .toContain("CVN exported");
  const backup = JSON.parse(readFileSync(`${chosen}.cvn`, "utf8"));
  expect(backup.type).toBe("Corvane-T Clone");
  expect(backup.config.profiles[0].title).toBe("Desk deploy");
  const written: Record<string, string> = {};
  for (const [path, base64] of Object.entries(backup.files as Record<string, string>)) {
    written[path] = createHash("sha256").update(Buffer.from(base64, "base64")).digest("hex");
  }
  // Every file the device lists, byte for byte (the back-up leaves out none of them).
  for (const [path, digest] of Object.entries(card)) expect([path, written[path]]).toEqual([path, digest]);
  expect(await run(`return JSON.parse(localStorage.getItem("corvane-studio-project-v2")).config.profiles[0].title`)).toBe("Desk deploy");
});
