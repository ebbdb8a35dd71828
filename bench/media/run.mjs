#!/usr/bin/env node
// Image preparation: photographic JPEGs of 12, 48 and 108 megapixels prepared as a logo at the
// 60 KB budget, from the logo input's change to the "Image ready" step, in the desktop program
// (WebKitGTK, the test build driven through WebKitWebDriver under Xvfb) and in Chromium, against
// ImageMagick orienting, scaling and encoding the same file once, in full and decoding at a
// reduced scale. Alongside: the longest main-thread stall while an image is prepared (a timer
// heartbeat's longest gap), the time until the progress dialog is painted, and the web process's
// peak memory. Every round runs each engine and each reference in turn, so the machine's load
// falls on all alike. Prints figures; never fails on them. Run it inside the namespace:
//   CORVANE_AUTOMATION_BUILD=... tools/run-isolated node bench/media/run.mjs
// ENGINES=desktop or ENGINES=chromium runs one engine only; ROUNDS sets the rounds (5).

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { DesktopSession, freshHome, W3C_ELEMENT } from "../../tests/desktop/webdriver.mjs";
import { printFigure } from "../figure.mjs";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const ENGINES = (process.env.ENGINES ?? "desktop,chromium").split(",");
const ROUND_TIMEOUT_MS = 120_000;
const STALL_GOAL_MS = 250;
const MEMORY_GOAL_MIB = 600;
const PHOTOS = [
  { megapixels: 12, width: 4000, height: 3000 },
  { megapixels: 48, width: 8000, height: 6000 },
  { megapixels: 108, width: 12000, height: 9000 },
];
// PHOTOS_FOLDER keeps the photos between runs; by default they go with the run.
const keptFolder = process.env.PHOTOS_FOLDER;
const folder = keptFolder ?? join(process.env.TMPDIR ?? "/tmp", `corvane-bench-media-${process.pid}`);

// Smooth random shapes under a fine grain, so the JPEG carries a photo's detail. The pixels are
// made here and handed to ImageMagick as a PPM, row by row: ImageMagick's own noise would work
// pixel by pixel in its disk cache, which a 108 MP image needs here.
function makePhoto({ width, height, megapixels }) {
  const path = join(folder, `photo-${megapixels}mp.jpg`);
  if (existsSync(path)) return path;
  const cell = 40;
  const [columns, rows] = [width / cell + 2, height / cell + 2];
  let seed = 9;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const grid = Float64Array.from({ length: columns * rows * 3 }, () => random() * 255);
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const ppm = Buffer.alloc(header.length + width * height * 3);
  header.copy(ppm);
  const pixels = new Uint8ClampedArray(ppm.buffer, ppm.byteOffset + header.length, width * height * 3);
  for (let y = 0; y < height; y += 1) {
    const [gy, fy] = [Math.floor(y / cell), (y % cell) / cell];
    for (let x = 0; x < width; x += 1) {
      const [gx, fx] = [Math.floor(x / cell), (x % cell) / cell];
      const at = (row, column, channel) => grid[(row * columns + column) * 3 + channel];
      for (let channel = 0; channel < 3; channel += 1) {
        const top = at(gy, gx, channel) * (1 - fx) + at(gy, gx + 1, channel) * fx;
        const bottom = at(gy + 1, gx, channel) * (1 - fx) + at(gy + 1, gx + 1, channel) * fx;
        const grain = (random() + random() - 1) * 8;
        pixels[(y * width + x) * 3 + channel] = top * (1 - fy) + bottom * fy + grain;
      }
    }
  }
  execFileSync("convert", ["ppm:-", "-quality", "90", path], { input: ppm });
  return path;
}

const REFERENCES = {
  full: { name: "convert -resize", goal: 1.0, args: [] },
  reduced: { name: "convert -define jpeg:size", goal: 2.0, args: ["-define", "jpeg:size=1800x1800"] },
};

function convertOnce(source, reference) {
  const start = performance.now();
  execFileSync("convert", [...reference.args, source, "-auto-orient", "-resize", "900x900", "-quality", "86",
    join(folder, "convert-out.jpg")]);
  return performance.now() - start;
}

// Runs in the page: a round starts at the logo input's change and ends at the "Image ready" step;
// meanwhile a timer heartbeat records its longest gap, and the first animation frame after the
// "Preparing image" step tells when the dialog was painted. Decodes and encodes are counted.
function instrument() {
  const probe = { rounds: [], decodes: [], encodes: 0, current: null };
  window.__probe = probe;
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function (...args) {
    probe.encodes += 1;
    toBlob.apply(this, args);
  };
  const decode = window.createImageBitmap;
  window.createImageBitmap = (source, ...rest) => {
    const options = rest.at(-1) ?? {};
    probe.decodes.push(`${source?.constructor?.name} ${options.resizeWidth ?? "-"}x${options.resizeHeight ?? "-"}`);
    return decode.call(window, source, ...rest);
  };
  const beat = () => {
    const round = probe.current;
    if (!round) return;
    const now = performance.now();
    round.stall = Math.max(round.stall, now - round.beat);
    round.beat = now;
    setTimeout(beat, 4);
  };
  window.addEventListener("change", () => {
    const now = performance.now();
    probe.current = { start: now, beat: now, stall: 0, painted: null };
    setTimeout(beat, 4);
  }, true);
  const watch = () => {
    const title = document.getElementById("progress-title");
    new MutationObserver(() => {
      const round = probe.current;
      if (!round) return;
      if (title.textContent === "Preparing image") {
        requestAnimationFrame(() => (round.painted ??= performance.now() - round.start));
      } else if (title.textContent === "Image ready") {
        probe.rounds.push({ ms: performance.now() - round.start, stall: round.stall, painted: round.painted });
        probe.current = null;
      }
    }).observe(title, { childList: true, characterData: true, subtree: true });
  };
  if (document.readyState === "loading") window.addEventListener("DOMContentLoaded", watch);
  else watch();
}

const ROUND_RESULT = `
  const [count, done] = [arguments[0], arguments[arguments.length - 1]];
  const wait = () => window.__probe.rounds.length >= count && document.getElementById("progress-modal").hidden
    ? done({ ...window.__probe.rounds.at(-1), meta: document.getElementById("logo-meta").textContent })
    : setTimeout(wait, 20);
  wait();
`;
const PROBE_TOTALS = "return { decodes: window.__probe.decodes, encodes: window.__probe.encodes }";

// Every process under root whose name or command line marks it as a page's process.
function pageProcesses(root, isPage) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {}
  }
  const found = [];
  for (let queue = [root]; queue.length > 0;) {
    const pid = queue.shift();
    for (const child of children.get(pid) ?? []) {
      queue.push(child);
      if (isPage(child)) found.push(child);
    }
  }
  return found;
}

const readProc = (pid, name) => {
  try {
    return readFileSync(`/proc/${pid}/${name}`, "utf8");
  } catch {
    return "";
  }
};
const isWebKitPage = (pid) => readProc(pid, "stat").includes("(WebKitWebProces");
const isChromiumPage = (pid) => readProc(pid, "cmdline").includes("--type=renderer");

// Peak resident memory of the page's process over one round: the peak is reset before it.
function resetPeak(pids) {
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, "5");
    } catch {}
  }
}
const peakMiB = (pids) => Math.max(...pids.map((pid) => Number(readProc(pid, "status").match(/^VmHWM:\s+(\d+)/m)?.[1] ?? 0))) / 1024;
const residentMiB = (pids) => Math.max(...pids.map((pid) => Number(readProc(pid, "status").match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0))) / 1024;

async function desktopEngine() {
  const { display, stop } = await startXServer();
  process.env.DISPLAY = display;
  const session = await DesktopSession.start(freshHome());
  await session.command("POST", "/timeouts", { script: ROUND_TIMEOUT_MS });
  await session.click('.tab[data-tab="media"]');
  await session.run(`(${instrument})()`);
  const pages = () => pageProcesses(session.driver.pid, isWebKitPage);
  let count = 0;
  return {
    name: "desktop",
    version: (await session.run("return navigator.userAgent")).match(/AppleWebKit\/[\d.]+/)?.[0],
    pages,
    async prepare(source) {
      // The driver hands the file to the input as a user's choice in a browser does.
      const input = await session.command("POST", "/element", { using: "css selector", value: "#logo-file" });
      await session.command("POST", `/element/${input[W3C_ELEMENT]}/value`, { text: source });
      count += 1;
      return session.runAsync(ROUND_RESULT, count);
    },
    totals: () => session.run(PROBE_TOTALS),
    async close() {
      await session.close();
      stop();
    },
  };
}

async function chromiumEngine() {
  const dir = buildPage();
  const server = await serve(dir);
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await page.addInitScript(instrument);
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.locator(".tab", { hasText: "Images" }).click();
  let count = 0;
  const evaluate = (script, ...args) => page.evaluate(
    ([body, values]) => new Promise((resolve) => new Function(body)(...values, resolve)), [script, args]);
  return {
    name: "chromium",
    version: `Chromium ${browser.version()}`,
    pages: () => pageProcesses(process.pid, isChromiumPage), // the renderers this run started
    async prepare(source) {
      await page.locator("#logo-file").setInputFiles(source);
      count += 1;
      return evaluate(ROUND_RESULT, count);
    },
    totals: () => page.evaluate(() => ({ decodes: window.__probe.decodes, encodes: window.__probe.encodes })),
    async close() {
      await browser.close();
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function measureRound(engine, photo) {
  const pids = engine.pages();
  resetPeak(pids);
  const before = residentMiB(pids);
  const result = await engine.prepare(photo.path);
  return { ...result, before, peak: peakMiB(pids) };
}

function report(engine, photo, samples, references) {
  const prepared = median(samples.map((s) => s.ms));
  const stall = median(samples.map((s) => s.stall));
  const painted = median(samples.map((s) => s.painted ?? NaN));
  const peak = median(samples.map((s) => s.peak));
  const label = `${photo.megapixels} MP`;
  console.log(`${engine.name} ${label}: prepared in ${prepared.toFixed(0)} ms (min ${Math.min(...samples.map((s) => s.ms)).toFixed(0)}),` +
    ` longest stall ${stall.toFixed(0)} ms, dialog painted after ${painted.toFixed(0)} ms,` +
    ` page process ${median(samples.map((s) => s.before)).toFixed(0)} MiB before, peak ${peak.toFixed(0)} MiB; stored ${samples.at(-1).meta}`);
  for (const [key, reference] of Object.entries(REFERENCES)) {
    printFigure({ bench: "media", figure: `image preparation ${label}`, engine: engine.name, value: prepared, unit: "ms",
      reference: reference.name, referenceValue: references[key], goal: `<= ${reference.goal.toFixed(1)}` });
  }
  printFigure({ bench: "media", figure: `longest stall while preparing ${label}`, engine: engine.name, value: stall, unit: "ms",
    reference: "0.25 s", referenceValue: STALL_GOAL_MS, goal: "<= 1.0" });
  if (photo.megapixels === 108) {
    printFigure({ bench: "media", figure: `peak page-process memory ${label}`, engine: engine.name, value: peak, unit: "MiB",
      reference: "600 MiB", referenceValue: MEMORY_GOAL_MIB, goal: "<= 1.0" });
  }
}

async function main() {
  requireIsolation();
  mkdirSync(folder, { recursive: true });
  const engines = [];
  try {
    const photos = PHOTOS.map((photo) => ({ ...photo, path: makePhoto(photo) }));
    for (const photo of photos) console.log(`${photo.megapixels} MP: ${photo.width} × ${photo.height} JPEG of ${statSync(photo.path).size} bytes`);
    if (ENGINES.includes("desktop")) engines.push(await desktopEngine());
    if (ENGINES.includes("chromium")) engines.push(await chromiumEngine());
    const samples = new Map(engines.map((engine) => [engine, photos.map(() => [])]));
    const references = photos.map(() => ({ full: [], reduced: [] }));
    for (let round = 0; round <= ROUNDS; round += 1) {
      for (const [index, photo] of photos.entries()) {
        for (const engine of engines) {
          const sample = await measureRound(engine, photo);
          if (round > 0) samples.get(engine)[index].push(sample); // round 0 warms every path up
        }
        for (const key of Object.keys(REFERENCES)) {
          const ms = convertOnce(photo.path, REFERENCES[key]);
          if (round > 0) references[index][key].push(ms);
        }
      }
    }
    console.log(`${ROUNDS} rounds after a warm-up, medians; ${engines.map((engine) => engine.version).join(", ")}`);
    for (const [index, photo] of photos.entries()) {
      const refs = { full: median(references[index].full), reduced: median(references[index].reduced) };
      console.log(`${photo.megapixels} MP: convert -resize ${refs.full.toFixed(0)} ms, with -define jpeg:size ${refs.reduced.toFixed(0)} ms`);
      for (const engine of engines) report(engine, photo, samples.get(engine)[index], refs);
    }
    for (const engine of engines) {
      const { decodes, encodes } = await engine.totals();
      const preparations = (ROUNDS + 1) * photos.length;
      console.log(`${engine.name}: ${decodes.length / preparations} decode(s) and ${(encodes / preparations).toFixed(1)} encodes a preparation; decodes as ${[...new Set(decodes)].join(", ")}`);
    }
    console.log(`load average: ${loadAverage()}`);
  } finally {
    for (const engine of engines) await engine.close();
    if (!keptFolder) rmSync(folder, { recursive: true, force: true });
  }
}

await main();
