// A seeded, randomized campaign of connect, deploy and back-up against device faults. After each
// run: the toast is the one the failure calls for, the stored project is as it was (a deploy
// that went through changes only paths and upload flags) and the device's live card is the old
// one or the new one, whole. Rerun one campaign with CORVANE_FAULT_SEED=<seed>.

import { createHash } from "node:crypto";
import type { Page } from "@playwright/test";
import { expect, startSimulator, test, type DeviceSim, type SimFault, type SimLogEntry } from "./device-sim";
import { openStudio, recordToasts, shownToasts, SNAPSHOT_KEY } from "./studio-page";

const SEED = Number(process.env.CORVANE_FAULT_SEED ?? Math.floor(Math.random() * 2 ** 31));
const SHARDS = 4;
const RUNS_PER_SHARD = Number(process.env.CORVANE_FAULT_RUNS ?? 8);
const STOPPED = ". The previous live card was left in place whenever possible.";
const CONNECT_TIMED_OUT = "Connection timed out. Join the Corvane Wi-Fi or check its Node-mode network.";
const UPLOAD_REJECTED = "The Corvane rejected a media file or ran out of staging space";
const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";

// mulberry32: small, and the same sequence for the same seed everywhere.
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Operation = "connect" | "deploy" | "backup";

// A fault and what it must lead to once a request meets it: a fixed message, any failure
// (a transport error, whose text is the engine's), or either outcome (a cut body the caller may
// never read, a slow body).
interface Case {
  fault: Omit<SimFault, "path" | "method">;
  outcome: { fails: string } | "fails" | "either";
  only?: string;
}

const CASES: Case[] = [
  { fault: { kind: "hang" }, outcome: "fails" },
  // On every attempt: the browser sends a GET again by itself when a kept-alive connection is reset.
  { fault: { kind: "reset-before-head", times: -1 }, outcome: "fails" },
  { fault: { kind: "reset-before-body" }, outcome: "either" },
  { fault: { kind: "reset-mid-body" }, outcome: "either" },
  { fault: { kind: "delay-body", ms: 300 }, outcome: "either" },
  { fault: { kind: "status", status: 500, body: '{"error":"storage_busy"}' }, outcome: { fails: "storage_busy" } },
  { fault: { kind: "status", status: 503, body: "Service down", contentType: "text/plain" }, outcome: { fails: "Service down" } },
  { fault: { kind: "status", status: 502, body: "" }, outcome: { fails: "Corvane returned 502" } },
  {
    fault: { kind: "status", status: 507, body: '{"error":"upload_rejected"}' },
    outcome: { fails: UPLOAD_REJECTED },
    only: "POST /api/v1/stage",
  },
  {
    fault: { kind: "status", status: 200, body: '{"ok":false}', contentType: "application/json" },
    outcome: { fails: "Commit failed" },
    only: "POST /api/v1/commit",
  },
];

const TARGETS: Record<Operation, string[]> = {
  connect: ["GET /api/v1/device"],
  deploy: ["DELETE /api/v1/stage", "GET /api/v1/device", "GET /api/v1/files", "POST /api/v1/stage", "POST /api/v1/commit"],
  backup: ["GET /api/v1/config", "GET /api/v1/files", "GET /api/v1/file"],
};

function pick<T>(next: () => number, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

function stored(logoPath: string) {
  const profiles = [0, 1, 2, 3].map((index) => ({ title: `Card ${index + 1}` }));
  Object.assign(profiles[0]!, { logoPath });
  const logo = { dataUrl: `data:image/png;base64,${LOGO}`, width: 3, height: 2, originalSize: 9, name: "f", mime: "image/png" };
  return {
    version: 2,
    config: { global: {}, profiles },
    activeProfile: 0,
    media: [0, 1, 2, 3].map((index) => ({
      logo: index === 0 ? { ...logo, path: logoPath, needsUpload: true, deviceId: "" } : null,
      qr: null,
      document: null,
    })),
  };
}

interface LiveCard {
  files: Record<string, string>;
  config: string;
}

async function liveCard(address: string): Promise<LiveCard> {
  const list = (await (await fetch(`http://${address}/api/v1/files`)).json()) as { path: string }[];
  const card: LiveCard = { files: {}, config: "" };
  for (const { path } of list) {
    const bytes = Buffer.from(await (await fetch(`http://${address}/api/v1/file?path=${encodeURIComponent(path)}`)).arrayBuffer());
    card.files[path] = createHash("sha256").update(bytes).digest("hex");
    if (path === "/config.json") card.config = bytes.toString("utf8");
  }
  return card;
}

// The new card, whole: its config.json is the one this run staged, every staged file is live
// with the staged bytes, and every file the configuration names is there.
function isNewCardWhole(live: LiveCard, log: SimLogEntry[]): boolean {
  const staged = new Map<string, { sha256: string; text?: string }>();
  for (const entry of log) {
    if (entry.method !== "POST" || entry.path !== "/api/v1/stage" || entry.status !== 200) continue;
    for (const part of (entry.parts ?? []) as { filename: string; sha256: string; text?: string }[]) {
      staged.set(`/${part.filename}`, part);
    }
  }
  const config = staged.get("/config.json");
  if (!config || config.text !== live.config) return false;
  if ([...staged].some(([path, part]) => live.files[path] !== part.sha256)) return false;
  return holdsNamedFiles(live);
}

// Every file the live configuration names is on the device.
function holdsNamedFiles(live: LiveCard): boolean {
  const named = (JSON.parse(live.config) as { profiles: Record<string, unknown>[] }).profiles.flatMap((profile) =>
    ["logoPath", "qrCodePath", "textFilePath", "templateFile"].map((key) => profile[key]),
  );
  return named.every((path) => typeof path !== "string" || path === "" || path in live.files);
}

// A deploy may change where media lives and whether it still needs uploading, nothing else.
function withoutPlaces(snapshot: string): unknown {
  return JSON.parse(snapshot, (key, value: unknown) =>
    ["path", "needsUpload", "deviceId", "logoPath", "qrCodePath", "textFilePath"].includes(key) ? undefined : value,
  );
}

const snapshot = (page: Page) => page.evaluate((key) => localStorage.getItem(key) ?? "", SNAPSHOT_KEY);
const status = (page: Page) => page.locator("#connection-status").textContent();

// Connected, and the project has taken the device's settings and been saved with them.
async function connectedAndSaved(page: Page): Promise<void> {
  await expect(page.locator("#connection-status")).toHaveText("Connected · setup mode", { timeout: 30_000 });
  await expect.poll(async () => (await snapshot(page)).includes('"templateFile"'), { timeout: 30_000 }).toBe(true);
}

const TITLES: Record<Operation, string> = { connect: "Could not connect", deploy: "Deployment stopped", backup: "Backup failed" };
// A back-up ends with its export; a connect that goes through says so (a deploy opens its dialog).
const SUCCESS_TITLES = ["CVN exported", "Corvane connected"];

// The toasts shown since `from` whose title is one of `titles`.
async function toastsSince(page: Page, from: number, titles: string[]): Promise<[string, string][]> {
  return (await shownToasts(page)).slice(from).flatMap(([title, body]) => (titles.includes(title) ? [[title, body] as [string, string]] : []));
}

async function reconnect(page: Page, sims: DeviceSim[]): Promise<void> {
  if ((await status(page)) === "Connected · setup mode") return;
  await Promise.all(sims.map((sim) => sim.clearFaults()));
  const from = (await shownToasts(page)).length;
  await page.locator("#connect").click();
  // The toast comes last, once the project has taken what it lacks from the device.
  await expect.poll(async () => (await toastsSince(page, from, ["Corvane connected"])).length, { timeout: 30_000 }).toBe(1);
}

// Requests that met a hang so far: the page's own time-out is the only way out of each.
async function hangs(sims: DeviceSim[]): Promise<number> {
  const logs = await Promise.all(sims.map((sim) => sim.log()));
  return logs.flat().filter((entry) => entry.fault === "hang").length;
}

// Starts the operation and waits for its end: its toast, or the completion dialog. A request
// that hangs is logged by the device before the page's time-out runs out; the page's clock is
// then moved past the longest time-out, so no run waits for one in real time.
async function perform(page: Page, sims: DeviceSim[], operation: Operation, from: number): Promise<"completed" | [string, string]> {
  const button = { connect: "#connect", deploy: "#deploy", backup: "#backup" }[operation];
  await expect(page.locator(button)).toBeEnabled();
  await page.locator(button).click();
  const completion = page.locator("#deployment-complete-modal");
  const titles = [TITLES[operation], ...SUCCESS_TITLES];
  let forwarded = 0;
  await expect
    .poll(
      async () => {
        if ((await hangs(sims)) > forwarded) {
          forwarded += 1;
          await page.clock.fastForward(16_000);
        }
        return (await completion.isVisible()) || (await toastsSince(page, from, titles)).length > 0;
      },
      { timeout: 60_000 },
    )
    .toBe(true);
  if (await completion.isVisible()) {
    await page.locator("#dismiss-deployment").click();
    return "completed";
  }
  return (await toastsSince(page, from, titles))[0]!;
}

function checkOutcome(operation: Operation, rule: Case["outcome"], hit: boolean, outcome: "completed" | [string, string], label: string) {
  const succeeded = outcome === "completed" || SUCCESS_TITLES.includes(outcome[0]);
  if (hit && rule !== "either") expect(succeeded, label).toBe(false);
  if (!hit) expect(succeeded, `${label}: no fault met, so the operation goes through (${JSON.stringify(outcome)})`).toBe(true);
  if (succeeded) return;
  const [title, body] = outcome as [string, string];
  expect(title, label).toBe(TITLES[operation]);
  const reason = operation === "deploy" ? body.slice(0, body.length - STOPPED.length) : body;
  if (operation === "deploy") expect(body.endsWith(STOPPED), label).toBe(true);
  expect(reason, label).not.toBe("");
  if (typeof rule === "object") expect(reason, label).toBe(rule.fails);
  if (operation === "connect" && rule === "fails" && /hang/.test(label)) expect(reason, label).toBe(CONNECT_TIMED_OUT);
}

for (let shard = 0; shard < SHARDS; shard += 1) {
  test(`fault campaign ${shard + 1}/${SHARDS}`, async ({ page, deviceSim, accessPointSim, deviceSimAddresses }) => {
    test.setTimeout(RUNS_PER_SHARD * 70_000);
    const seed = (SEED + shard) >>> 0;
    console.log(`fault campaign ${shard + 1}/${SHARDS}: CORVANE_FAULT_SEED=${SEED} (shard seed ${seed}), ${RUNS_PER_SHARD} runs`);
    test.info().annotations.push({ type: "seed", description: String(SEED) });
    const next = random(seed);
    const sims = [deviceSim, accessPointSim];
    await deviceSim.seed({ config: { profiles: [{ title: "Live", logoPath: "/old.png" }] }, files: { "/old.png": LOGO } });
    await recordToasts(page);
    await page.addInitScript(
      ([key, text]) => {
        if (!sessionStorage.getItem("seeded")) localStorage.setItem(key!, text!);
        sessionStorage.setItem("seeded", "1");
      },
      [SNAPSHOT_KEY, JSON.stringify(stored("/logo.png"))],
    );
    page.on("download", (download) => void download.delete());
    await page.clock.install();
    await openStudio(page);
    await connectedAndSaved(page);

    for (let run = 0; run < RUNS_PER_SHARD; run += 1) {
      await reconnect(page, sims);
      const operation = pick(next, ["connect", "deploy", "backup"] as const);
      const target = pick(next, TARGETS[operation]);
      const fitting = CASES.filter((entry) => entry.only === undefined || entry.only === target);
      const chosen = pick(next, fitting);
      const [method, path] = target.split(" ") as [string, string];
      const label = `seed ${SEED} shard ${shard + 1} run ${run + 1}: ${operation}, ${chosen.fault.kind} ${chosen.fault.status ?? ""} on ${target}`;
      console.log(label);

      const before = await liveCard(deviceSimAddresses.device);
      const projectBefore = await snapshot(page);
      const toastsBefore = (await shownToasts(page)).length;
      await Promise.all(sims.map((sim) => sim.control("/log", undefined, "DELETE")));
      // A connect tries every address; the fault is on both devices, for as long as the run lasts.
      const faulted = operation === "connect" ? sims : [deviceSim];
      await Promise.all(
        faulted.map((sim) => sim.addFault({ times: operation === "connect" ? -1 : 1, ...chosen.fault, path, method })),
      );
      const outcome = await perform(page, sims, operation, toastsBefore);
      await Promise.all(sims.map((sim) => sim.clearFaults()));

      const log = await deviceSim.log();
      const hit = log.some((entry) => entry.fault === chosen.fault.kind);
      checkOutcome(operation, chosen.outcome, hit, outcome, label);
      const live = await liveCard(deviceSimAddresses.device);
      if (JSON.stringify(live) !== JSON.stringify(before)) expect(isNewCardWhole(live, log), `${label}: live card`).toBe(true);
      // The page's debounced save has had time to run when a deploy changed the project.
      await page.waitForTimeout(400);
      const projectAfter = await snapshot(page);
      if (outcome === "completed") expect(withoutPlaces(projectAfter), label).toEqual(withoutPlaces(projectBefore));
      else expect(projectAfter, `${label}: stored project`).toBe(projectBefore);
      await expect(page.locator("#progress-modal")).toBeHidden();
    }
  });
}

// A power cut at a step of a deploy: the device, started again on what it had stored, holds
// the old card or the new one, whole; the page says the deploy stopped and keeps the project.
for (const step of ["POST /api/v1/stage", "POST /api/v1/commit"]) {
  test(`a simulator killed while it holds ${step} keeps a whole card`, async ({ page, deviceSim, deviceSimAddresses }) => {
    const [method, path] = step.split(" ") as [string, string];
    await deviceSim.seed({ config: { profiles: [{ title: "Live", logoPath: "/old.png" }] }, files: { "/old.png": LOGO } });
    const before = await liveCard(deviceSimAddresses.device);
    await recordToasts(page);
    await page.addInitScript(([key, text]) => localStorage.setItem(key!, text!), [SNAPSHOT_KEY, JSON.stringify(stored("/logo.png"))]);
    await openStudio(page);
    await connectedAndSaved(page);
    const projectBefore = await snapshot(page);
    await deviceSim.addFault({ path, method, kind: "hang", times: 1 });
    await page.locator("#deploy").click();
    await expect.poll(async () => (await deviceSim.log()).some((entry) => entry.fault === "hang"), { timeout: 30_000 }).toBe(true);
    const stateDir = await deviceSim.kill();

    await expect.poll(async () => (await toastsSince(page, 0, [TITLES.deploy])).length, { timeout: 60_000 }).toBe(1);
    const [, body] = (await toastsSince(page, 0, [TITLES.deploy]))[0]!;
    expect(body.endsWith(STOPPED) && body.length > STOPPED.length).toBe(true);
    expect(await snapshot(page)).toBe(projectBefore);

    const again = await startSimulator(`${deviceSimAddresses.device}:80`, deviceSim.url, [], stateDir);
    try {
      const live = await liveCard(deviceSimAddresses.device);
      if (JSON.stringify(live) !== JSON.stringify(before)) expect(holdsNamedFiles(live)).toBe(true);
    } finally {
      await again.stop();
    }
  });
}
