// Measures, in real Chromium, importing a CVN of 32 MiB with images in all four profiles (from
// the file input's change to the "CVN imported" toast) against JSON.parse of the same text alone,
// in the same page. First with every image within the budget (goal: ratio ≤ 3), then with every
// image over it, so that each is prepared again. Prints figures; never fails on them.
// Run it only inside a network namespace:
//   tools/run-isolated node bench/cardfile/run.mjs

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { noisePng } from "../preview/noise-png.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";
import { cvnText } from "../../tests/browser/cvn-card.mjs";

const LIMIT = 32 * 1024 * 1024;
const RUNS = Number(process.env.RUNS ?? 3);

// Two images per profile at the given side, the rest of the 32 MiB in one document per profile.
function card(imageSide) {
  const profiles = [];
  const files = {};
  for (let index = 0; index < 4; index += 1) {
    files[`/logo${index}.png`] = noisePng(imageSide, imageSide, 1 + index * 2);
    files[`/qr${index}.png`] = noisePng(imageSide, imageSide, 2 + index * 2);
    profiles.push({ title: `Bench ${index + 1}`, logoPath: `/logo${index}.png`, qrCodePath: `/qr${index}.png`, textFilePath: `/menu${index}.pdf` });
  }
  const imageBytes = Object.values(files).reduce((sum, bytes) => sum + bytes.length, 0);
  const empty = Object.fromEntries(profiles.map((profile) => [profile.textFilePath, Buffer.alloc(0)]));
  const skeleton = Buffer.byteLength(cvnText(profiles, { ...files, ...empty }));
  // Each document's base64 takes 4 characters per 3 bytes; the four fill the text up to 32 MiB.
  const documentBytes = Math.floor((LIMIT - skeleton) / 16) * 3;
  for (const [index, profile] of profiles.entries()) files[profile.textFilePath] = Buffer.alloc(documentBytes, 37 + index);
  const text = cvnText(profiles, files);
  return { text, imageBytes, largestImage: Math.max(...Object.values(files).slice(0, 8).map((bytes) => bytes.length)) };
}

// One import through the file input, timed inside the page.
async function timeImport(page, base, path) {
  await page.goto(`${base}/`);
  await page.evaluate(() => {
    window.__imported = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        const toast = document.querySelector("#toast-stack .toast strong");
        if (!toast) return;
        observer.disconnect();
        resolve({ at: performance.now(), title: toast.textContent, body: toast.nextElementSibling?.textContent });
      }).observe(document.getElementById("toast-stack"), { childList: true });
    });
    document.getElementById("cvn-file").addEventListener("change", () => (window.__started = performance.now()), { capture: true });
  });
  await page.locator("#cvn-file").setInputFiles(path);
  const done = await page.evaluate(() => window.__imported);
  if (done.title !== "CVN imported") throw new Error(`import failed: ${done.title}: ${done.body}`);
  // The local save that follows (and fails on the quota) must not overlap the next measurement.
  await page.waitForFunction(() => document.getElementById("save-state")?.textContent !== "Saving…", null, {
    timeout: 120_000,
  });
  return done.at - (await page.evaluate(() => window.__started));
}

// The same file read alone through an input of its own (the page clears its input after an
// import), then JSON.parse of its text alone.
async function timeReadAndParse(page, path) {
  await page.evaluate(() => document.body.insertAdjacentHTML("beforeend", '<input type="file" id="bench-file" hidden>'));
  await page.locator("#bench-file").setInputFiles(path);
  return page.evaluate(async () => {
    const file = document.getElementById("bench-file").files[0];
    let start = performance.now();
    const text = await file.text();
    const readMs = performance.now() - start;
    start = performance.now();
    JSON.parse(text);
    return { readMs, parseMs: performance.now() - start };
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(page, base, dir, imageSide) {
  const { text, imageBytes, largestImage } = card(imageSide);
  const path = join(dir, "card.cvn");
  writeFileSync(path, text);
  const imports = [];
  const reads = [];
  const parses = [];
  for (let run = 0; run < RUNS; run += 1) {
    imports.push(await timeImport(page, base, path));
    const { readMs, parseMs } = await timeReadAndParse(page, path);
    reads.push(readMs);
    parses.push(parseMs);
  }
  const figures = { importMs: median(imports), readMs: median(reads), parseMs: median(parses) };
  return { bytes: Buffer.byteLength(text), imageBytes, largestImage, ...figures };
}

function report(label, figures) {
  const { bytes, imageBytes, largestImage, importMs, readMs, parseMs } = figures;
  console.log(`${label}: CVN of ${bytes} bytes (${(bytes / LIMIT * 100).toFixed(1)}% of 32 MiB), eight images of ${imageBytes} bytes in all (largest ${largestImage})`);
  console.log(`  import from the file input ${importMs.toFixed(1)} ms, JSON.parse alone ${parseMs.toFixed(1)} ms (medians of ${RUNS}): ratio ${(importMs / parseMs).toFixed(2)}`);
  console.log(`  of which reading the file ${readMs.toFixed(1)} ms; import of the text read: ratio ${((importMs - readMs) / parseMs).toFixed(2)}`);
}

async function main() {
  requireIsolation();
  const pageDir = buildPage();
  const dir = mkdtempSync(join(tmpdir(), "corvane-bench-cardfile-"));
  const server = await serve(pageDir);
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    console.log(`Chromium ${browser.version()}; image budget 60 KB`);
    report("within the budget (no image prepared again)", await measure(page, base, dir, 100));
    report("over the budget (all eight prepared again)", await measure(page, base, dir, 200));
  } finally {
    await browser.close();
    server.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(pageDir, { recursive: true, force: true });
  }
}

await main();
