import { spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect } from "@playwright/test";
import type { SimLogEntry } from "../browser/device-sim";
import { DEVICE_SIM } from "./paths.mjs";

// The device simulator on the device's access-point address; only ever inside the namespace.
export async function startDeviceSim(): Promise<ChildProcess> {
  const state = mkdtempSync(join(tmpdir(), "corvane-sim-"));
  const sim = spawn(DEVICE_SIM, ["--listen", "192.168.4.1:80", "--state", state], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((resolve, reject) => {
    let text = "";
    sim.stdout!.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("device http://")) resolve();
    });
    sim.on("exit", (code) => reject(new Error(`device simulator ended with ${code}`)));
  });
  return sim;
}

const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

// The live card as the device at `url` serves it: path -> SHA-256 of the bytes.
export async function liveCard(url: string): Promise<Record<string, string>> {
  const list = (await (await fetch(`${url}/api/v1/files`)).json()) as { path: string }[];
  const card: Record<string, string> = {};
  for (const { path } of list) {
    card[path] = sha256(Buffer.from(await (await fetch(`${url}/api/v1/file?path=${encodeURIComponent(path)}`)).arrayBuffer()));
  }
  return card;
}

// A CVN files map (path -> base64) in the same form: path -> SHA-256 of the bytes.
export function fileDigests(files: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(files).map(([path, base64]) => [path, sha256(Buffer.from(base64, "base64"))]));
}

// The simulator's request log as lines: method, path and, for a multipart upload, its file names.
export function requestLines(log: SimLogEntry[]): string[] {
  return log.map((entry) => {
    const parts = entry.parts as { filename: string }[] | undefined;
    return `${entry.method} ${entry.path}${parts ? ` ${parts.map((part) => part.filename).join(",")}` : ""}`;
  });
}

// Every request came through the host's HTTP client, which sends no Origin as the web view's
// fetch would.
export function expectFromHostClient(log: SimLogEntry[]): void {
  for (const entry of log) expect(entry.headers as string[]).not.toContainEqual(expect.stringMatching(/^origin$/i));
}
