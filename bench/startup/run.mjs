#!/usr/bin/env node
// Start-up benchmark: time from exec to the page's load event, and the PSS of all the program's
// processes after it, as ratios against a bare WebKitGTK window loading an empty page, measured
// in the same run. Needs the test build (it reports the load) and Xvfb; run it inside the
// namespace: tools/run-isolated node bench/startup/run.mjs
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startXServer } from "../../tests/desktop/x-server.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const program = join(process.env.CORVANE_AUTOMATION_BUILD ?? join(repo, "build-automation"), "src", "corvane-studio");
const bare = join(process.env.CORVANE_BUILD ?? join(repo, "build"), "bench", "startup", "corvane-bench-bare-window");
const runs = Number(process.env.RUNS ?? 7);

function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const found = [root];
  for (let i = 0; i < found.length; i += 1) {
    for (const [pid, parent] of parents) if (parent === found[i]) found.push(pid);
  }
  return found;
}

function pssKiB(root) {
  let total = 0;
  for (const pid of descendants(root)) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m);
      if (line) total += Number(line[1]);
    } catch {}
  }
  return total;
}

async function measure(binary, args, display) {
  const home = mkdtempSync(join(tmpdir(), "corvane-bench-"));
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: home };
  const start = process.hrtime.bigint();
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "ignore"] });
  await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => chunk.toString().includes("page-loaded") && resolve());
    child.on("exit", (code) => reject(new Error(`${binary} ended with ${code}`)));
  });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  await new Promise((resolve) => setTimeout(resolve, 1500));  // let the processes settle
  const pss = pssKiB(child.pid);
  child.removeAllListeners("exit");
  const ended = new Promise((resolve) => child.on("exit", resolve));
  child.kill();
  await ended;
  return { ms, pss };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { display, stop } = await startXServer();
try {
  const ours = [];
  const baseline = [];
  for (let run = 0; run < runs; run += 1) {
    baseline.push(await measure(bare, [], display));
    ours.push(await measure(program, ["--report-load"], display));
  }
  const report = (label, list) =>
    `${label}: load ${median(list.map((r) => r.ms)).toFixed(0)} ms, PSS ${(median(list.map((r) => r.pss)) / 1024).toFixed(0)} MiB`;
  console.log(report("bare WebKitGTK window", baseline));
  console.log(report("Corvane Studio", ours));
  console.log(`ratio load time: ${(median(ours.map((r) => r.ms)) / median(baseline.map((r) => r.ms))).toFixed(2)}`);
  console.log(`ratio PSS: ${(median(ours.map((r) => r.pss)) / median(baseline.map((r) => r.pss))).toFixed(2)}`);
} finally {
  stop();
}
