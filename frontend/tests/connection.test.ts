// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { connectionCandidates } from "../src/device/connection";
import { playConnectionAnimation, startConnectionHeartbeat, stopConnectionAnimation } from "../src/device/connection-emblem";
import { renderDeviceCard, setConnectionStatus, storagePercent } from "../src/device/device-status";
import { DEVICE_HOST } from "../src/address-policy/address-policy";
import { state, type DeviceRecord } from "../src/project/app-state";
import { loadPage } from "./page-fixture";

const HOST = `http://${DEVICE_HOST}`;

describe("the candidate addresses", () => {
  test.each([
    ["the access-point address with a trailing slash and no scheme", "192.168.4.1/", ["http://192.168.4.1", HOST]],
    ["the default device address", HOST, [HOST, "http://192.168.4.1"]],
    ["the access-point address", "http://192.168.4.1", ["http://192.168.4.1", HOST]],
    ["any other address", " 10.0.0.7// ", ["http://10.0.0.7", HOST, "http://192.168.4.1"]],
    ["an empty field", "", ["http://", HOST, "http://192.168.4.1"]],
    ["the device host in capitals, compared exactly", "HTTP://CORVANE.LOCAL", ["HTTP://CORVANE.LOCAL", HOST, "http://192.168.4.1"]],
  ])("%s", (_, field, candidates) => {
    expect(connectionCandidates(field)).toEqual(candidates);
  });
});

const button = (id: string) => document.getElementById(id) as HTMLButtonElement;
const text = (id: string) => document.getElementById(id)!.textContent;
const DEVICE_BUTTONS = ["identify", "load-corvane", "backup", "reboot", "deploy", "open-production-tools", "open-ip"];
const enabledButtons = () => DEVICE_BUTTONS.filter((id) => !button(id).disabled);

describe("the device card", () => {
  beforeEach(loadPage);

  test("without a device: disconnected, nothing enabled", () => {
    state.device = { deviceId: "A", mode: "setup", storage: { used: 1, total: 2 } };
    renderDeviceCard();
    state.device = null;
    renderDeviceCard();
    expect(document.getElementById("device-emblem")!.className).toBe("device-emblem disconnected");
    expect(text("device-name")).toBe("No Corvane connected");
    expect(text("device-detail")).toBe("Connect by Wi-Fi or Node mode");
    expect(document.getElementById("locked-help")!.hidden).toBe(true);
    expect(text("storage-text")).toBe("Not connected");
    expect(document.getElementById("storage-meter")!.style.width).toBe("0%");
    expect(enabledButtons()).toEqual([]);
  });

  test.each<[string, DeviceRecord, string, string, string, boolean, string[]]>([
    [
      "setup mode",
      { deviceId: "CORVANE-3F2A", deviceFamily: "Corvane-T Pro", firmwareVersion: "5.2.2", mode: "setup", ip: "192.168.4.1" },
      "connected",
      "CORVANE-3F2A",
      "Corvane-T Pro · Firmware 5.2.2",
      true,
      DEVICE_BUTTONS,
    ],
    [
      "locked with an ip",
      { deviceId: "X", mode: "normal", ip: "10.0.0.9" },
      "locked",
      "X",
      "Corvane · Firmware unknown",
      false,
      ["identify", "open-ip"],
    ],
    ["locked without an ip or mode", { deviceId: "" }, "locked", "Corvane", "Corvane · Firmware unknown", false, ["identify"]],
  ])("%s", (_, device, emblem, name, detail, helpHidden, enabled) => {
    state.device = device;
    renderDeviceCard();
    expect(document.getElementById("device-emblem")!.className).toBe(`device-emblem ${emblem}`);
    expect(text("device-name")).toBe(name);
    expect(text("device-detail")).toBe(detail);
    expect(document.getElementById("locked-help")!.hidden).toBe(helpHidden);
    expect(enabledButtons()).toEqual(enabled);
  });

  test.each([
    ["192.168.4.1", "192.168.4.1", "Open 192.168.4.1 in your browser"],
    [undefined, "Device IP", "Open the Corvane IP address in your browser"],
  ])("the open-IP button for ip %j", (ip, label, hint) => {
    state.device = ip === undefined ? { mode: "setup" } : { mode: "setup", ip };
    renderDeviceCard();
    expect(text("open-ip-label")).toBe(label);
    expect(button("open-ip").getAttribute("aria-label")).toBe(hint);
    expect(button("open-ip").title).toBe(hint);
  });

  test.each([
    [{ used: 0, total: 0 }, "0 KB / 0 KB", "0%"],
    [{ used: 524288, total: 1572864 }, "512 KB / 1536 KB", "33%"],
    [{ used: 900, total: 1000 }, "900 B / 1000 B", "90%"],
    [{ used: 3000, total: 1000 }, "2.9 KB / 1000 B", "100%"],
    [{ used: "5", total: 10 }, "0 KB / 10 B", "0%"],
  ])("storage %j reads %j with a %s meter", (storage, line, width) => {
    state.device = { mode: "setup", storage: storage as DeviceRecord["storage"] };
    renderDeviceCard();
    expect(text("storage-text")).toBe(line);
    expect(document.getElementById("storage-meter")!.style.width).toBe(width);
  });

  test("a record without storage leaves the storage line as it stood", () => {
    state.device = { mode: "setup", storage: { used: 2048, total: 4096 } };
    renderDeviceCard();
    state.device = { mode: "setup" };
    renderDeviceCard();
    expect(text("storage-text")).toBe("2.0 KB / 4.0 KB");
    expect(document.getElementById("storage-meter")!.style.width).toBe("50%");
  });

  test.each([
    [1, Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 10, 0],
    [1, 3, 33],
    [2, 3, 67],
  ])("storagePercent(%d, %d) = %d", (used, total, percent) => {
    expect(storagePercent(used, total)).toBe(percent);
  });

  test("the status line takes the text and the kind, idle unless given", () => {
    setConnectionStatus("Looking for Corvane…", "working");
    expect(document.getElementById("connection-status")!.className).toBe("connection-status working");
    setConnectionStatus("Rebooting");
    expect(document.getElementById("connection-status")!.className).toBe("connection-status idle");
    expect(text("connection-status")).toBe("Rebooting");
  });
});

describe("the emblem", () => {
  let reducedMotion: boolean;
  const image = () => (document.getElementById("device-emblem-image") as HTMLImageElement).getAttribute("src");

  beforeEach(() => {
    loadPage();
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    reducedMotion = false;
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query: string) => ({ matches: reducedMotion && query === "(prefers-reduced-motion: reduce)" }) as MediaQueryList,
    );
  });

  afterEach(() => {
    stopConnectionAnimation();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  test("plays from the first frame, then shows the still image after the plays and the margin", () => {
    playConnectionAnimation(2);
    expect(image()).toBe("/brand/connection-unicorn.gif?play=1700000000000");
    vi.advanceTimersByTime(2 * 1800 + 59);
    expect(image()).toContain("connection-unicorn.gif");
    vi.advanceTimersByTime(1);
    expect(image()).toBe("/brand/connection-unicorn-static.png");
    expect(state.connectionAnimationTimer).toBeNull();
  });

  test("with reduced motion it never plays", () => {
    reducedMotion = true;
    state.device = { mode: "setup" };
    startConnectionHeartbeat();
    vi.advanceTimersByTime(30_000);
    expect(image()).toBe("/brand/connection-unicorn-static.png");
  });

  test("the heartbeat plays twice, then once every ten seconds while a device is connected", () => {
    state.device = { mode: "setup" };
    startConnectionHeartbeat();
    vi.advanceTimersByTime(3660);
    expect(image()).toBe("/brand/connection-unicorn-static.png");
    vi.advanceTimersByTime(10_000 - 3660);
    expect(image()).toMatch(/\.gif\?play=/);
    vi.advanceTimersByTime(1860);
    state.device = null;
    vi.advanceTimersByTime(10_000);
    expect(image()).toBe("/brand/connection-unicorn-static.png");
    expect(state.connectionHeartbeatTimer).not.toBeNull();
    stopConnectionAnimation();
    expect(state.connectionHeartbeatTimer).toBeNull();
  });
});
