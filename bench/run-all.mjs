#!/usr/bin/env node
// Runs every benchmark one after the other, each printing its own output, then prints one table
// of the FIGURE lines they printed (bench/figure.mjs): each figure in the desktop program and in
// Chromium, its reference, the ratio and the goal, with the load average before and after. Never
// fails on a figure. Needs the test build (CORVANE_AUTOMATION_BUILD) for the desktop rows, a build
// (CORVANE_BUILD) for the simulator and the bare window, and the namespace:
//   tools/run-isolated node bench/run-all.mjs [name ...]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const benches = [
  ["startup", "start-up and memory against a bare WebKitGTK window"],
  ["bridge", "bridge round trip; 32 MiB picked-file read against cat; 2 MiB upload against curl"],
  ["preview", "keystroke-to-preview against a bare srcdoc assignment"],
  ["media", "image preparation against ImageMagick"],
  ["cardfile", "CVN import against JSON.parse"],
  ["deploy", "repeated deploy against \"/config.json\"; first deploy against curl"],
];
const chosen = process.argv.length > 2 ? benches.filter(([name]) => process.argv.includes(name)) : benches;
const PREFIX = "FIGURE ";
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function run(name) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [join(here, name, "run.mjs")], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      process.stdout.write(chunk);
    });
    child.on("exit", (code) => resolve({ out, code }));
  });
}

const figures = [];
const endings = [];
const loadBefore = loadAverage();
for (const [name, what] of chosen) {
  console.log(`\n== ${name}: ${what}`);
  const { out, code } = await run(name);
  for (const line of out.split("\n")) {
    if (!line.startsWith(PREFIX)) continue;
    try {
      figures.push({ ...JSON.parse(line.slice(PREFIX.length)), load: loadAverage().split(" ")[0] });
    } catch {
      endings.push(`${name}: unreadable figure line: ${line}`);
    }
  }
  if (code !== 0) endings.push(`${name}: ended with status ${code}`);
}

const number = (value) => (Math.abs(value) >= 100 ? value.toFixed(0) : value.toFixed(Math.abs(value) >= 10 ? 1 : 2));
const columns = ["bench", "figure", "engine", "value", "reference", "ratio", "goal", "load"];
const rows = figures
  .sort((a, b) => a.bench.localeCompare(b.bench) || a.figure.localeCompare(b.figure) || a.engine.localeCompare(b.engine))
  .map((f) => [
    f.bench,
    f.figure,
    f.engine,
    `${number(f.value)} ${f.unit}`,
    `${f.reference} ${number(f.referenceValue)}`,
    `${number(f.ratio)}`,
    f.goal,
    f.load,
  ]);
const widths = columns.map((title, i) => Math.max(title.length, ...rows.map((row) => row[i].length)));
const format = (row) => row.map((cell, i) => cell.padEnd(widths[i])).join("  ").trimEnd();
console.log(`\n== all benchmarks (load average before: ${loadBefore}; after: ${loadAverage()})`);
console.log(format(columns));
for (const row of rows) console.log(format(row));
for (const ending of endings) console.log(ending);
