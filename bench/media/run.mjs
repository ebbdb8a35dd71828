// Measures, in real Chromium, the time to prepare a 12-megapixel JPEG as a logo at the 60 KB
// budget (from the file input's change to the "Image ready" step), against the time ImageMagick
// takes to orient, scale and encode the same file once, in the same run and interleaved, so the
// machine's load falls on both alike. Prints figures; never fails on them. Run it only inside a
// network namespace: tools/run-isolated node bench/media/run.mjs

import { execFileSync } from "node:child_process";
import { rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { buildPage, chromium, requireIsolation, serve } from "../page-server.mjs";
import { FIXTURE_FOLDER, photo } from "../../tests/browser/media-fixtures.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../tests/browser/chromium.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page before its module: the change of the logo input starts a round, the progress
// step "Image ready" ends it; encodes and decodes are counted.
function instrument() {
  const probe = { rounds: [], encodes: 0, decodes: 0, start: 0 };
  window.__probe = probe;
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function (...args) {
    probe.encodes += 1;
    toBlob.apply(this, args);
  };
  const decode = window.createImageBitmap;
  window.createImageBitmap = (...args) => {
    probe.decodes += 1;
    return decode.apply(window, args);
  };
  window.addEventListener("change", () => (probe.start = performance.now()), true);
  window.addEventListener("DOMContentLoaded", () => {
    const title = document.getElementById("progress-title");
    new MutationObserver(() => {
      if (title.textContent === "Image ready") probe.rounds.push(performance.now() - probe.start);
    }).observe(title, { childList: true, characterData: true, subtree: true });
  });
}

async function prepareInPage(page, source, round) {
  await page.locator("#logo-file").setInputFiles(source);
  await page.waitForFunction((count) => window.__probe.rounds.length === count, round + 1, { timeout: 60_000 });
  await page.locator("#progress-modal").waitFor({ state: "hidden" });
  return page.evaluate(() => window.__probe.rounds.at(-1));
}

function convertOnce(source, target) {
  const start = performance.now();
  execFileSync("convert", [source, "-auto-orient", "-resize", "900x900", "-quality", "86", target]);
  return performance.now() - start;
}

async function main() {
  requireIsolation();
  const dir = buildPage();
  const server = await serve(dir);
  const source = photo(4000, 3000);
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await page.addInitScript(instrument);
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.locator(".tab", { hasText: "Images" }).click();

    const target = join(FIXTURE_FOLDER, "convert-out.jpg");
    await prepareInPage(page, source, 0); // warm-up of both paths
    convertOnce(source, target);
    const studio = [];
    const magick = [];
    for (let round = 1; round <= ROUNDS; round += 1) {
      studio.push(await prepareInPage(page, source, round));
      magick.push(convertOnce(source, target));
    }
    const probe = await page.evaluate(() => window.__probe);
    const meta = await page.locator("#logo-meta").textContent();
    const [prepared, converted] = [median(studio), median(magick)];
    console.log(`Chromium ${browser.version()}; 4000 × 3000 JPEG of ${statSync(source).size} bytes; ${ROUNDS} rounds after a warm-up`);
    console.log(`per preparation: ${probe.decodes / (ROUNDS + 1)} decode(s), ${probe.encodes / (ROUNDS + 1)} encode(s); stored ${meta}`);
    console.log(`Studio prepareImage (logo, 60 KB): median ${prepared.toFixed(1)} ms (min ${Math.min(...studio).toFixed(1)})`);
    console.log(`convert -auto-orient -resize 900x900 -quality 86: median ${converted.toFixed(1)} ms (min ${Math.min(...magick).toFixed(1)}), output ${statSync(target).size} bytes`);
    console.log(`ratio Studio / convert: ${(prepared / converted).toFixed(2)} (medians; goal <= 1.0)`);
  } finally {
    await browser.close();
    server.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(FIXTURE_FOLDER, { recursive: true, force: true });
  }
}

await main();
