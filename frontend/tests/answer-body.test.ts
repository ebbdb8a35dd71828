// @vitest-environment node
// A successful answer's body: a time limit on silence only, and a size limit on JSON answers.

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { JSON_ANSWER_TOO_LARGE, readJsonAnswer, withIdleLimit } from "../src/device/answer-body";
import { deviceRequest, isTimeoutFailure, TIMEOUT_MESSAGE } from "../src/device/device-request";
import { mediaType } from "../src/project/project-model";

const IDLE_MS = 1000;
const bytes = (text: string) => new TextEncoder().encode(text);
const idleFailure = () => new DOMException(TIMEOUT_MESSAGE, "AbortError");

// A body whose pieces arrive after the given delays (0: at once); after the last it stays silent
// unless it ends.
function pacedBody(pieces: [delayMs: number, text: string][], ends: boolean) {
  const source = { cancelled: false };
  const stream = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        const next = pieces.shift();
        if (next === undefined) {
          if (ends) controller.close();
          else await new Promise(() => undefined);
          return;
        }
        if (next[0] > 0) await new Promise((resolve) => setTimeout(resolve, next[0]));
        controller.enqueue(bytes(next[1]));
      },
      cancel() {
        source.cancelled = true;
      },
    },
    { highWaterMark: 0 },
  );
  return { response: new Response(stream, { headers: { "content-type": "application/json" } }), source };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  globalThis.__CORVANE_BRIDGE__ = undefined;
});

describe("the idle limit of a body", () => {
  test("a body that stalls after its first piece fails once it has been silent for the limit", async () => {
    const { response, source } = pacedBody([[10, "[1,"]], false);
    const reading = withIdleLimit(response, IDLE_MS, idleFailure)
      .text()
      .catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(10 + IDLE_MS - 1);
    expect(source.cancelled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = (await reading) as Error;
    expect(isTimeoutFailure(failure)).toBe(true);
    expect(failure.message).toBe(TIMEOUT_MESSAGE);
    expect(source.cancelled).toBe(true);
  });

  test("a slow body that keeps moving is read whole, however long it takes in all", async () => {
    const pieces: [number, string][] = Array.from({ length: 8 }, (_, i) => [IDLE_MS - 1, String(i)]);
    const { response } = pacedBody(pieces, true);
    const reading = withIdleLimit(response, IDLE_MS, idleFailure).text();
    await vi.advanceTimersByTimeAsync(8 * IDLE_MS);
    expect(await reading).toBe("01234567");
  });

  test("the time the caller takes before reading does not count", async () => {
    const { response } = pacedBody([[0, "ok"]], true);
    const limited = withIdleLimit(response, IDLE_MS, idleFailure);
    await vi.advanceTimersByTimeAsync(5 * IDLE_MS);
    expect(await limited.text()).toBe("ok");
    expect(limited.headers.get("content-type")).toBe("application/json");
  });

  test("an answer without a body stays as it is", () => {
    const empty = new Response(null, { status: 204 });
    expect(withIdleLimit(empty, IDLE_MS, idleFailure)).toBe(empty);
  });
});

describe("a JSON answer", () => {
  test.each([
    ["at the limit", 16, true],
    ["one byte over the limit", 17, false],
  ])("%s", async (_, size, read) => {
    const text = `"${"x".repeat(size - 2)}"`;
    const { response, source } = pacedBody([[0, text.slice(0, 8)], [0, text.slice(8)]], true);
    const outcome = readJsonAnswer(response, 16).catch((e: unknown) => e);
    if (read) {
      expect(await outcome).toBe("x".repeat(size - 2));
    } else {
      expect(((await outcome) as Error).message).toBe(JSON_ANSWER_TOO_LARGE);
      expect(source.cancelled).toBe(true);
    }
  });

  test("a body that is no JSON fails with the engine's JSON reader, as before", async () => {
    const expected = await new Response("<html>").json().catch((e: unknown) => e);
    const failure = await readJsonAnswer(new Response("<html>")).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect((failure as Error).message).toBe((expected as Error).message);
  });
});

describe("a device request in host mode", () => {
  test("a body that stalls after a head in time fails as a time-out and cancels the body", async () => {
    const calls: string[] = [];
    let reads = 0;
    globalThis.__CORVANE_BRIDGE__ = {
      tell: () => undefined,
      invoke: async (command: string) => {
        calls.push(command);
        if (command === "http_request") return 5;
        if (command === "http_send") return { status: 200, statusText: "OK", url: "", headers: [], rid: 6 };
        if (command === "http_read_body") {
          reads += 1;
          return reads === 1 ? Uint8Array.of(...bytes('{"a":'), 0) : new Promise(() => undefined);
        }
        return null;
      },
    };
    const response = await deviceRequest("/api/v1/config", { timeout: 3000 }, "http://192.168.4.1");
    const reading = response.json().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2999);
    expect(calls).not.toContain("http_cancel_body");
    await vi.advanceTimersByTimeAsync(1);
    const failure = (await reading) as Error;
    expect(isTimeoutFailure(failure)).toBe(true);
    expect(failure.message).toBe(TIMEOUT_MESSAGE);
    expect(calls).toContain("http_cancel_body");
  });

  test("a head that does not come in time fails with the same text for people", async () => {
    globalThis.__CORVANE_BRIDGE__ = {
      tell: () => undefined,
      invoke: async (command: string) => (command === "http_request" ? 5 : new Promise(() => undefined)),
    };
    const outcome = deviceRequest("/api/v1/device", { timeout: 4500 }, "http://192.168.4.1").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(4500);
    const failure = (await outcome) as Error;
    expect(isTimeoutFailure(failure)).toBe(true);
    expect(failure.message).toBe(TIMEOUT_MESSAGE);
  });
});

describe("the media type of a content type", () => {
  test.each([
    ["text/plain", "text/plain"],
    ["text/plain; charset=utf-8", "text/plain"],
    ["TEXT/PLAIN", "text/plain"],
    ["Image/PNG;q=1", "image/png"],
    [" application/pdf ; x=y", "application/pdf"],
    ["", ""],
  ])("%j is %j", (contentType, type) => {
    expect(mediaType(contentType)).toBe(type);
  });
});
