// A module of the interface's own sources, bundled into one script that the real page runs
// through WebDriver, so a test can call what the page calls (hostFetch, say) in the real engine.

import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { REPO } from "./paths.mjs";

interface Bundler {
  rolldown(options: { input: string; logLevel: string }): Promise<{
    generate(options: { format: string; name: string }): Promise<{ output: { code: string }[] }>;
  }>;
}

// The script defines `window[name]` with the module's exports.
export async function pageModuleScript(source: string, name: string): Promise<string> {
  const bundler = (await import(
    pathToFileURL(join(REPO, "frontend", "node_modules", "rolldown", "dist", "index.mjs")).href
  )) as Bundler;
  const bundle = await bundler.rolldown({ input: join(REPO, "frontend", "src", source), logLevel: "silent" });
  const { output } = await bundle.generate({ format: "iife", name });
  return `${output[0]!.code}\nwindow[${JSON.stringify(name)}] = ${name};`;
}
