// What the page benchmarks share: the isolation check, a private build of the page and a
// loopback server for it.

import { execFileSync } from "node:child_process";
import { createReadStream, mkdtempSync } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { networkInterfaces, tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(fileURLToPath(import.meta.url), "..", "..");
export const { chromium } = createRequire(join(root, "tests", "package.json"))("playwright-core");

// Fail closed: the page probes the device addresses, which must not leave this machine.
export function requireIsolation() {
  const others = Object.keys(networkInterfaces()).filter((name) => name !== "lo");
  if (others.length > 0) {
    console.error(`bench: network interfaces besides lo (${others.join(", ")}); run it through tools/run-isolated`);
    process.exit(97);
  }
}

// A private build, so a build running elsewhere in the working tree is left alone.
export function buildPage() {
  const outDir = mkdtempSync(join(tmpdir(), "corvane-bench-"));
  execFileSync("npx", ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: join(root, "frontend"),
    stdio: "inherit",
  });
  return outDir;
}

const MIME_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".gif": "image/gif",
};

// "/blank" gives the origin a page without the app, so storage can be seeded before the app starts.
export function serve(dir) {
  const server = createServer(async (request, response) => {
    const pathname = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    if (pathname === "/blank") {
      response.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>blank</title>");
      return;
    }
    const path = join(dir, normalize(pathname === "/" ? "/index.html" : pathname));
    const found = path.startsWith(dir + sep) ? await stat(path).catch(() => null) : null;
    if (!found?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": MIME_TYPES[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
