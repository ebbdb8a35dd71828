// Measures, in real Chromium and then in the desktop program, what one keystroke in "Headline"
// costs with two 90 KB images in the active profile: from the input event to the preview frame's
// load, against assigning the same preview document to the frame alone; and the page's own work
// in the keystroke, the srcdoc assignment left out. In Chromium also what one local snapshot save
// costs with images in all four profiles. Prints figures; never fails on them. Run it only inside
// a network namespace:
//   tools/run-isolated node bench/preview/run.mjs

import { rmSync } from "node:fs";
import { noisePng } from "./noise-png.mjs";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";
import { printFigure } from "../figure.mjs";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { DesktopSession, freshHome } from "../../tests/desktop/webdriver.mjs";

const KEYSTROKES = 60;
const WARM_UP = 5;
const SAVE_DELAY_MS = 350;
const SETTLE_MS = 420; // longer than the save delay, so no save lands inside a keystroke
const LOAD_TIMEOUT_MS = 5000;
const IMAGE_SIDE = 173; // 173 × 173 noise pixels make a PNG of about 90 KB
const SNAPSHOT_KEY = "corvane-studio-project-v2";
const HEADLINE = '[data-field="title"]';
const BACKSPACE = "\uE003";

function storedImage(kind, profile) {
  const bytes = noisePng(IMAGE_SIDE, IMAGE_SIDE, 1 + profile * 2 + (kind === "qr" ? 1 : 0));
  return {
    bytes: bytes.length,
    item: {
      dataUrl: `data:image/png;base64,${bytes.toString("base64")}`,
      width: IMAGE_SIDE,
      height: IMAGE_SIDE,
      originalSize: bytes.length,
      name: `${kind}${profile}.png`,
      mime: "image/png",
      path: `/${kind}${profile}-bench.png`,
      needsUpload: true,
      deviceId: "",
    },
  };
}

function projectSnapshot() {
  const media = [0, 1, 2, 3].map((profile) => ({
    logo: storedImage("logo", profile),
    qr: storedImage("qr", profile),
  }));
  const snapshot = {
    version: 2,
    config: {
      global: {},
      profiles: media.map(({ logo, qr }) => ({ logoPath: logo.item.path, qrCodePath: qr.item.path })),
    },
    activeProfile: 0,
    media: media.map(({ logo, qr }) => ({ logo: logo.item, qr: qr.item, document: null })),
  };
  return { text: JSON.stringify(snapshot), imageBytes: [media[0].logo.bytes, media[0].qr.bytes] };
}

// Runs in the page (in Chromium before its module): times every input event's listeners on the
// control (between a capturing and a bubbling listener on the window) and the srcdoc assignments
// within them, the preview frame's loads, and each debounced save callback.
function instrument(saveDelay) {
  if (window.top !== window) return;
  const probe = { inputs: [], inputStarts: [], assigns: [], saves: [], loads: [] };
  window.__probe = probe;
  const schedule = window.setTimeout.bind(window);
  window.setTimeout = (callback, delay, ...rest) => {
    if (delay !== saveDelay || typeof callback !== "function") return schedule(callback, delay, ...rest);
    return schedule(() => {
      const start = performance.now();
      try {
        callback(...rest);
      } finally {
        probe.saves.push(performance.now() - start);
      }
    }, delay);
  };
  let start = 0;
  let assigning = 0;
  const srcdoc = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, "srcdoc");
  Object.defineProperty(HTMLIFrameElement.prototype, "srcdoc", {
    ...srcdoc,
    set(value) {
      const begun = performance.now();
      srcdoc.set.call(this, value);
      assigning += performance.now() - begun;
    },
  });
  window.addEventListener("input", () => {
    start = performance.now();
    assigning = 0;
  }, true);
  window.addEventListener("input", () => {
    probe.inputStarts.push(start);
    probe.inputs.push(performance.now() - start);
    probe.assigns.push(assigning);
  });
  const watchFrame = () => document.getElementById("card-preview")?.addEventListener("load", () => probe.loads.push(performance.now()));
  if (document.readyState === "loading") window.addEventListener("DOMContentLoaded", watchFrame);
  else watchFrame();
}

// What the keystrokes left in the probe, each load paired with the keystroke before it.
function probeResults() {
  const probe = window.__probe;
  const loads = probe.inputStarts.map((start) => probe.loads.find((time) => time > start) - start);
  const own = probe.inputs.map((time, i) => time - probe.assigns[i]);
  const documentLength = document.getElementById("card-preview").srcdoc.length;
  return { sync: probe.inputs, own, loads, saves: probe.saves, documentLength };
}

// Types and erases in turn: the field's 64-character limit would stop a run of typing.
async function typeIntoHeadline(page) {
  await page.locator(HEADLINE).click();
  await page.keyboard.press("End");
  for (let i = 0; i < KEYSTROKES; i += 1) {
    const loaded = page.evaluate((timeout) => new Promise((resolve, reject) => {
      document.getElementById("card-preview").addEventListener("load", resolve, { once: true });
      setTimeout(() => reject(new Error("the preview frame did not load after a keystroke")), timeout);
    }), LOAD_TIMEOUT_MS);
    await page.keyboard.press(i % 2 ? "Backspace" : "a");
    await loaded;
    await page.waitForTimeout(SETTLE_MS);
  }
  return page.evaluate(probeResults);
}

// The same texts the keystrokes produced, assigned straight to the frame: alone, and after the
// field's text changed as a keystroke changes it (with no listener of the page run), which shows
// what the engine's own redrawing of the typed text adds.
async function assignSrcdocAlone({ count, settle, headline }) {
  const frame = document.getElementById("card-preview");
  const field = document.querySelector(headline);
  const texts = [frame.srcdoc, frame.srcdoc.replace("</h1>", "a</h1>")];
  const series = { sync: [], loads: [], afterField: [] };
  for (const [loads, changeField] of [[series.loads, false], [series.afterField, true]]) {
    for (let i = 0; i < count; i += 1) {
      const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
      const start = performance.now();
      if (changeField) field.value = i % 2 ? field.value.slice(0, -1) : `${field.value}a`;
      frame.srcdoc = texts[i % 2];
      if (!changeField) series.sync.push(performance.now() - start);
      await loaded;
      loads.push(performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, settle));
    }
  }
  return series;
}

function summary(samples) {
  const kept = samples.slice(WARM_UP).sort((a, b) => a - b);
  const mean = kept.reduce((sum, value) => sum + value, 0) / kept.length;
  return { median: kept[Math.floor(kept.length / 2)], mean, count: kept.length };
}

const ms = (value) => `${value.toFixed(3)} ms`;

// The engine's clock may tick in whole milliseconds, so the page's own work is a mean.
function report(engine, { typed, alone }) {
  const keystroke = summary(typed.sync);
  const own = summary(typed.own);
  const srcdoc = summary(alone.sync);
  const keystrokeLoad = summary(typed.loads);
  const srcdocLoad = summary(alone.loads);
  console.log(`preview document: ${typed.documentLength} characters; ${keystroke.count} samples after ${WARM_UP} warm-up`);
  console.log(`keystroke in Headline (all input listeners): median ${ms(keystroke.median)}, mean ${ms(keystroke.mean)}`);
  console.log(`  of which the page's own work (srcdoc assignment left out): median ${ms(own.median)}, mean ${ms(own.mean)}`);
  console.log(`srcdoc assignment alone:                     median ${ms(srcdoc.median)}, mean ${ms(srcdoc.mean)}`);
  const fieldLoad = summary(alone.afterField);
  console.log(`until the frame has loaded the card: keystroke median ${ms(keystrokeLoad.median)}, srcdoc alone median ${ms(srcdocLoad.median)} (ratio ${(keystrokeLoad.median / srcdocLoad.median).toFixed(2)})`);
  console.log(`  srcdoc alone after the field's text changed: median ${ms(fieldLoad.median)} (keystroke ratio ${(keystrokeLoad.median / fieldLoad.median).toFixed(2)})`);
  const figure = { bench: "preview", engine, unit: "ms" };
  printFigure({ ...figure, figure: "keystroke to preview loaded", value: keystrokeLoad.median, reference: "srcdoc alone", referenceValue: srcdocLoad.median, goal: "<= 1.10" });
  printFigure({ ...figure, figure: "keystroke to preview loaded, against the typed text's redraw", value: keystrokeLoad.median, reference: "field text + srcdoc", referenceValue: fieldLoad.median, goal: "none" });
  printFigure({ ...figure, figure: "page's own work per keystroke (mean)", value: own.mean, reference: "srcdoc assignment", referenceValue: srcdoc.mean, goal: "<= 1 ms" });
}

function reportSaves(typed, snapshotLength) {
  const save = summary(typed.saves);
  console.log(`snapshot save, images in all four profiles (${snapshotLength} characters): median ${ms(save.median)}, mean ${ms(save.mean)} over ${save.count} saves`);
}

async function inChromium(base, text) {
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await page.goto(`${base}/blank`);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SNAPSHOT_KEY, text]);
    await page.addInitScript(instrument, SAVE_DELAY_MS);
    await page.goto(`${base}/`);
    await page.waitForFunction((length) => document.getElementById("card-preview")?.srcdoc.length > length, 200_000);
    const typed = await typeIntoHeadline(page);
    const alone = await page.evaluate(assignSrcdocAlone, { count: KEYSTROKES, settle: SETTLE_MS, headline: HEADLINE });
    const snapshotLength = await page.evaluate((key) => localStorage.getItem(key)?.length ?? 0, SNAPSHOT_KEY);
    console.log(`Chromium ${browser.version()}`);
    report("chromium", { typed, alone });
    reportSaves(typed, snapshotLength);
  } finally {
    await browser.close();
  }
}

// Resolves once the frame has loaded after the given keystroke's input event.
function loadedAfter(keystroke) {
  const { inputStarts, loads } = window.__probe;
  if (inputStarts.length > keystroke && loads.some((time) => time > inputStarts[keystroke])) return Promise.resolve(true);
  return new Promise((resolve) => document.getElementById("card-preview").addEventListener("load", () => resolve(true), { once: true }));
}

const asScript = (fn) => `return (${fn})(...arguments)`;
const asAsyncScript = (fn) => `const done = arguments[arguments.length - 1]; (${fn})(...arguments).then(done, (error) => done({ error: error.message }))`;

// The driver types each key into the field as a user does, then waits for the frame's load.
async function typeInDesktop(session) {
  await session.run(asScript(instrument), SAVE_DELAY_MS);
  for (let i = 0; i < KEYSTROKES; i += 1) {
    await session.type(HEADLINE, i % 2 ? BACKSPACE : "a");
    await session.runAsync(asAsyncScript(loadedAfter), i);
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  }
  return session.run(asScript(probeResults));
}

// In the desktop program: the snapshot goes into the local storage of one run, the next run
// opens it.
async function inDesktop(text) {
  const { display, stop } = await startXServer();
  process.env.DISPLAY = display;
  const home = freshHome();
  let session;
  try {
    session = await DesktopSession.start(home);
    await session.run("localStorage.setItem(arguments[0], arguments[1])", SNAPSHOT_KEY, text);
    await session.close();
    session = await DesktopSession.start(home);
    await session.command("POST", "/timeouts", { script: 120_000 });
    const length = await session.run(`return document.getElementById("card-preview").srcdoc.length`);
    if (length < 200_000) throw new Error(`the desktop program did not open the project (preview of ${length} characters)`);
    const typed = await typeInDesktop(session);
    const alone = await session.runAsync(asAsyncScript(assignSrcdocAlone), { count: KEYSTROKES, settle: SETTLE_MS, headline: HEADLINE });
    if (alone.error) throw new Error(alone.error);
    console.log("desktop program");
    report("desktop", { typed, alone });
  } finally {
    await session?.close();
    stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function main() {
  requireIsolation();
  const dir = buildPage();
  const server = await serve(dir);
  try {
    const { text, imageBytes } = projectSnapshot();
    console.log(`two PNGs of ${imageBytes.join(" and ")} bytes in the active profile`);
    await inChromium(`http://127.0.0.1:${server.address().port}`, text);
    await inDesktop(text);
  } finally {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
