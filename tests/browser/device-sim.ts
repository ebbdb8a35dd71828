// Browser tests against the device simulator: a fresh simulated Corvane for each test, on
// addresses of the test's worker, so parallel workers never reach each other's devices.
//
//   import { expect, test } from "./device-sim";
//   test("…", async ({ page, deviceSim }) => {
//     await deviceSim.setDevice({ mode: "locked" });
//     await openStudio(page);                       // the silent connect finds deviceSim
//   });
//
// Fixtures
//   deviceSim       the device the page reaches as http://corvane.local (started for each test
//                   that names it; its state, faults and log are the test's own)
//   accessPointSim  a second device, reached as http://192.168.4.1; started only when named
//   deviceSimArgs   extra simulator arguments for both, e.g. test.use({ deviceSimArgs: ["--reboot-ms", "400"] })
// A DeviceSim handle (also what startSimulator gives, for desktop tests)
//   url             the address the page uses for it
//   control(path, body?, method?)   the control interface (tools/device-sim/README.md): JSON in
//                   and out, POST when a body is given, else GET; a 4xx answer fails
//   setDevice(fields) · addFault(fault) · clearFaults() · seed(cvn) · log() · state()
//
// Each worker's Chromium maps corvane.local to 10.77.0.<n> and the literal 192.168.4.1 to
// 10.77.1.<n> (n: the worker's parallel index + 1) and lets no other name resolve. The worker
// puts those two addresses on lo, and only after it has checked that it runs inside the network
// namespace of tools/run-isolated (not the machine's, nothing but loopback in it): anywhere else
// it refuses to run.

import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test as base, type LaunchOptions } from "@playwright/test";
import { CHROMIUM_PATH, CHROMIUM_QUIET_ARGS, hostResolverRules } from "./chromium.mjs";
import { DEVICE_SIM } from "../desktop/paths.mjs";

export { expect } from "@playwright/test";

export interface SimFault {
  path: string;
  kind:
    | "delay-head"
    | "delay-body"
    | "slow-body"
    | "endless-body"
    | "status"
    | "reset-before-head"
    | "reset-before-body"
    | "reset-mid-body"
    | "hang";
  method?: string;
  ms?: number;
  status?: number;
  body?: string;
  contentType?: string;
  times?: number;
  apply?: boolean;
}

export interface SimLogEntry {
  seq: number;
  method: string;
  path: string;
  query: string;
  status: number;
  [key: string]: unknown;
}

export class DeviceSim {
  constructor(
    readonly url: string,
    private readonly process: ChildProcess,
    private readonly controlUrl: string,
    private readonly stateDir: string,
  ) {}

  async control<T = unknown>(path: string, body?: unknown, method = body === undefined ? "GET" : "POST"): Promise<T> {
    const response = await fetch(`${this.controlUrl}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`simulator control ${method} ${path}: ${response.status} ${text}`);
    return JSON.parse(text) as T;
  }

  setDevice(fields: Record<string, unknown>): Promise<unknown> {
    return this.control("/device", fields);
  }

  addFault(fault: SimFault): Promise<{ id: number }> {
    return this.control("/faults", fault);
  }

  clearFaults(): Promise<unknown> {
    return this.control("/faults", undefined, "DELETE");
  }

  // A CVN-shaped card: `config` and `files` (device path -> base64).
  seed(card: { config: unknown; files?: Record<string, string> }): Promise<unknown> {
    return this.control("/seed", { files: {}, ...card });
  }

  log(): Promise<SimLogEntry[]> {
    return this.control<SimLogEntry[]>("/log");
  }

  // Whether the device holds a request for `path` on a fault: logged, not yet answered.
  async holds(path: string): Promise<boolean> {
    return (await this.log()).some((entry) => entry.path === path && entry.fault !== undefined && entry.status === undefined);
  }

  state(): Promise<Record<string, unknown>> {
    return this.control("/state");
  }

  // Ends the simulator as a power cut would, keeping its state folder for a restart on it.
  async kill(): Promise<string> {
    const exited = new Promise((resolve) => this.process.once("exit", resolve));
    this.process.kill("SIGKILL");
    await exited;
    return this.stateDir;
  }

  async stop(): Promise<void> {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      const exited = new Promise((resolve) => this.process.once("exit", resolve));
      this.process.kill("SIGTERM");
      const killer = setTimeout(() => this.process.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(killer);
    }
    rmSync(this.stateDir, { recursive: true, force: true });
  }
}

// Starts a simulator listening on `listen` (HOST:PORT) with its control interface on a free
// loopback port; `url` is the address the program under test uses for it. A `stateDir` that a
// killed simulator left starts the device again on what it had stored.
export async function startSimulator(
  listen: string,
  url: string,
  args: readonly string[] = [],
  stateDir = mkdtempSync(join(tmpdir(), "corvane-sim-")),
): Promise<DeviceSim> {
  const child = spawn(DEVICE_SIM, ["--listen", listen, "--control", "127.0.0.1:0", "--state", stateDir, ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const controlUrl = await new Promise<string>((resolve, reject) => {
    let text = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      const control = /control (http:\/\/\S+)/.exec(text);
      if (control && text.includes("ready")) resolve(control[1]!);
    });
    child.once("exit", (code) => reject(new Error(`device simulator on ${listen} ended with ${code}`)));
    child.once("error", reject);
  });
  return new DeviceSim(url, child, controlUrl, stateDir);
}

function interfaceNames(): string[] {
  return execFileSync("ip", ["-o", "link", "show"], { encoding: "utf8" })
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => line.split(":")[1]!.trim().split("@")[0]!);
}

function readLink(path: string): string {
  try {
    return readlinkSync(path);
  } catch {
    return "";
  }
}

// Fail closed: addresses go on lo only in a namespace of our own that holds nothing but
// loopback (and the veth pair that tools/run-isolated --online keeps inside it).
export function assertIsolated(): void {
  const ownNamespace = readLink("/proc/self/ns/net");
  const foreign = interfaceNames().filter((name) => name !== "lo" && !/^cvn[01]$/.test(name));
  if (ownNamespace === "" || ownNamespace === readLink("/proc/1/ns/net") || foreign.length > 0) {
    throw new Error("device-sim: not inside tools/run-isolated's network namespace; refusing to add addresses");
  }
}

function addLoopbackAddress(address: string): void {
  const present = execFileSync("ip", ["-o", "addr", "show", "dev", "lo"], { encoding: "utf8" });
  if (!present.includes(` ${address}/32 `)) execFileSync("ip", ["addr", "add", `${address}/32`, "dev", "lo"]);
}

interface WorkerAddresses {
  device: string;
  accessPoint: string;
}

interface SimWorkerFixtures {
  deviceSimAddresses: WorkerAddresses;
}

interface SimTestFixtures {
  deviceSimArgs: string[];
  deviceSim: DeviceSim;
  accessPointSim: DeviceSim;
}

export const test = base.extend<SimTestFixtures, SimWorkerFixtures>({
  deviceSimAddresses: [
    async ({}, use, workerInfo) => {
      assertIsolated();
      const n = workerInfo.parallelIndex + 1;
      const addresses = { device: `10.77.0.${n}`, accessPoint: `10.77.1.${n}` };
      addLoopbackAddress(addresses.device);
      addLoopbackAddress(addresses.accessPoint);
      await use(addresses);
    },
    { scope: "worker" },
  ],
  launchOptions: [
    async ({ deviceSimAddresses }, use) => {
      const rules = hostResolverRules({
        "corvane.local": deviceSimAddresses.device,
        "192.168.4.1": deviceSimAddresses.accessPoint,
      });
      const options: LaunchOptions = {
        executablePath: CHROMIUM_PATH,
        args: [...CHROMIUM_QUIET_ARGS, `--host-resolver-rules=${rules}`],
      };
      await use(options);
    },
    { scope: "worker" },
  ],
  deviceSimArgs: [[], { option: true }],
  deviceSim: async ({ deviceSimAddresses, deviceSimArgs }, use) => {
    const sim = await startSimulator(`${deviceSimAddresses.device}:80`, "http://corvane.local", deviceSimArgs);
    await use(sim);
    await sim.stop();
  },
  accessPointSim: async ({ deviceSimAddresses, deviceSimArgs }, use) => {
    const sim = await startSimulator(`${deviceSimAddresses.accessPoint}:80`, "http://192.168.4.1", deviceSimArgs);
    await use(sim);
    await sim.stop();
  },
});
