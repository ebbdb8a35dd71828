import { pbkdf2Sync } from "node:crypto";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import settings from "../config/settings.json" with { type: "json" };
import { scaled } from "../tests/time-scale.mjs";

// The production PIN never travels in the page's script: modules that import
// the settings file get it without the PIN (and without the policy, which the
// page carries in its head), and the page compares against a slow salted hash
// of the PIN.
const { productionPin, contentSecurityPolicy, shellOnlySources, ...pageSettings } = settings;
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

// The page's own policy: the host's directives without the shell's own sources.
const devServer = new URL(settings.devServerUrl);
const policyValues: Record<string, string> = {
  deviceHost: settings.deviceHost,
  accessPointHost: settings.accessPointHost,
  devServerHost: devServer.host,
};
function fillPolicyValue(_: string, name: string): string {
  const value = policyValues[name];
  if (value === undefined) throw new Error(`the page's policy has no value for {${name}}`);
  return value;
}
const pagePolicy = contentSecurityPolicy
  .map((directive) =>
    directive
      .split(" ")
      .filter((source) => !shellOnlySources.includes(source))
      .join(" "),
  )
  .join("; ")
  .replace(/\{(\w+)\}/g, fillPolicyValue);

// The page's head carries its policy and the program's version.
const pageValuesPlugin: Plugin = {
  name: "corvane-page-values",
  transformIndexHtml: (html) =>
    html.replace("%CORVANE_PAGE_CSP%", pagePolicy).replaceAll("%CORVANE_VERSION%", settings.version),
};

// One module, one stylesheet, the brand images at their absolute paths.
export default defineConfig({
  plugins: [pageSettingsPlugin, pageValuesPlugin],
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
    __PRODUCTION_PIN_KEY__: JSON.stringify(productionPinKey),
  },
  server: { host: devServer.hostname, port: Number(devServer.port), strictPort: true },
  // A DOM costs each file that has one a fresh happy-dom: only the files that name it at their
  // top (@vitest-environment happy-dom) get it.
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts"],
    testTimeout: scaled(5_000),
  },
});
