// Measures, in real Chromium and then in the desktop program, importing a CVN of 32 MiB with images in all four profiles (from
// the file input's change to the "CVN imported" toast) against JSON.parse of the same text alone,
// in the same page. First with every image within the budget (goal: ratio ≤ 4), then with every
// image over it, so that each is prepared again. Prints figures; never fails on them.
// Run it only inside a network namespace, with "chromium" or "desktop" to run one part:
//   tools/run-isolated node bench/cardfile/run.mjs [chromium|desktop]

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { noisePng } from "../preview/noise-png.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";
import { cvnText } from "../../tests/browser/cvn-card.mjs";
import { printFigure } from "../figure.mjs";
import { answerOpenDialog } from "../desktop-dialog.mjs";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { DesktopSession, freshHome } from "../../tests/desktop/webdriver.mjs";

const LIMIT = 32 * 1024 * 1024;
const RUNS = Number(process.env.RUNS ?? 3);
const ENGINES = ["chromium", "desktop"];
const engines = process.argv.length > 2 ? ENGINES.filter((engine) => process.argv.includes(engine)) : ENGINES;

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

function report(label, figures, figure) {
  const { bytes, imageBytes, largestImage, importMs, readMs, parseMs } = figures;
  console.log(`${label}: CVN of ${bytes} bytes (${(bytes / LIMIT * 100).toFixed(1)}% of 32 MiB), eight images of ${imageBytes} bytes in all (largest ${largestImage})`);
  console.log(`  import from the file input ${importMs.toFixed(1)} ms, JSON.parse alone ${parseMs.toFixed(1)} ms (medians of ${RUNS}): ratio ${(importMs / parseMs).toFixed(2)}`);
  console.log(`  of which reading the file ${readMs.toFixed(1)} ms; import of the text read: ratio ${((importMs - readMs) / parseMs).toFixed(2)}`);
  printFigure({ bench: "cardfile", engine: "chromium", unit: "ms", reference: "JSON.parse", ...figure, value: importMs, referenceValue: parseMs });
}

// In the desktop program: from the Return that picks the file in the open dialog to the "CVN
// imported" toast, the file read through the bridge included. The engine keeps no resource
// timing for the program's own scheme, so both ends are read on the wall clock.
const DESKTOP_IMPORT = `
  const done = arguments[arguments.length - 1];
  const stack = document.getElementById("toast-stack");
  // The local save of the run before may still end with a toast of its own.
  const ends = ["CVN imported", "Could not import CVN"];
  new MutationObserver((_, observer) => {
    const toast = [...stack.querySelectorAll(".toast strong")].find((title) => ends.includes(title.textContent));
    if (!toast) return;
    observer.disconnect();
    done({ title: toast.textContent, at: performance.timeOrigin + performance.now(), importMs: performance.now() - opened });
  }).observe(stack, { childList: true });
  // The import of the decoded text begins by showing its progress.
  let opened = 0;
  const step = document.getElementById("progress-message");
  new MutationObserver((_, observer) => {
    if (step.textContent !== "Validating card data and media…") return;
    opened = performance.now();
    observer.disconnect();
  }).observe(step, { childList: true, characterData: true, subtree: true });
  document.getElementById("import-cvn").click();
`;

// Where an import's time goes in this engine: each step of it alone on the same text.
const DESKTOP_SPLIT = `
  const [path, done] = [arguments[0], arguments[arguments.length - 1]];
  const timed = async (action) => { const start = performance.now(); const value = await action(); return [performance.now() - start, value]; };
  (async () => {
    const [readMs, bytes] = await timed(() => window.__CORVANE_BRIDGE__.invoke("file_read", { path }));
    const [decodeMs, text] = await timed(() => new TextDecoder().decode(bytes));
    const [parseMs, card] = await timed(() => JSON.parse(text));
    const stored = Object.values(card.files);
    const [checkMs] = await timed(() => stored.every((t) => t.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(t)));
    const fromBase64 = Uint8Array.fromBase64 ? await timed(() => stored.map((t) => Uint8Array.fromBase64(t))) : [NaN, null];
    const [atobMs, decoded] = await timed(() => stored.map((t) => { const b = atob(t); const out = new Uint8Array(b.length); for (let i = 0; i < b.length; i += 1) out[i] = b.charCodeAt(i); return out; }));
    const [digestMs] = await timed(async () => { for (const data of decoded) await crypto.subtle.digest("SHA-256", data); });
    done({ readMs, decodeMs, parseMs, checkMs, fromBase64Ms: fromBase64[0], atobMs, digestMs });
  })().catch((error) => done({ error: error.message }));
`;

async function desktop(dir) {
  const { text } = card(100);
  const path = join(dir, "desktop-card.cvn");
  writeFileSync(path, text);
  const { display, stop } = await startXServer();
  process.env.DISPLAY = display;
  let session;
  try {
    session = await DesktopSession.start(freshHome());
    await session.command("POST", "/timeouts", { script: 600_000 });
    const runs = [];
    const imports = [];
    for (let run = 0; run < RUNS; run += 1) {
      const [done, picked] = await Promise.all([
        session.runAsync(DESKTOP_IMPORT),
        answerOpenDialog("Import Corvane CVN", path).then(() => performance.timeOrigin + performance.now()),
      ]);
      if (done.title !== "CVN imported") throw new Error(`desktop import failed: ${done.title}`);
      runs.push(done.at - picked);
      imports.push(done.importMs);
      await session.run(`document.querySelectorAll("#toast-stack .toast").forEach((toast) => toast.remove())`);
    }
    // The local save that the last import scheduled holds the page for a while: not in the split.
    await session.runAsync(`const done = arguments[arguments.length - 1];
      const settled = () => document.getElementById("save-state")?.textContent !== "Saving…" ? done() : setTimeout(settled, 50);
      settled();`);
    const split = await session.runAsync(DESKTOP_SPLIT, path);
    if (split.error) throw new Error(split.error);
    const importMs = median(runs);
    console.log(`desktop program, within the budget: from the pick to "CVN imported" ${importMs.toFixed(0)} ms (median of ${RUNS}), of which the import of the decoded text ${median(imports).toFixed(0)} ms`);
    console.log(`  each step alone: read ${split.readMs.toFixed(0)} ms, UTF-8 decoding ${split.decodeMs.toFixed(0)} ms, JSON.parse ${split.parseMs.toFixed(1)} ms, ` +
      `base64 check ${split.checkMs.toFixed(0)} ms, Uint8Array.fromBase64 ${split.fromBase64Ms.toFixed(0)} ms, atob ${split.atobMs.toFixed(0)} ms, SHA-256 ${split.digestMs.toFixed(0)} ms`);
    printFigure({ bench: "cardfile", figure: "32 MiB CVN import", engine: "desktop", value: importMs, unit: "ms", reference: "JSON.parse", referenceValue: split.parseMs, goal: "<= 800 ms" });
  } finally {
    await session?.close();
    stop();
  }
}

async function chromiumRows(pageDir, dir) {
  const server = await serve(pageDir);
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    console.log(`Chromium ${browser.version()}; image budget 60 KB`);
    report("within the budget (no image prepared again)", await measure(page, base, dir, 100), { figure: "32 MiB CVN import", goal: "<= 4.0" });
    report("over the budget (all eight prepared again)", await measure(page, base, dir, 200), { figure: "32 MiB CVN import, all images prepared again", goal: "none" });
  } finally {
    await browser.close();
    server.close();
  }
}

async function main() {
  requireIsolation();
  const dir = mkdtempSync(join(tmpdir(), "corvane-bench-cardfile-"));
  try {
    if (engines.includes("chromium")) {
      const pageDir = buildPage();
      try {
        await chromiumRows(pageDir, dir);
      } finally {
        rmSync(pageDir, { recursive: true, force: true });
      }
    }
    if (engines.includes("desktop")) await desktop(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
