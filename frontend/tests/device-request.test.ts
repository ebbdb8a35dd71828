// Requests that never leave this process: without an address or past the guard nothing is
// sent, and the host's exchange is a scripted bridge. Real devices answer in the browser and
// desktop tests, against the simulator.

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  deviceRequest,
  gotNoAnswer,
  isTimeoutFailure,
  NO_ADDRESS,
  refusalMessage,
  UPLOAD_REJECTED,
} from "../src/device/device-request";
import { DEVICE_GUARD_REFUSAL } from "../src/address-policy/address-policy";
import { state } from "../src/project/app-state";

describe("the message of a refused answer", () => {
  test.each([
    ["JSON error", '{"error":"setup_mode_required","message":"Hold the button"}', 403, "setup_mode_required"],
    ["JSON message when error is empty", '{"error":"","message":"Hold the button"}', 403, "Hold the button"],
    ["JSON message when error is missing", '{"message":"Busy"}', 503, "Busy"],
    ["body text when both are empty", '{"error":"","message":""}', 500, '{"error":"","message":""}'],
    ["body text when error is empty and no message", '{"error":""}', 500, '{"error":""}'],
    ["plain text", "Not here", 404, "Not here"],
    ["empty body", "", 404, "Corvane returned 404"],
    ["JSON null keeps the text", "null", 500, "null"],
    ["a JSON number keeps the text", "42", 500, "42"],
    ["a JSON list keeps the text", '["upload_rejected"]', 500, '["upload_rejected"]'],
    ["upload_rejected as error", '{"error":"upload_rejected"}', 507, UPLOAD_REJECTED],
    ["upload_rejected as message", '{"message":"upload_rejected"}', 413, UPLOAD_REJECTED],
    ["upload_rejected as the bare body", "upload_rejected", 507, UPLOAD_REJECTED],
    ["only the exact text is rewritten", "upload_rejected: full", 507, "upload_rejected: full"],
  ])("%s", (_, body, status, message) => {
    expect(refusalMessage(body, status)).toBe(message);
  });
});

// Nothing here may reach a network: every send is either refused or scripted.
const fetchSpy = vi.fn((): Promise<Response> => Promise.reject(new Error("no network in unit tests")));

beforeEach(() => {
  vi.stubGlobal("fetch", fetchSpy);
  fetchSpy.mockClear();
  state.baseUrl = "";
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  globalThis.__CORVANE_BRIDGE__ = undefined;
});

describe("before anything is sent", () => {
  test("without an address it fails and sends nothing", async () => {
    await expect(deviceRequest("/api/v1/device")).rejects.toThrow(NO_ADDRESS);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  test.each([
    "https://192.168.4.1",
    "http://8.8.8.8",
    "http://127.0.0.1",
    "http://169.254.1.1",
    "http://172.32.0.1",
  ])("the guard refuses %s and nothing is sent", async (base) => {
    await expect(deviceRequest("/api/v1/device", {}, base)).rejects.toThrow(DEVICE_GUARD_REFUSAL);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

// A host whose exchange answers as the test says.
function scriptedHost(send: () => Promise<unknown>, readBody: () => Uint8Array = () => Uint8Array.of(1)) {
  const calls: [string, unknown][] = [];
  globalThis.__CORVANE_BRIDGE__ = {
    tell: () => undefined,
    invoke: async (command: string, payload: unknown) => {
      calls.push([command, payload]);
      if (command === "http_request") return 5;
      if (command === "http_send") return send();
      if (command === "http_read_body") return readBody();
      return null;
    },
  };
  return calls;
}

const head = (status: number) => ({ status, statusText: "", url: "", headers: [], rid: 6 });
const never = () => new Promise<never>(() => undefined);

describe("in host mode", () => {
  test("joins the address and the path as text and uses the connected device by default", async () => {
    const calls = scriptedHost(async () => head(204));
    state.baseUrl = "http://192.168.4.1/prefix";
    const response = await deviceRequest("/api/v1/files?x=1");
    expect(response.status).toBe(204);
    expect(calls[0]).toEqual([
      "http_request",
      { method: "GET", url: "http://192.168.4.1/prefix/api/v1/files?x=1", headers: [] },
    ]);
  });

  test.each([
    [undefined, 9000],
    [0, 9000],
    [4500, 4500],
  ])("a time-out of %j gives up after %i ms as AbortError and cancels", async (timeout, ms) => {
    vi.useFakeTimers();
    const calls = scriptedHost(never);
    const outcome = deviceRequest("/api/v1/device", { timeout }, "http://192.168.4.1").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(calls.map(([command]) => command)).toEqual(["http_request", "http_send"]);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await outcome;
    expect(isTimeoutFailure(failure)).toBe(true);
    expect(calls.map(([command]) => command)).toContain("http_cancel");
  });

  test("a refused body that outlasts the time-out reads as empty", async () => {
    vi.useFakeTimers();
    let reads = 0;
    scriptedHost(
      async () => head(500),
      () => {
        reads += 1;
        return reads === 1 ? Uint8Array.of(...new TextEncoder().encode("partial"), 0) : (never() as never);
      },
    );
    const outcome = deviceRequest("/api/v1/commit", { method: "POST", timeout: 3000 }, "http://10.0.0.2").catch(
      (e: unknown) => e,
    );
    await vi.advanceTimersByTimeAsync(3000);
    const failure = (await outcome) as Error;
    expect(isTimeoutFailure(failure)).toBe(false);
    expect(failure.message).toBe("Corvane returned 500");
  });

  test("the body of a successful answer is read after the time-out, in full", async () => {
    vi.useFakeTimers();
    const pieces = [Uint8Array.of(65, 0), Uint8Array.of(66, 0), Uint8Array.of(1)];
    scriptedHost(async () => head(200), () => pieces.shift()!);
    const response = await deviceRequest("/api/v1/file", { timeout: 1000 }, "http://10.0.0.2");
    await vi.advanceTimersByTimeAsync(5000);
    expect(await response.text()).toBe("AB");
  });
});

describe("whether the device answered at all", () => {
  beforeEach(() => {
    state.baseUrl = "http://192.168.4.1";
  });

  const failureOf = (request: Promise<Response>) => request.then(() => null, (error: unknown) => error);

  test("a send that fails, or runs out of time, got no answer", async () => {
    expect(gotNoAnswer(await failureOf(deviceRequest("/api/blink")))).toBe(true);
    vi.useFakeTimers();
    fetchSpy.mockImplementationOnce(() => new Promise(() => {}));
    const timedOut = failureOf(deviceRequest("/api/blink", { timeout: 100 }));
    await vi.advanceTimersByTimeAsync(100);
    const failure = await timedOut;
    expect([isTimeoutFailure(failure), gotNoAnswer(failure)]).toEqual([true, true]);
  });

  test("a refused status is an answer, and so is a refusal before anything is sent", async () => {
    fetchSpy.mockImplementationOnce(() => Promise.resolve(new Response('{"error":"busy"}', { status: 500 })));
    const refused = await failureOf(deviceRequest("/api/blink"));
    expect([String(refused), gotNoAnswer(refused)]).toEqual(["Error: busy", false]);
    state.baseUrl = "http://8.8.8.8";
    expect(gotNoAnswer(await failureOf(deviceRequest("/api/blink")))).toBe(false);
    expect(gotNoAnswer("not an error")).toBe(false);
  });
});
