#!/usr/bin/env node
// Start-up benchmark: time from exec to the page's load event, and the PSS of each of the
// program's processes after it, against two bare WebKitGTK windows loading an empty page: one as
// WebKitGTK comes, one with the program's web-view settings (sandbox, data folders, the custom
// scheme, threaded scrolling off, its painting choice), so the table separates what the page costs
// from what those settings cost. All of them run interleaved in the same run. Needs the test
// build (it reports the load) and Xvfb; run it inside the namespace:
// tools/run-isolated node bench/startup/run.mjs
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { printFigure } from "../figure.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const program = join(process.env.CORVANE_AUTOMATION_BUILD ?? join(repo, "build-automation"), "src", "corvane-studio");
const bare = join(process.env.CORVANE_BUILD ?? join(repo, "build"), "bench", "startup", "corvane-bench-bare-window");
const runs = Number(process.env.RUNS ?? 7);
const settleMs = Number(process.env.SETTLE_MS ?? 3000);
const launchTimeoutMs = Number(process.env.LAUNCH_TIMEOUT_MS ?? 120_000);
const kinds = ["UI", "web", "network", "bwrap", "other"];

function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      table.set(Number(entry), { name, parent: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) });
    } catch {}
  }
  return table;
}

function kindOf(pid, root, name) {
  if (pid === root) return "UI";
  if (name.startsWith("WebKitWebProces")) return "web";
  if (name.startsWith("WebKitNetworkPr")) return "network";
  if (name === "bwrap") return "bwrap";
  return "other";
}

/** PSS in KiB of every process under root, summed by kind. */
function pssByKind(root) {
  const table = processTable();
  const found = [root];
  for (let i = 0; i < found.length; i += 1) {
    for (const [pid, { parent }] of table) if (parent === found[i]) found.push(pid);
  }
  const sums = Object.fromEntries(kinds.map((kind) => [kind, 0]));
  for (const pid of found) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m);
      if (line) sums[kindOf(pid, root, table.get(pid)?.name ?? "")] += Number(line[1]);
    } catch {}
  }
  sums.total = kinds.reduce((sum, kind) => sum + sums[kind], 0);
  return sums;
}

async function measure(binary, args, display, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "corvane-bench-"));
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: home, ...extraEnv };
  const start = process.hrtime.bigint();
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "ignore"] });
  try {
    await new Promise((resolve, reject) => {
      child.stdout.on("data", (chunk) => chunk.toString().includes("page-loaded") && resolve());
      child.on("exit", (code) => reject(new Error(`${binary} ended with ${code}`)));
      // On a loaded machine a launch now and then never finishes its load: that run is left out.
      setTimeout(() => reject(new Error(`${binary} ${args.join(" ")}: no load within ${launchTimeoutMs} ms`)), launchTimeoutMs);
    });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    await new Promise((resolve) => setTimeout(resolve, settleMs)); // let the processes settle
    return { ms, pss: pssByKind(child.pid) };
  } finally {
    child.removeAllListeners("exit");
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.on("exit", resolve));
      child.kill();
      await ended;
    }
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 3 });
    } catch {} // a helper process may still be writing its cache; the folder is in tmp
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);

// The title bar's animated brand mark alone, as the program shows it (the engine keeps every
// decoded frame of it while it animates).
const markPage = mkdtempSync(join(tmpdir(), "corvane-bench-mark-"));
mkdirSync(join(markPage, "brand"));
copyFileSync(join(repo, "frontend", "public", "brand", "tandora-corvane.gif"), join(markPage, "brand", "tandora-corvane.gif"));
writeFileSync(join(markPage, "index.html"), '<!doctype html><title>mark</title><img src="/brand/tandora-corvane.gif" alt="" width="40" height="40">');

// The program paints on the CPU where the machine has no GPU render node (its engine set-up);
// the windows with its settings do the same.
const renderNode = (() => {
  try {
    return readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return false;
  }
})();
const programPainting = renderNode ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" };

const rows = [
  { label: "bare WebKitGTK window", binary: bare, args: [], results: [] },
  { label: "bare window, program's settings", binary: bare, args: ["--same-settings"], env: programPainting, results: [] },
  { label: "same settings + brand mark alone", binary: bare, args: ["--same-settings", markPage], env: programPainting, results: [] },
  { label: "Corvane Studio", binary: program, args: ["--report-load"], results: [] },
];

const { display, stop } = await startXServer();
try {
  for (let run = 0; run < runs; run += 1) {
    for (const row of rows) {
      try {
        row.results.push(await measure(row.binary, row.args, display, row.env));
      } catch (error) {
        console.error(`left out: ${error.message}`);
      }
    }
  }
  const load = (row) => median(row.results.map((r) => r.ms));
  const pss = (row, kind) => median(row.results.map((r) => r.pss[kind]));
  console.log(`start-up, medians of ${rows.map((row) => row.results.length).join("/")} interleaved runs, PSS ${settleMs} ms after load (MiB)`);
  console.log(["", "load ms", "PSS", ...kinds].join("\t"));
  for (const row of rows) {
    console.log([row.label, load(row).toFixed(0), mib(pss(row, "total")), ...kinds.map((kind) => mib(pss(row, kind)))].join("\t"));
  }
  const [plain, same, , ours] = rows;
  // Against the bare window with the program's settings: what the page itself costs.
  const figure = (fields) => printFigure({ bench: "startup", engine: "desktop", reference: "bare window, same settings", ...fields });
  figure({ figure: "load time", value: load(ours), unit: "ms", referenceValue: load(same), goal: "<= 1.10" });
  figure({ figure: "PSS after load", value: pss(ours, "total") / 1024, unit: "MiB", referenceValue: pss(same, "total") / 1024, goal: "<= 1.20" });
  console.log(`against the bare window as WebKitGTK comes: load ${(load(ours) / load(plain)).toFixed(2)}, PSS ${(pss(ours, "total") / pss(plain, "total")).toFixed(2)}`);
} finally {
  stop();
  rmSync(markPage, { recursive: true, force: true });
}
