// @vitest-environment happy-dom
// Background failures while keeping the project: only console warnings, and nothing changes.
// The host's exchange is a scripted bridge that answers by URL.

import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fetchReferencedMedia, keepDeviceSettings } from "../src/device/device-card-load";
import { state } from "../src/project/app-state";
import { loadPage } from "./page-fixture";

type Answer = { status: number; body: string; type?: string };

function scriptedDevice(answers: Record<string, Answer>): void {
  const bodies = new Map<number, Uint8Array[]>();
  let next = 1;
  const pending = new Map<number, Answer>();
  globalThis.__CORVANE_BRIDGE__ = {
    tell: () => undefined,
    invoke: async (command: string, payload: unknown, values?: Record<string, string>) => {
      if (command === "http_request") {
        const record = (values ? JSON.parse(values.request!) : payload) as { url: string };
        const url = new URL(record.url);
        const answer = answers[url.searchParams.get("path") ?? url.pathname] ?? { status: 404, body: "" };
        pending.set(next, answer);
        return next++;
      }
      const { rid } = payload as { rid: number };
      if (command === "http_send") {
        const answer = pending.get(rid)!;
        bodies.set(rid, [Uint8Array.of(...new TextEncoder().encode(answer.body), 0), Uint8Array.of(1)]);
        const headers: [string, string][] = answer.type ? [["content-type", answer.type]] : [];
        return { status: answer.status, statusText: "", url: "", headers, rid };
      }
      if (command === "http_read_body") return bodies.get(rid)!.shift();
      return null;
    },
  };
}

let warnings: unknown[][];

beforeEach(() => {
  loadPage();
  state.baseUrl = "http://192.168.4.1";
  state.device = { deviceId: "CORVANE-1", mode: "setup" };
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => void warnings.push(args));
});

afterEach(() => {
  vi.restoreAllMocks();
  globalThis.__CORVANE_BRIDGE__ = undefined;
});

test.each<[string, Answer]>([
  ["a refused answer", { status: 500, body: '{"error":"flash_busy"}' }],
  ["a body that is not JSON", { status: 200, body: "<html>", type: "application/json" }],
])("keeping the settings after %s warns and changes nothing", async (_, answer) => {
  scriptedDevice({ "/api/v1/config": answer });
  const before = structuredClone(state.config);
  await keepDeviceSettings();
  expect(state.config).toEqual(before);
  expect(state.hasLocalProject).toBe(false);
  expect(warnings.map(([text]) => text)).toEqual(["Could not retain connected device settings"]);
});

test("a file the device lacks fails its task alone; an untyped one takes the type of its name", async () => {
  scriptedDevice({ "/notes.txt": { status: 200, body: "Open 9-5", type: "application/octet-stream" } });
  state.config.profiles[0]!.textFilePath = "/notes.txt";
  state.config.profiles[1]!.textFilePath = "/gone.pdf";
  const stored = await fetchReferencedMedia();
  expect(stored).toBe(1);
  expect(state.media[0]!.document).toMatchObject({
    mime: "text/plain",
    name: "notes.txt",
    path: "/notes.txt",
    width: 0,
    originalSize: 0,
    needsUpload: false,
    deviceId: "CORVANE-1",
  });
  expect(state.media[0]!.document!.blob.type).toBe("text/plain");
  expect(state.media[1]!.document).toBeNull();
  expect(warnings.map(([text]) => text)).toEqual(["Could not load /gone.pdf"]);
});
