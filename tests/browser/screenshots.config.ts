// Saves pictures of the page for a visual review: run on demand with
//   tools/run-isolated npx playwright test -c browser/screenshots.config.ts
import baseConfig from "./playwright.config";
import { defineConfig } from "@playwright/test";

export default defineConfig({ ...baseConfig, testMatch: "*.shots.ts", fullyParallel: false, workers: 1 });
