import { tmpdir } from "node:os";
import { join } from "node:path";
import { defineConfig } from "@playwright/test";
import { EVENT_TIMEOUT, scaled } from "../time-scale.mjs";

// The real program under Xvfb, driven through WebKitWebDriver; run inside tools/run-isolated.
export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  globalSetup: "./x-server.ts",
  outputDir: join(tmpdir(), "corvane-desktop-results"),
  workers: 1,
  timeout: scaled(90_000),
  expect: { timeout: EVENT_TIMEOUT },
  reporter: "list",
});
