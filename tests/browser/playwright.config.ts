import { tmpdir } from "node:os";
import { join } from "node:path";
import { defineConfig } from "@playwright/test";
import { PAGE_URL } from "./page-address";

// The device's names resolve to the loopback device address; everything else
// fails to resolve, so no test can reach beyond the namespace it runs in.
const HOST_RULES =
  "MAP corvane.local 192.168.4.1 , MAP * ~NOTFOUND , EXCLUDE 127.0.0.1 , EXCLUDE localhost , EXCLUDE 192.168.4.1";

export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  globalSetup: "./global-setup.ts",
  outputDir: join(tmpdir(), "corvane-browser-results"),
  fullyParallel: true,
  reporter: "list",
  use: {
    browserName: "chromium",
    baseURL: PAGE_URL,
    viewport: { width: 1280, height: 820 },
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        `--host-resolver-rules=${HOST_RULES}`,
      ],
    },
  },
});
