// The one way the interface reaches a Corvane: base address + API path, the device guard, the
// host's HTTP exchange (or the browser's fetch), a time-out, and a refused answer as a message.

import { state } from "../project/app-state";
import { isRecord } from "../project/project-model";
import { hostFetch, isHostMode } from "../host/host-bridge";
import { guardDeviceUrl } from "../address-policy/address-policy";
import { readJsonAnswer, withIdleLimit } from "./answer-body";

const DEFAULT_TIMEOUT_MS = 9000;
export const NO_ADDRESS = "No Corvane address selected";
export const UPLOAD_REJECTED = "The Corvane rejected a media file or ran out of staging space";
const TIMEOUT_FAILURE = "AbortError";
// Without a final stop, as the other failure texts: callers add their own sentence after it.
export const TIMEOUT_MESSAGE = "The Corvane did not answer in time";

interface DeviceRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  // A form with one file part, or URL-encoded fields.
  body?: FormData | URLSearchParams | null;
  // Milliseconds; absent or 0 means 9,000.
  timeout?: number;
}

// True for the failure of a request whose time-out fired before the answer arrived.
export function isTimeoutFailure(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === TIMEOUT_FAILURE;
}

// The failures of requests that got no status at all: the device was unreachable, reset the
// connection or did not answer in time. A refused status, or a body that fails after one, is an
// answer.
const unanswered = new WeakSet<object>();

export function gotNoAnswer(error: unknown): boolean {
  return typeof error === "object" && error !== null && unanswered.has(error);
}

function noAnswer(error: unknown): unknown {
  if (typeof error === "object" && error !== null) unanswered.add(error);
  return error;
}

function messageField(value: unknown): string {
  if (typeof value === "string") return value;
  return typeof value === "number" ? String(value) : "";
}

// The device's JSON `error`, else its `message`, else the body text itself.
export function refusalMessage(body: string, status: number): string {
  let message = body;
  try {
    const parsed: unknown = JSON.parse(body);
    if (isRecord(parsed)) message = messageField(parsed.error) || messageField(parsed.message) || body;
  } catch {
    // Not JSON: the text is the message.
  }
  if (message === "upload_rejected") return UPLOAD_REJECTED;
  return message === "" ? `Corvane returned ${status}` : message;
}

interface TimeLimit {
  signal: AbortSignal;
  // Rejects with the time-out failure once the time is up.
  expired: Promise<never>;
  stop(): void;
}

function startTimeLimit(ms: number): TimeLimit {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(timeoutFailure());
    }, ms);
  });
  expired.catch(() => undefined);
  return { signal: controller.signal, expired, stop: () => clearTimeout(timer) };
}

// Both transports fail alike on a time-out, with a text for people rather than the engine's.
function timeoutFailure(): Error {
  return new DOMException(TIMEOUT_MESSAGE, TIMEOUT_FAILURE);
}

function send(url: string, options: DeviceRequestOptions, signal: AbortSignal): Promise<Response> {
  const init = { method: options.method ?? "GET", headers: options.headers, body: options.body ?? null, signal };
  return isHostMode() ? hostFetch(url, init) : fetch(url, init);
}

// Gives the answer of a 2xx status. Its body, read by the caller, has no overall time limit, but
// fails with the time-out failure once it delivers nothing for the request's own time-out.
export async function deviceRequest(
  path: string,
  options: DeviceRequestOptions = {},
  baseUrl: string = state.baseUrl,
): Promise<Response> {
  if (!baseUrl) throw new Error(NO_ADDRESS);
  const timeout = options.timeout || DEFAULT_TIMEOUT_MS;
  const limit = startTimeLimit(timeout);
  try {
    const url = guardDeviceUrl(`${baseUrl}${path}`);
    const sending = send(url.href, options, limit.signal);
    // A late failure of an abandoned send matters to no one.
    sending.catch(() => undefined);
    // The race ends the wait at once even when a transport is slow to give up.
    const response = await Promise.race([sending, limit.expired]).catch((error: unknown) => {
      throw noAnswer(error);
    });
    if (response.ok) return withIdleLimit(response, timeout, timeoutFailure);
    const body = await Promise.race([response.text(), limit.expired]).catch(() => "");
    throw new Error(refusalMessage(body, response.status));
  } finally {
    limit.stop();
  }
}

// A device request whose answer is read as JSON (a device record, a file list, a configuration,
// diagnostics, a map, a commit's outcome).
export async function deviceJson(
  path: string,
  options: DeviceRequestOptions = {},
  baseUrl: string = state.baseUrl,
): Promise<unknown> {
  return readJsonAnswer(await deviceRequest(path, options, baseUrl));
}
