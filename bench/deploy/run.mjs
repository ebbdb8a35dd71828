// Measures, in real Chromium and then in the desktop program against the device simulator, a
// project with a logo and a QR image in each of the four profiles deployed to a fresh device:
//   - the bytes the second deploy sends (request bodies, from the simulator's log) against the
//     size of the device's "/config.json" (goal: ratio <= 1.05);
//   - the first deploy's time (the Deploy click to its "Deployment complete" step, before the
//     420 ms hold and the silent connect) against curl sending the same files and the commit in
//     one run (goal: ratio <= 2); in the desktop program only the first deploy.
// Rounds are interleaved. Prints figures; never fails on them. Needs a build for the simulator
// (CORVANE_BUILD); run it only inside the namespace, with "chromium" or "desktop" to run one part:
//   tools/run-isolated node bench/deploy/run.mjs [chromium|desktop]

import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { noisePng } from "../preview/noise-png.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";
import { DEVICE_SIM } from "../../tests/desktop/paths.mjs";
import { printFigure } from "../figure.mjs";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { DesktopSession, freshHome } from "../../tests/desktop/webdriver.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const ENGINES = ["chromium", "desktop"];
const engines = process.argv.length > 2 ? ENGINES.filter((engine) => process.argv.includes(engine)) : ENGINES;
const DEVICE = "192.168.4.1";
const SNAPSHOT_KEY = "corvane-studio-project-v2";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function startSimulator() {
  const stateDir = mkdtempSync(join(tmpdir(), "corvane-bench-sim-"));
  const child = spawn(DEVICE_SIM, ["--listen", `${DEVICE}:80`, "--control", "127.0.0.1:0", "--state", stateDir], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const controlUrl = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk.toString();
      const control = /control (http:\/\/\S+)/.exec(text);
      if (control && text.includes("ready")) resolve(control[1]);
    });
    child.once("exit", (code) => reject(new Error(`device simulator ended with ${code}`)));
  });
  const control = async (path, method = "GET") => {
    const response = await fetch(`${controlUrl}${path}`, { method });
    return response.json();
  };
  const stop = () => {
    child.kill("SIGTERM");
    rmSync(stateDir, { recursive: true, force: true });
  };
  return { control, stop };
}

// Eight noise PNGs of about 40 KB: they barely compress, as photos would not.
function project() {
  const media = [];
  const profiles = [];
  for (let index = 0; index < 4; index += 1) {
    const item = (kind, seed) => {
      const bytes = noisePng(116, 116, seed);
      const path = `/${kind}${index}.png`;
      const dataUrl = `data:image/png;base64,${bytes.toString("base64")}`;
      return { dataUrl, width: 116, height: 116, originalSize: bytes.length, name: `${kind}${index}.png`, mime: "image/png", path, needsUpload: true, deviceId: "" };
    };
    profiles.push({ title: `Card ${index + 1}`, logoPath: `/logo${index}.png`, qrCodePath: `/qr${index}.png` });
    media.push({ logo: item("logo", 2 * index + 1), qr: item("qr", 2 * index + 2), document: null });
  }
  return JSON.stringify({ version: 2, config: { global: {}, profiles }, activeProfile: 0, media });
}

// Runs in the page before a deploy: the Deploy click starts the clock, the progress title
// "Deployment complete" (shown before the 420 ms hold and the silent connect) stops it.
export const TIME_DEPLOY = `
  window.__deployMs = new Promise((resolve) => {
    let start = 0;
    document.getElementById("deploy").addEventListener("click", () => (start = performance.now()), { capture: true, once: true });
    const title = document.getElementById("progress-title");
    const observer = new MutationObserver(() => {
      if (start === 0 || title.textContent !== "Deployment complete") return;
      observer.disconnect();
      resolve(performance.now() - start);
    });
    observer.observe(title, { childList: true, characterData: true, subtree: true });
  });
`;

async function deploy(page) {
  // Evaluated as an expression the script's value would be the timing promise itself, which
  // Playwright waits for: the deploy it times would never be clicked.
  await page.evaluate(`${TIME_DEPLOY}; undefined`);
  await page.locator("#deploy").click();
  await page.locator("#deployment-complete-modal").waitFor({ state: "visible", timeout: 120_000 });
  const ms = await page.evaluate(() => window.__deployMs);
  await page.locator("#dismiss-deployment").click();
  await page.locator("#deployment-complete-modal").waitFor({ state: "hidden" });
  return ms;
}

const bodyBytes = (log) => log.reduce((sum, entry) => sum + (entry.bodySize ?? 0), 0);

// curl sends what the first deploy staged, then the commit, in one run.
function curlTime(sim, log, folder) {
  const args = ["-s", "-o", "/dev/null"];
  let first = true;
  for (const entry of log.filter((e) => e.method === "POST" && e.path === "/api/v1/stage")) {
    for (const part of entry.parts ?? []) {
      const file = join(folder, part.filename);
      if (!first) args.push("--next", "-s", "-o", "/dev/null");
      first = false;
      args.push("-F", `${part.name}=@${file};filename=${part.filename};type=${part.contentType}`, `http://${DEVICE}/api/v1/stage`);
    }
  }
  args.push("--next", "-s", "-o", "/dev/null", "-X", "POST", `http://${DEVICE}/api/v1/commit`);
  const start = performance.now();
  execFileSync("curl", args);
  return performance.now() - start;
}

// The files as the device now holds them, under the names the deploy staged them with.
async function saveStaged(log, folder) {
  for (const entry of log.filter((e) => e.method === "POST" && e.path === "/api/v1/stage")) {
    for (const part of entry.parts ?? []) {
      const live = part.filename === "config.json" ? "/config.json" : `/${part.filename}`;
      const response = await fetch(`http://${DEVICE}/api/v1/file?path=${encodeURIComponent(live)}`);
      writeFileSync(join(folder, part.filename), Buffer.from(await response.arrayBuffer()));
    }
  }
}

// In the desktop program: every bridge call the page makes from here on (the bridge sends each as
// a fetch to the host's endpoint), by command, with its start and end.
const TIME_BRIDGE = `
  window.__bridgeCalls = [];
  document.getElementById("deploy").addEventListener("click", () => (window.__clickAt = performance.now()), { capture: true, once: true });
  const fetchOnce = window.fetch;
  window.fetch = (input, init) => {
    const command = decodeURIComponent(String(input).split("/").pop());
    const call = { command, start: performance.now(), end: 0 };
    window.__bridgeCalls.push(call);
    return fetchOnce(input, init).then((response) => response.arrayBuffer().then((body) => {
      call.end = performance.now();
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    }));
  };
  const readOnce = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    const call = { command: "blob read", start: performance.now(), end: 0 };
    window.__bridgeCalls.push(call);
    return readOnce.call(this).then((bytes) => ((call.end = performance.now()), bytes));
  };
`;

// Time in bridge calls by command, and the time the deploy spent outside any call.
function bridgeSplit(calls, deployMs) {
  const byCommand = {};
  for (const { command, start, end } of calls) {
    const entry = (byCommand[command] ??= { count: 0, ms: 0 });
    entry.count += 1;
    entry.ms += end - start;
  }
  let busy = 0;
  let reach = -Infinity;
  for (const { start, end } of [...calls].sort((a, b) => a.start - b.start)) {
    busy += Math.max(0, end - Math.max(start, reach));
    reach = Math.max(reach, end);
  }
  return { byCommand, outsideMs: deployMs - busy };
}

const CONNECTED = `return document.getElementById("connection-status").textContent === "Connected · setup mode"`;

async function until(session, script) {
  for (let waited = 0; !(await session.run(script)); waited += 100) {
    if (waited > 60_000) throw new Error(`never true: ${script}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// One first deploy in the desktop program: the project goes into the local storage of one run,
// the next run connects silently and deploys it.
async function desktopFirstDeploy(sim, text) {
  await sim.control("/reset", "POST");
  const home = freshHome();
  let session = await DesktopSession.start(home);
  try {
    await session.run("localStorage.setItem(arguments[0], arguments[1])", SNAPSHOT_KEY, text);
    await session.close();
    session = await DesktopSession.start(home);
    await session.command("POST", "/timeouts", { script: 120_000 });
    await until(session, CONNECTED);
    await sim.control("/log", "DELETE");
    await session.run(TIME_DEPLOY);
    if (process.env.BRIDGE_SPLIT) await session.run(TIME_BRIDGE);
    await session.click("#deploy");
    const ms = await session.runAsync("window.__deployMs.then(arguments[arguments.length - 1])");
    const log = (await sim.control("/log")).filter((e) => e.method !== "OPTIONS");
    if (process.env.BRIDGE_SPLIT) {
      const calls = await session.run("return window.__bridgeCalls.filter((c) => c.start >= window.__clickAt && c.end > 0 && c.end <= window.__clickAt + arguments[0])", ms);
      console.log(`  bridge split of a ${ms.toFixed(0)} ms deploy: ${JSON.stringify(bridgeSplit(calls, ms))}`);
      if (process.env.BRIDGE_SPLIT === "timeline") for (const c of calls) console.log(`    ${c.command} ${(c.start - calls[0].start).toFixed(0)}..${(c.end - calls[0].start).toFixed(0)}`);
    }
    return { ms, log };
  } finally {
    await session.close();
    rmSync(home, { recursive: true, force: true });
  }
}

async function desktop(sim, text, folder) {
  const { display, stop } = await startXServer();
  process.env.DISPLAY = display;
  const rounds = [];
  try {
    for (let round = 0; round < ROUNDS; round += 1) {
      const { ms, log } = await desktopFirstDeploy(sim, text);
      await saveStaged(log, folder);
      rounds.push({ ms, curlMs: curlTime(sim, log, folder), requests: log.length });
    }
  } finally {
    stop();
  }
  const pick = (key) => median(rounds.map((r) => r[key]));
  console.log(`desktop program: first deploy ${pick("ms").toFixed(0)} ms in ${pick("requests")} requests, curl ${pick("curlMs").toFixed(0)} ms (medians of ${ROUNDS})`);
  printFigure({ bench: "deploy", engine: "desktop", figure: "first deploy, less hold and silent connect", value: pick("ms"), unit: "ms", reference: "curl", referenceValue: pick("curlMs"), goal: "<= 2.0" });
}

// Both rounds of one Chromium deploy: the first to a fresh device, then the same again.
async function chromiumRound(browser, base, sim, text, folder) {
  await sim.control("/reset", "POST");
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.goto(`${base}/blank`);
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SNAPSHOT_KEY, text]);
  await page.goto(`${base}/`);
  await page.locator("#connection-status").filter({ hasText: "Connected · setup mode" }).waitFor({ timeout: 60_000 });
  await sim.control("/log", "DELETE");
  const firstMs = await deploy(page);
  const firstLog = (await sim.control("/log")).filter((e) => e.method !== "OPTIONS");
  await sim.control("/log", "DELETE");
  await deploy(page);
  const second = await sim.control("/log");
  const config = await (await fetch(`http://${DEVICE}/api/v1/file?path=%2Fconfig.json`)).arrayBuffer();
  await context.close();
  await saveStaged(firstLog, folder);
  return { firstMs, firstBytes: bodyBytes(firstLog), secondBytes: bodyBytes(second), configBytes: config.byteLength, curlMs: curlTime(sim, firstLog, folder), staged: firstLog.filter((e) => e.path === "/api/v1/stage" && e.method === "POST").length };
}

async function chromiumRows(sim, text, folder) {
  const dir = buildPage();
  const server = await serve(dir);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  const rounds = [];
  try {
    for (let round = 0; round < ROUNDS; round += 1) rounds.push(await chromiumRound(browser, base, sim, text, folder));
  } finally {
    await browser.close();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
  const pick = (key) => median(rounds.map((r) => r[key]));
  console.log(`Chromium ${browser.version()}; ${pick("staged")} files staged by the first deploy, ${pick("firstBytes")} body bytes in all; ${ROUNDS} rounds`);
  const figure = (fields) => printFigure({ bench: "deploy", engine: "chromium", ...fields });
  figure({ figure: "repeated deploy, bytes sent", value: pick("secondBytes") / 1048576, unit: "MiB", reference: "/config.json", referenceValue: pick("configBytes") / 1048576, goal: "<= 1.05" });
  figure({ figure: "first deploy, less hold and silent connect", value: pick("firstMs"), unit: "ms", reference: "curl", referenceValue: pick("curlMs"), goal: "<= 2.0" });
}

async function main() {
  requireIsolation();
  const sim = await startSimulator();
  const folder = mkdtempSync(join(tmpdir(), "corvane-bench-deploy-"));
  try {
    const text = project();
    if (engines.includes("chromium")) await chromiumRows(sim, text, folder);
    if (engines.includes("desktop")) await desktop(sim, text, folder);
  } finally {
    sim.stop();
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
