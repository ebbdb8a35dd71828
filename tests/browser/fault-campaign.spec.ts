// A seeded, randomized campaign of connect, deploy and back-up against device faults: answers
// held past each of the page's time-outs (with the device's effect before or after), resets
// before and inside answers, 5xx answers with and without JSON, upload_rejected, refused
// commits, and the simulator killed mid-deploy and started again on what it stored. After each
// run: the toast is the one the failure calls for, the stored project is as it was (a deploy
// that went through changes only paths and upload flags) and the device's live card is the old
// one or the new one, whole; every deploy carries a new document and configuration.
//
// CORVANE_FAULT_RUNS sets the number of runs (256 by default, shared by four tests);
// CORVANE_FAULT_SEED=<seed> replays a campaign. No run waits for a time-out in real time: once
// the device holds a request, the page's clock is moved just past that request's time-out. A
// held request is let go only once the run has ended, so whether the page gave up on it never
// depends on how fast the machine is.

import { createHash } from "node:crypto";
import { get } from "node:http";
import type { Page } from "@playwright/test";
import { expect, startSimulator, test, type DeviceSim, type SimFault, type SimLogEntry } from "./device-sim";
import { openStudio, recordToasts, shownToasts, SNAPSHOT_KEY } from "./studio-page";
import { scaled } from "../time-scale.mjs";

// The global setup picks one when none is given.
const SEED = Number(process.env.CORVANE_FAULT_SEED);
const SHARDS = 4;
const RUNS = Number(process.env.CORVANE_FAULT_RUNS ?? 256);
const RUNS_PER_SHARD = Math.ceil(RUNS / SHARDS);
const STOPPED = ". The previous live card was left in place whenever possible.";
const CONNECT_TIMED_OUT = "Connection timed out. Join the Corvane Wi-Fi or check its Node-mode network.";
const UPLOAD_REJECTED = "The Corvane rejected a media file or ran out of staging space";
const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";
// The page's own waits that a run moves its clock past: the local save and the hold of a
// finished deploy.
const SAVE_DELAY_MS = 350;
const COMPLETE_HOLD_MS = 420;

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

// What a run must end with once a request met its fault: a fixed message, any failure (a
// transport error or a time-out, whose text is the engine's), success, or either (a cut body the
// caller may never read).
type Rule = { fails: string } | "fails" | "succeeds" | "either";

interface Case {
  fault: Omit<SimFault, "path" | "method">;
  outcome: Rule;
  // The device holds the request until the run has ended: the page's clock is moved past its
  // time-out.
  pastTimeOut?: true;
  // The simulator is killed while it holds the request (a delay-body once the head is out);
  // deploy only.
  kill?: true;
  // Only for these requests ("METHOD path").
  only?: string[];
}

const DEPLOY_STEPS = ["DELETE /api/v1/stage", "GET /api/v1/device", "GET /api/v1/files", "POST /api/v1/stage", "POST /api/v1/commit"];

const CASES: Case[] = [
  // No answer (the device's effect done, or never), or the effect and the answer only after the
  // page gave up.
  { fault: { kind: "hang" }, outcome: "fails", pastTimeOut: true },
  { fault: { kind: "hang", apply: false }, outcome: "fails", pastTimeOut: true },
  { fault: { kind: "delay-head", ms: -1 }, outcome: "fails", pastTimeOut: true },
  // Slow, within the time-outs.
  { fault: { kind: "delay-head", ms: 200 }, outcome: "succeeds" },
  { fault: { kind: "delay-body", ms: 300 }, outcome: "either" },
  // On every attempt: the browser sends a GET again by itself when a kept-alive connection is reset.
  { fault: { kind: "reset-before-head", times: -1 }, outcome: "fails" },
  { fault: { kind: "reset-before-body" }, outcome: "either" },
  { fault: { kind: "reset-mid-body" }, outcome: "either" },
  { fault: { kind: "status", status: 500, body: '{"error":"storage_busy"}' }, outcome: { fails: "storage_busy" } },
  { fault: { kind: "status", status: 500, body: '{"message":"flash worn"}' }, outcome: { fails: "flash worn" } },
  { fault: { kind: "status", status: 503, body: "Service down", contentType: "text/plain" }, outcome: { fails: "Service down" } },
  { fault: { kind: "status", status: 502, body: "" }, outcome: { fails: "Corvane returned 502" } },
  // The step done, but answered with a body that is no JSON: a failure where the page reads JSON
  // from it. (A device that answers 200 to an upload it dropped would break its own card.)
  {
    fault: { kind: "status", status: 200, body: "<html>busy</html>", contentType: "text/html", apply: true },
    outcome: "either",
  },
  {
    fault: { kind: "status", status: 507, body: '{"error":"upload_rejected"}' },
    outcome: { fails: UPLOAD_REJECTED },
    only: ["POST /api/v1/stage"],
  },
  {
    fault: { kind: "status", status: 200, body: '{"ok":false}', contentType: "application/json" },
    outcome: { fails: "Commit failed" },
    only: ["POST /api/v1/commit"],
  },
  {
    fault: { kind: "status", status: 200, body: '{"ok":false,"error":"flash_write_failed"}' },
    outcome: { fails: "flash_write_failed" },
    only: ["POST /api/v1/commit"],
  },
  // The device committed, yet answers that it could not.
  {
    fault: { kind: "status", status: 500, body: '{"error":"storage_busy"}', apply: true },
    outcome: { fails: "storage_busy" },
    only: ["POST /api/v1/commit"],
  },
  // A power cut at a step of a deploy, before or after the step's effect, or inside an answer
  // whose body the page reads (it goes on without reading the others).
  { fault: { kind: "hang" }, outcome: "fails", kill: true },
  { fault: { kind: "hang", apply: false }, outcome: "fails", kill: true },
  {
    fault: { kind: "delay-body", ms: 5000 },
    outcome: "fails",
    kill: true,
    only: ["GET /api/v1/device", "GET /api/v1/files", "POST /api/v1/commit"],
  },
];

const TARGETS: Record<Operation, string[]> = {
  // Keeping the device's settings may fail: that is only a console warning, the connect goes on.
  connect: ["GET /api/v1/device", "GET /api/v1/config"],
  deploy: DEPLOY_STEPS,
  backup: ["GET /api/v1/config", "GET /api/v1/files", "GET /api/v1/file"],
};
const TOLERATED = new Set(["connect GET /api/v1/config"]);

// The page's time-out of each request a held fault meets, in the order they come (the last
// repeats): a deploy's second DELETE of the stage is its clean-up.
const TIME_OUTS: Record<string, number[]> = {
  "connect GET /api/v1/device": [4500],
  "deploy DELETE /api/v1/stage": [9000, 5000],
  "deploy POST /api/v1/stage": [15_000],
};
const DEFAULT_TIME_OUT = 9000;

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

// A connection of its own for each read: a kept-alive one may still belong to a simulator that a
// run killed, and a busy machine may not have noticed it close before it is used again.
function read(url: string): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    get(url, { agent: false }, (response) => {
      const chunks: Buffer[] = [];
      response.on("data", (chunk: Buffer) => chunks.push(chunk));
      response.on("end", () => resolve(Buffer.concat(chunks)));
      response.on("error", reject);
    }).on("error", reject);
  });
}

async function liveCard(address: string): Promise<LiveCard> {
  const list = JSON.parse((await read(`http://${address}/api/v1/files`)).toString("utf8")) as { path: string }[];
  // One request at a time: parallel connections overflow the simulator's small listen backlog,
  // and a dropped SYN costs a second.
  const card: LiveCard = { files: {}, config: "" };
  for (const { path } of list) {
    const bytes = await read(`http://${address}/api/v1/file?path=${encodeURIComponent(path)}`);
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
const FAST = { intervals: [20], timeout: scaled(30_000) };

// Connected, and the project has taken the device's settings and been saved with them.
async function connectedAndSaved(page: Page): Promise<void> {
  await expect(page.locator("#connection-status")).toHaveText("Connected · setup mode", { timeout: scaled(30_000) });
  await expect.poll(async () => (await snapshot(page)).includes('"templateFile"'), FAST).toBe(true);
}

const TITLES: Record<Operation, string> = { connect: "Could not connect", deploy: "Deployment stopped", backup: "Backup failed" };
// A back-up ends with its export; a connect that goes through says so (a deploy opens its dialog).
const SUCCESS_TITLES = ["CVN exported", "Corvane connected"];

interface PageView {
  toasts: [string, string][];
  completed: boolean;
  progress: string | null;
}

// In one look: the toasts shown since `from`, whether the deploy's completion dialog is open, and
// the title of the progress dialog while it shows.
function pageView(page: Page, from: number): Promise<PageView> {
  return page.evaluate((from) => {
    const shown = (window as unknown as { shownToasts: [string, string, boolean][] }).shownToasts;
    const progress = document.getElementById("progress-modal")!;
    return {
      toasts: shown.slice(from).map(([title, body]): [string, string] => [title, body]),
      completed: !document.getElementById("deployment-complete-modal")!.hidden,
      progress: progress.hidden ? null : (document.getElementById("progress-title")!.textContent ?? ""),
    };
  }, from);
}

async function reconnect(page: Page): Promise<void> {
  if ((await status(page)) === "Connected · setup mode") return;
  const from = (await shownToasts(page)).length;
  await page.locator("#connect").dispatchEvent("click");
  // The toast comes last, once the project has taken what it lacks from the device.
  await expect.poll(async () => (await pageView(page, from)).toasts.some(([title]) => title === "Corvane connected"), FAST).toBe(true);
}

// Each deploy carries a new card: a footer document of its own, and a configuration naming it.
async function attachDocument(page: Page, text: string): Promise<void> {
  const from = (await shownToasts(page)).length;
  await page.locator("#document-file").setInputFiles({ name: "menu.txt", mimeType: "text/plain", buffer: Buffer.from(text) });
  await expect.poll(async () => (await pageView(page, from)).toasts.some(([title]) => title === "Document ready"), FAST).toBe(true);
  await page.clock.fastForward(SAVE_DELAY_MS + 50);
}

interface Run {
  operation: Operation;
  target: string;
  chosen: Case;
  label: string;
}

interface Ending {
  outcome: "completed" | [string, string];
  // The page's clock was moved past the time-out of a request the device held.
  timedOut: boolean;
  // A killed simulator: its log up to the kill, and its state folder to start it again on.
  killed?: { log: SimLogEntry[]; stateDir: string };
}

// Whether the device holds a request on the run's fault: a hang; a delayed head until its status
// is noted; a delayed body once its head is out.
function held(entry: SimLogEntry, chosen: Case): boolean {
  if (entry.fault !== chosen.fault.kind) return false;
  if (chosen.fault.kind === "hang") return true;
  return chosen.fault.kind === "delay-body" ? entry.status !== undefined : entry.status === undefined;
}

// Starts the operation and waits for its end: its toast, or the completion dialog. Meanwhile a
// request the device holds past its time-out has the page's clock moved past that time-out, or
// the simulator killed under it; a finished deploy's hold is skipped the same way.
async function perform(page: Page, sims: DeviceSim[], run: Run, from: number): Promise<Ending> {
  const { operation, target, chosen } = run;
  const button = { connect: "#connect", deploy: "#deploy", backup: "#backup" }[operation];
  await expect(page.locator(button)).toBeEnabled();
  // A DOM click: the actionability checks of a pointer click cost more than many a run.
  await page.locator(button).dispatchEvent("click");
  const titles = [TITLES[operation], ...SUCCESS_TITLES];
  const timeOuts = TIME_OUTS[`${operation} ${target}`] ?? [DEFAULT_TIME_OUT];
  const forwarded = new Set<string>();
  const ending: Ending = { outcome: "completed", timedOut: false };
  let heldDone = false;
  const deadline = Date.now() + scaled(60_000);
  for (;;) {
    const view = await pageView(page, from);
    if (view.completed) {
      await page.locator("#dismiss-deployment").dispatchEvent("click");
      return ending;
    }
    const toast = view.toasts.find(([title]) => titles.includes(title));
    if (toast) return { ...ending, outcome: toast };
    if (view.progress === "Deployment complete" && !heldDone) {
      heldDone = true;
      await page.clock.fastForward(COMPLETE_HOLD_MS);
    }
    if ((chosen.pastTimeOut || chosen.kill) && !ending.killed) {
      const logs = await Promise.all(sims.map((sim) => sim.log()));
      for (const [index, entry] of logs.flatMap((log, index) => log.map((entry) => [index, entry] as const))) {
        if (!held(entry, chosen) || forwarded.has(`${index}:${entry.seq}`)) continue;
        forwarded.add(`${index}:${entry.seq}`);
        if (chosen.kill) {
          ending.killed = { log: await sims[0]!.log(), stateDir: await sims[0]!.kill() };
          break;
        }
        await page.clock.fastForward(timeOuts[Math.min(forwarded.size, timeOuts.length) - 1]! + 50);
        ending.timedOut = true;
      }
    }
    if (Date.now() > deadline) throw new Error(`${run.label}: no end after ${scaled(60)} s (${JSON.stringify(view)})`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function checkOutcome(run: Run, hit: boolean, ending: Ending) {
  const { operation, chosen, label } = run;
  const { outcome } = ending;
  const succeeded = outcome === "completed" || SUCCESS_TITLES.includes(outcome[0]);
  const rule = TOLERATED.has(`${operation} ${run.target}`) ? "succeeds" : chosen.outcome;
  if (hit && rule !== "either") expect(succeeded, `${label}: ${JSON.stringify(outcome)}`).toBe(rule === "succeeds");
  if (!hit) expect(succeeded, `${label}: no fault met, so the operation goes through (${JSON.stringify(outcome)})`).toBe(true);
  if (succeeded) return;
  const [title, body] = outcome as [string, string];
  expect(title, label).toBe(TITLES[operation]);
  const reason = operation === "deploy" ? body.slice(0, body.length - STOPPED.length) : body;
  if (operation === "deploy") expect(body.endsWith(STOPPED), label).toBe(true);
  expect(reason, label).not.toBe("");
  if (typeof rule === "object") expect(reason, label).toBe(rule.fails);
  // Every address the connect tried was held past its time-out.
  if (operation === "connect" && hit && chosen.pastTimeOut) expect(reason, label).toBe(CONNECT_TIMED_OUT);
}

// Every request the devices received has been answered, cut or given up.
async function settled(sims: DeviceSim[]): Promise<void> {
  await expect
    .poll(async () => (await Promise.all(sims.map((sim) => sim.log()))).flat().every((entry) => entry.status !== undefined), FAST)
    .toBe(true);
}

for (let shard = 0; shard < SHARDS; shard += 1) {
  test(`fault campaign ${shard + 1}/${SHARDS}`, async ({ page, accessPointSim, deviceSimAddresses }) => {
    test.setTimeout(scaled(60_000 + RUNS_PER_SHARD * 30_000));
    const seed = (SEED + shard) >>> 0;
    console.log(`fault campaign ${shard + 1}/${SHARDS}: CORVANE_FAULT_SEED=${SEED} (shard seed ${seed}), ${RUNS_PER_SHARD} runs`);
    test.info().annotations.push({ type: "seed", description: String(SEED) });
    const next = random(seed);
    const listen = `${deviceSimAddresses.device}:80`;
    // The device first: a run that kills it puts the one started again in its place.
    const sims = [await startSimulator(listen, "http://corvane.local"), accessPointSim];
    try {
      await sims[0]!.seed({ config: { profiles: [{ title: "Live", logoPath: "/old.png" }] }, files: { "/old.png": LOGO } });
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
      let card = await liveCard(deviceSimAddresses.device);
      const started = Date.now();
      const tally = { met: 0, timedOut: 0, killed: 0 };

      for (let index = 0; index < RUNS_PER_SHARD; index += 1) {
        await reconnect(page);
        const operation = pick(next, ["connect", "deploy", "backup"] as const);
        const target = pick(next, TARGETS[operation]);
        const fitting = CASES.filter((entry) => (entry.only?.includes(target) ?? true) && (!entry.kill || operation === "deploy"));
        const chosen = pick(next, fitting);
        const [method, path] = target.split(" ") as [string, string];
        const fault = `${chosen.kill ? "kill during " : ""}${chosen.fault.kind} ${chosen.fault.status ?? chosen.fault.ms ?? ""}`;
        const run = { operation, target, chosen, label: `seed ${SEED} shard ${shard + 1} run ${index + 1}: ${operation}, ${fault} on ${target}` };

        if (operation === "deploy") await attachDocument(page, `${run.label}\n`);
        const projectBefore = await snapshot(page);
        const toastsBefore = (await shownToasts(page)).length;
        await Promise.all(sims.map((sim) => sim.control("/log", undefined, "DELETE")));
        // A connect tries every address and a deploy's clean-up clears the stage again: the fault
        // meets every such request, for as long as the run lasts.
        const times = operation === "connect" || target === "DELETE /api/v1/stage" ? -1 : 1;
        const faulted = operation === "connect" ? sims : [sims[0]!];
        await Promise.all(faulted.map((sim) => sim.addFault({ times, ...chosen.fault, path, method })));
        const ending = await perform(page, sims, run, toastsBefore);
        if (ending.killed) {
          sims[0] = await startSimulator(listen, "http://corvane.local", [], ending.killed.stateDir);
        } else {
          await Promise.all(sims.map((sim) => sim.clearFaults()));
          await settled(sims);
        }

        const log = [...(ending.killed?.log ?? []), ...(await sims[0]!.log())];
        const hit = ending.killed !== undefined || log.some((entry) => entry.fault === chosen.fault.kind);
        checkOutcome(run, hit, ending);
        tally.met += Number(hit);
        tally.timedOut += Number(ending.timedOut);
        tally.killed += Number(ending.killed !== undefined);
        const live = await liveCard(deviceSimAddresses.device);
        if (JSON.stringify(live) !== JSON.stringify(card)) expect(isNewCardWhole(live, log), `${run.label}: live card`).toBe(true);
        card = live;
        // A save the run scheduled has run.
        await page.clock.fastForward(SAVE_DELAY_MS + 50);
        const projectAfter = await snapshot(page);
        if (ending.outcome === "completed") expect(withoutPlaces(projectAfter), run.label).toEqual(withoutPlaces(projectBefore));
        else expect(projectAfter, `${run.label}: stored project`).toBe(projectBefore);
        await expect(page.locator("#progress-modal")).toBeHidden();
      }
      const seconds = (Date.now() - started) / 1000;
      console.log(
        `fault campaign ${shard + 1}/${SHARDS}: ${RUNS_PER_SHARD} runs in ${seconds.toFixed(1)} s; ${tally.met} met their fault, ` +
          `${tally.timedOut} past a time-out, ${tally.killed} with the simulator killed`,
      );
    } finally {
      await sims[0]!.stop();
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
    const stopped = async () => (await pageView(page, 0)).toasts.filter(([title]) => title === TITLES.deploy);
    const holding = async () => (await deviceSim.log()).some((entry) => entry.fault === "hang");
    await page.locator("#deploy").click();
    // The deploy reaches the held step, or stops before it (which fails the check after).
    await expect.poll(async () => (await holding()) || (await stopped()).length > 0, FAST).toBe(true);
    expect(await stopped(), "the deploy stopped before the step the device holds").toEqual([]);
    const stateDir = await deviceSim.kill();

    await expect.poll(async () => (await stopped()).length, FAST).toBe(1);
    const [, body] = (await stopped())[0]!;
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
