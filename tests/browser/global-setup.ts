// Builds the page into a directory of this run (so parallel builds of the
// working tree are left alone) and serves it on loopback for the whole run.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startStaticServer } from "./static-server";
import { PAGE_HOST, PAGE_PORT } from "./page-address";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "frontend");

export default async function globalSetup(): Promise<() => Promise<void>> {
  const outDir = mkdtempSync(join(tmpdir(), "corvane-page-"));
  execFileSync("npx", ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: frontend,
    stdio: "inherit",
  });
  const server = await startStaticServer(outDir, PAGE_HOST, PAGE_PORT);
  // The workers make their media fixtures here, each file once for the whole run.
  const fixtures = mkdtempSync(join(tmpdir(), "corvane-media-"));
  process.env.CORVANE_MEDIA_FIXTURES = fixtures;
  // One fault-campaign seed for every worker of the run, so the one printed replays all of it.
  process.env.CORVANE_FAULT_SEED ??= String(Math.floor(Math.random() * 2 ** 31));
  return async () => {
    await new Promise((resolve) => server.close(resolve));
    rmSync(outDir, { recursive: true, force: true });
    rmSync(fixtures, { recursive: true, force: true });
  };
}
