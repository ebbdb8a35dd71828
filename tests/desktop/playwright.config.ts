import { tmpdir } from "node:os";
import { join } from "node:path";
import { defineConfig } from "@playwright/test";
import { EVENT_TIMEOUT, scaled } from "../time-scale.mjs";

// The real program under Xvfb, driven through WebKitWebDriver; run inside tools/run-isolated.
export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  globalSetup: "./x-server.ts",
  // One folder per run (the workers inherit the run's id): runs beside each other on this machine
  // would otherwise empty each other's.
  outputDir: join(tmpdir(), `corvane-desktop-results-${(process.env.CORVANE_RUN_ID ??= String(process.pid))}`),
  workers: 1,
  timeout: scaled(90_000),
  expect: { timeout: EVENT_TIMEOUT },
  reporter: "list",
});
