// Connecting in host mode: every device request goes through the host's HTTP client and its
// allow-list, against the simulator on the device's addresses inside the namespace.

import { createSocket, type Socket } from "node:dgram";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { assertIsolated, startSimulator, type DeviceSim } from "../browser/device-sim";
import { expectFromHostClient } from "./device-sim";
import { HEADLINE, expectText as expectStudioText, text as studioText, value } from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

const LOGO = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";

let session: DesktopSession | undefined;
let sims: DeviceSim[] = [];

async function sim(listen: string, deviceId: string): Promise<DeviceSim> {
  const started = await startSimulator(listen, `http://${listen}`);
  sims.push(started);
  await started.setDevice({ deviceId });
  return started;
}

const text = (selector: string) => studioText(session!, selector);
const expectText = (selector: string, expected: string, timeout = scaled(20_000)) =>
  expectStudioText(session!, selector, expected, timeout);

async function connectTo(address: string): Promise<void> {
  await session!.run(`document.querySelector("#device-address").value = arguments[0];`, address);
  await session!.click("#connect");
}

const deviceProbes = async (device: DeviceSim) => (await device.log()).filter((e) => e.path === "/api/v1/device");

test.afterEach(async () => {
  await session?.close();
  session = undefined;
  await Promise.all(sims.map((s) => s.stop()));
  sims = [];
});

test("the silent connect reaches the device through the host's HTTP client and loads its card", async () => {
  const device = await sim("192.168.4.1:80", "CORVANE-HOST");
  await device.seed({
    config: { global: {}, profiles: [{ title: "Desk card", logoPath: "/logo0.png" }] },
    files: { "/logo0.png": LOGO },
  });
  session = await DesktopSession.start(freshHome());
  await expectText("#connection-status", "Connected · setup mode");
  await expectText("#device-name", "CORVANE-HOST");
  await expect.poll(() => value(session!, HEADLINE), { timeout: scaled(20_000) }).toBe("Desk card");
  const log = await device.log();
  expect(log.map((entry) => entry.path)).toEqual(
    expect.arrayContaining(["/api/v1/device", "/api/v1/config", "/api/v1/file"]),
  );
  expectFromHostClient(log);
  expect(await session.run(`return document.querySelector("#device-address").value`)).toBe("http://corvane.local");
});

test("an address the guard admits and the allow-list refuses moves on to the next candidate", async () => {
  const onPort8080 = await sim("192.168.4.1:8080", "ON-8080");
  await sim("192.168.4.1:80", "ON-80");
  session = await DesktopSession.start(freshHome());
  await expectText("#device-name", "ON-80");
  await connectTo("corvane.local:8080");
  await expect.poll(async () => (await deviceProbes(sims[1]!)).length, { timeout: scaled(20_000) }).toBe(2);
  await expectText("#connection-status", "Connected · setup mode");
  expect(await session.run(`return document.querySelector("#device-address").value`)).toBe("http://corvane.local");
  expect(await onPort8080.log()).toEqual([]);

  const refused = (await session.runAsync(`
    const done = arguments[arguments.length - 1];
    window.__CORVANE_BRIDGE__.invoke("http_request", { method: "GET", url: arguments[0], headers: [] })
      .then(() => done("admitted"), (error) => done(error.message));
  `, "http://corvane.local:8080/api/v1/device")) as string;
  expect(refused).toBe("url not allowed on the configured scope: http://corvane.local:8080/api/v1/device");
});

test("a probe slower than its time-out fails as a time-out in host mode too", async () => {
  const device = await sim("192.168.4.1:80", "CORVANE-SLOW");
  session = await DesktopSession.start(freshHome());
  await expectText("#device-name", "CORVANE-SLOW");
  await device.addFault({ path: "/api/v1/device", kind: "delay-head", ms: 7000 });
  await connectTo("http://192.168.4.1");
  await expectText("#connection-status", "Corvane not found", scaled(20_000));
  expect(await text("#toast-stack")).toBe(
    "Could not connectConnection timed out. Join the Corvane Wi-Fi or check its Node-mode network.",
  );
  expect(await text("#device-name")).toBe("No Corvane connected");
});

// Stretched for a busy machine, and still well inside the lookup's 150 s.
const BEFORE_LOOKUP_ENDS = Math.min(scaled(30_000), 120_000);

test.describe("a device host name whose lookup never answers", () => {
  let nameServer: Socket;
  let queries = 0;

  // The device host is unknown to the hosts file and the one name server stays silent: the lookup
  // ends only after five tries of 30 s, far later than any bound below, however stretched.
  test.beforeEach(async () => {
    // The mounts below must never land on the machine's own files.
    assertIsolated();
    const folder = mkdtempSync(join(tmpdir(), "corvane-dns-"));
    writeFileSync(join(folder, "hosts"), "127.0.0.1 localhost\n::1 localhost\n");
    writeFileSync(join(folder, "resolv.conf"), "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    nameServer = createSocket("udp4");
    nameServer.on("message", () => (queries += 1));
    await new Promise<void>((resolve) => nameServer.bind(53, "127.0.0.1", resolve));
    execFileSync("mount", ["--bind", join(folder, "hosts"), "/etc/hosts"]);
    execFileSync("mount", ["--bind", join(folder, "resolv.conf"), "/etc/resolv.conf"]);
  });

  test.afterEach(() => {
    execFileSync("umount", ["/etc/resolv.conf"]);
    execFileSync("umount", ["/etc/hosts"]);
    nameServer.close();
  });

  test("the connect moves on after the probe's time-out, and no later request waits behind the lookup", async () => {
    const device = await sim("192.168.4.1:80", "CORVANE-AP");
    session = await DesktopSession.start(freshHome());
    const started = Date.now();
    // Well before the silent name server would let the abandoned lookup end.
    await expectText("#device-name", "CORVANE-AP", BEFORE_LOOKUP_ENDS);
    expect(Date.now() - started).toBeLessThan(BEFORE_LOOKUP_ENDS);
    expect(queries).toBeGreaterThan(0);
    expect(await session.run(`return document.querySelector("#device-address").value`)).toBe("http://192.168.4.1");
    await expectText("#connection-status", "Connected · setup mode");

    // A new run to the address that answers is not held up by the lookup still under way.
    const before = (await deviceProbes(device)).length;
    const again = Date.now();
    await connectTo("http://192.168.4.1");
    await expect.poll(async () => (await deviceProbes(device)).length, { timeout: scaled(15_000) }).toBe(before + 1);
    await expectText("#connection-status", "Connected · setup mode", scaled(15_000));
    expect(Date.now() - again).toBeLessThan(scaled(15_000));
  });
});
