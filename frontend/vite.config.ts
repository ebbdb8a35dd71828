import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import settings from "../config/settings.json" with { type: "json" };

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
  plugins: [pagePolicyPlugin],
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
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
  },
});
