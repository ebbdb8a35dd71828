#!/usr/bin/env node
// Runs every benchmark one after the other and prints one table of their ratios (each measured
// against its reference in the same run), after each benchmark's own output. Never fails on a
// figure. Needs the test build (CORVANE_AUTOMATION_BUILD) for start-up and the bridge, a build
// (CORVANE_BUILD) for the simulator and the bare window, and the namespace:
//   tools/run-isolated node bench/run-all.mjs [name ...]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const benches = [
  ["startup", "start-up and memory against a bare WebKitGTK window"],
  ["bridge", "bridge round trip; 2 MiB upload against curl"],
  ["preview", "keystroke-to-preview against a bare srcdoc assignment"],
  ["media", "image preparation against ImageMagick"],
  ["cardfile", "CVN import against JSON.parse"],
  ["deploy", "repeated deploy against \"/config.json\"; first deploy against curl"],
];
const chosen = process.argv.length > 2 ? benches.filter(([name]) => process.argv.includes(name)) : benches;
// The lines that carry a bench's verdict: its ratios and the round trip.
const figure = /ratio|round trip/;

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

const table = [];
for (const [name, what] of chosen) {
  console.log(`\n== ${name}: ${what}`);
  const { out, code } = await run(name);
  const lines = out.split("\n").filter((line) => figure.test(line) && !line.startsWith(" "));
  if (code !== 0) lines.push(`(ended with status ${code})`);
  for (const line of lines) table.push([name, line.trim()]);
}
const width = Math.max(...table.map(([name]) => name.length));
console.log(`\n== all benchmarks (load average at the end: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")})`);
for (const [name, line] of table) console.log(`${name.padEnd(width)}  ${line}`);
