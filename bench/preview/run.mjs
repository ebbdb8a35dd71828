// Measures, in real Chromium, what one keystroke in "Headline" costs with two
// 90 KB images in the active profile (the control's write plus the preview
// rebuild), against assigning the same preview document to the frame alone;
// and what one local snapshot save costs with images in all four profiles.
// Prints figures; never fails on them. Run it only inside a network namespace:
//   tools/run-isolated node bench/preview/run.mjs

import { rmSync } from "node:fs";
import { noisePng } from "./noise-png.mjs";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";

const KEYSTROKES = 60;
const WARM_UP = 5;
const SETTLE_MS = 420; // longer than the 350 ms save delay, so no save lands inside a keystroke
const LOAD_TIMEOUT_MS = 5000;
const IMAGE_SIDE = 173; // 173 × 173 noise pixels make a PNG of about 90 KB
const SNAPSHOT_KEY = "corvane-studio-project-v2";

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

// Runs in the page before its module: times every input event's listeners on
// the control (between a capturing and a bubbling listener on the window), the
// preview frame's loads, and each debounced save callback.
function instrument(saveDelay) {
  if (window.top !== window) return;
  const probe = { inputs: [], inputStarts: [], saves: [], loads: [] };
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
  window.addEventListener("input", () => {
    start = performance.now();
  }, true);
  window.addEventListener("input", () => {
    probe.inputStarts.push(start);
    probe.inputs.push(performance.now() - start);
  });
  window.addEventListener("DOMContentLoaded", () => {
    document.getElementById("card-preview")?.addEventListener("load", () => probe.loads.push(performance.now()));
  });
}

// Types and erases in turn: the field's 64-character limit would stop a run of typing.
async function typeIntoHeadline(page) {
  await page.locator('[data-field="title"]').click();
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
  return page.evaluate(() => {
    const probe = window.__probe;
    const loads = probe.inputStarts.map((start) => probe.loads.find((time) => time > start) - start);
    const documentLength = document.getElementById("card-preview").srcdoc.length;
    return { sync: probe.inputs, loads, saves: probe.saves, documentLength };
  });
}

// The same texts the keystrokes produced, assigned straight to the frame.
async function assignSrcdocAlone(page) {
  return page.evaluate(async ({ count, settle }) => {
    const frame = document.getElementById("card-preview");
    const texts = [frame.srcdoc, frame.srcdoc.replace("</h1>", "a</h1>")];
    const sync = [];
    const loads = [];
    for (let i = 0; i < count; i += 1) {
      const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
      const start = performance.now();
      frame.srcdoc = texts[i % 2];
      sync.push(performance.now() - start);
      await loaded;
      loads.push(performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, settle));
    }
    return { sync, loads };
  }, { count: KEYSTROKES, settle: SETTLE_MS });
}

function summary(samples) {
  const kept = samples.slice(WARM_UP).sort((a, b) => a - b);
  const mean = kept.reduce((sum, value) => sum + value, 0) / kept.length;
  return { median: kept[Math.floor(kept.length / 2)], mean, count: kept.length };
}

const ms = (value) => `${value.toFixed(3)} ms`;

function report({ chromiumVersion, imageBytes, snapshotLength, typed, alone }) {
  const keystroke = summary(typed.sync);
  const srcdoc = summary(alone.sync);
  const keystrokeLoad = summary(typed.loads);
  const srcdocLoad = summary(alone.loads);
  const save = summary(typed.saves);
  console.log(`Chromium ${chromiumVersion}; two PNGs of ${imageBytes.join(" and ")} bytes in the active profile`);
  console.log(`preview document: ${typed.documentLength} characters; ${keystroke.count} samples after ${WARM_UP} warm-up`);
  console.log(`keystroke in Headline (applyControl + renderPreview): median ${ms(keystroke.median)}, mean ${ms(keystroke.mean)}`);
  console.log(`srcdoc assignment alone:                             median ${ms(srcdoc.median)}, mean ${ms(srcdoc.mean)}`);
  console.log(`ratio keystroke / srcdoc alone: ${(keystroke.median / srcdoc.median).toFixed(2)} (medians), ${(keystroke.mean / srcdoc.mean).toFixed(2)} (means)`);
  console.log(`until the frame has loaded the card: keystroke median ${ms(keystrokeLoad.median)}, srcdoc alone median ${ms(srcdocLoad.median)} (ratio ${(keystrokeLoad.median / srcdocLoad.median).toFixed(2)})`);
  console.log(`snapshot save, images in all four profiles (${snapshotLength} characters): median ${ms(save.median)}, mean ${ms(save.mean)} over ${save.count} saves`);
}

async function main() {
  requireIsolation();
  const dir = buildPage();
  const server = await serve(dir);
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    const { text, imageBytes } = projectSnapshot();
    await page.goto(`${base}/blank`);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SNAPSHOT_KEY, text]);
    await page.addInitScript(instrument, 350);
    await page.goto(`${base}/`);
    await page.waitForFunction((length) => document.getElementById("card-preview")?.srcdoc.length > length, 200_000);
    const typed = await typeIntoHeadline(page);
    const alone = await assignSrcdocAlone(page);
    const snapshotLength = await page.evaluate((key) => localStorage.getItem(key)?.length ?? 0, SNAPSHOT_KEY);
    report({ chromiumVersion: browser.version(), imageBytes, snapshotLength, typed, alone });
  } finally {
    await browser.close();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
