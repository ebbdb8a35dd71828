// Where the builds put what the desktop tests and benchmarks run.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const buildDir = (name, fallback) => process.env[name] ?? join(REPO, fallback);

// The WebDriver test build and the shipped build of the same sources.
export const AUTOMATION_BINARY = join(buildDir("CORVANE_AUTOMATION_BUILD", "build-automation"), "src", "corvane-studio");
export const SHIPPED_BINARY = join(buildDir("CORVANE_BUILD", "build"), "src", "corvane-studio");
export const CLOSE_WINDOW = join(buildDir("CORVANE_BUILD", "build"), "tests", "desktop", "corvane-close-window");
export const DEVICE_SIM = join(buildDir("CORVANE_BUILD", "build"), "tools", "device-sim", "corvane-device-sim");

// The interface build that the test build embeds.
export const AUTOMATION_DIST = join(dirname(dirname(AUTOMATION_BINARY)), "frontend", "dist");

/** The hash source the page's policy must carry for the test build's script module. */
export function moduleHashSource() {
  const assets = join(AUTOMATION_DIST, "assets");
  const module = readdirSync(assets).find((name) => name.endsWith(".js"));
  if (!module) throw new Error("no built script module");
  const digest = createHash("sha256").update(readFileSync(join(assets, module))).digest("base64");
  return `'sha256-${digest}'`;
}
