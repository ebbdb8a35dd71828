import { tmpdir } from "node:os";
import { join } from "node:path";
import { defineConfig } from "@playwright/test";
import { PAGE_URL } from "./page-address";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "./chromium.mjs";
import { EVENT_TIMEOUT, scaled } from "../time-scale.mjs";

export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  globalSetup: "./global-setup.ts",
  // One folder per run (the workers inherit the run's id): runs beside each other on this machine
  // would otherwise empty each other's.
  outputDir: join(tmpdir(), `corvane-browser-results-${(process.env.CORVANE_RUN_ID ??= String(process.pid))}`),
  fullyParallel: true,
  reporter: "list",
  timeout: scaled(60_000),
  expect: { timeout: EVENT_TIMEOUT },
  use: {
    actionTimeout: EVENT_TIMEOUT,
    navigationTimeout: EVENT_TIMEOUT,
    browserName: "chromium",
    baseURL: PAGE_URL,
    viewport: { width: 1280, height: 820 },
    launchOptions: { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS },
  },
});
