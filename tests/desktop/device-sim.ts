import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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
