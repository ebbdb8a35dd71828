import { pbkdf2Sync } from "node:crypto";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import settings from "../config/settings.json" with { type: "json" };
import { scaled } from "../tests/time-scale.mjs";

// The production PIN never travels in the page's script: modules that import
// the settings file get it without the PIN, and the page compares against a
// slow salted hash of it.
const { productionPin, ...pageSettings } = settings;
if (!/^[0-9]{4}$/.test(productionPin)) throw new Error("productionPin must be exactly four digits");
const PIN_SALT = "Corvane Studio production PIN";
const PIN_ITERATIONS = 200_000;
const productionPinKey = {
  salt: PIN_SALT,
  iterations: PIN_ITERATIONS,
  hash: pbkdf2Sync(productionPin, PIN_SALT, PIN_ITERATIONS, 32, "sha256").toString("hex"),
};

const settingsFile = fileURLToPath(new URL("../config/settings.json", import.meta.url));
const pageSettingsPlugin: Plugin = {
  name: "corvane-page-settings",
  enforce: "pre",
  load: (id) => (id.split("?")[0] === settingsFile ? JSON.stringify(pageSettings) : null),
};

// The page's own policy: the host's, without the shell's scheme and IPC endpoint.
const pagePolicy = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  `img-src 'self' data: blob: http://${settings.deviceHost} http://192.168.4.1 http://*.local`,
  "connect-src 'self' https: http: ws://127.0.0.1:5173",
].join("; ");

const pagePolicyPlugin: Plugin = {
  name: "corvane-page-policy",
  transformIndexHtml: (html) => html.replace("%CORVANE_PAGE_CSP%", pagePolicy),
};

// One module, one stylesheet, the brand images at their absolute paths.
export default defineConfig({
  plugins: [pageSettingsPlugin, pagePolicyPlugin],
  base: "/",
  publicDir: "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  define: {
    __DEVICE_HOST__: JSON.stringify(settings.deviceHost),
    __PRODUCTION_PIN_KEY__: JSON.stringify(productionPinKey),
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  // A DOM costs each file that has one a fresh happy-dom: only the files that name it at their
  // top (@vitest-environment happy-dom) get it.
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts"],
    testTimeout: scaled(5_000),
  },
});
