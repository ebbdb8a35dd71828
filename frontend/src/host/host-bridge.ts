// The page's side of the command bridge: whether the host is there, host commands by name, the
// host's HTTP exchange in the shape of fetch, and thin wrappers for the commands the page uses.

import { encodeMultipart } from "./multipart-body";

interface CommandBridge {
  invoke(command: string, payload: unknown, values?: Record<string, string>): Promise<unknown>;
  tell(note: HostNote): void;
}

// Page to host, one way: what the host's window needs to know of the page.
type HostNote = "local-save-failed" | "local-save-ok";

// Host to page: the window's close confirmation asks the page to export the project.
export const EXPORT_REQUEST_EVENT = "corvane-export-request";

declare global {
  // Installed by the host before the page's scripts run; absent in a plain browser.
  var __CORVANE_BRIDGE__: CommandBridge | undefined;
}

export function isHostMode(): boolean {
  return globalThis.__CORVANE_BRIDGE__ !== undefined;
}

interface InvokeOptions {
  // Named texts that travel beside a raw-bytes payload.
  values?: Record<string, string>;
}

function asError(reason: unknown, command: string): Error {
  if (reason instanceof Error && reason.message !== "") return reason;
  const text = reason instanceof Error ? "" : String(reason ?? "");
  return new Error(text !== "" ? text : `Host command ${command} failed`);
}

// Calls a host command; a Uint8Array payload goes as raw bytes, anything else as the argument
// record. Fails with the host's error text.
export async function invokeHost<T = unknown>(
  command: string,
  args: unknown = {},
  options: InvokeOptions = {},
): Promise<T> {
  const bridge = globalThis.__CORVANE_BRIDGE__;
  if (bridge === undefined) throw new Error("The host is not available");
  try {
    return (await bridge.invoke(command, args, options.values)) as T;
  } catch (reason) {
    throw asError(reason, command);
  }
}

// Needs no answer, and in a plain browser there is no one to tell.
export function tellHost(note: HostNote): void {
  globalThis.__CORVANE_BRIDGE__?.tell(note);
}

// ---- The host HTTP exchange ----

interface HostFetchInit {
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
  signal?: AbortSignal | null;
}

// The redirect limit, connect time-out, proxy and certificate fields stay unset, so the host's
// defaults apply.
interface RequestRecord {
  method: string;
  url: string;
  headers: [string, string][];
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const CANCELLED = "Request cancelled";
const NO_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const END_OF_BODY = 1;

const cancelled = (): Error => new Error(CANCELLED);

function throwIfAborted(signal: AbortSignal | null | undefined): void {
  if (signal?.aborted) throw cancelled();
}

// A cancellation is sent and forgotten: its answer and its failure do not matter.
function sendCancel(command: "http_cancel" | "http_cancel_body", rid: number): void {
  invokeHost(command, { rid }).catch(() => undefined);
}

// The request as the web platform builds it: method, URL, body bytes (a form as multipart with
// its boundary, fields URL-encoded) and the headers the body implies beside the caller's own.
// A form is encoded here, not by the Request: the host's web view cannot read one holding a
// blob back out of it.
async function buildRequest(
  input: string | URL,
  init: HostFetchInit,
): Promise<{ record: RequestRecord; body: Uint8Array | undefined }> {
  const form = init.body instanceof FormData ? await encodeMultipart(init.body) : undefined;
  const request = new Request(input, {
    method: init.method,
    headers: init.headers,
    body: form !== undefined ? form.bytes : init.body,
  });
  const headers = new Headers(init.headers);
  if (form !== undefined && !headers.has("content-type")) headers.set("content-type", form.contentType);
  for (const [name, value] of request.headers) {
    if (!headers.has(name)) headers.set(name, value);
  }
  const record: RequestRecord = { method: request.method, url: request.url, headers: [...headers] };
  const bytes = new Uint8Array(await request.arrayBuffer());
  return { record, body: bytes.length > 0 ? bytes : undefined };
}

// A body travels as raw bytes with the record beside it; without one the record goes alone.
function createRequest(record: RequestRecord, body: Uint8Array | undefined): Promise<number> {
  return body === undefined
    ? invokeHost<number>("http_request", record)
    : invokeHost<number>("http_request", body, { values: { request: JSON.stringify(record) } });
}

// The response body, pulled one piece at a time: the next read goes out only after the previous
// piece has been handed on.
function bodyStream(
  bodyId: number,
  signal: AbortSignal | null | undefined,
  onEnd: () => void,
): ReadableStream<Uint8Array> {
  let ended = false;
  let stream!: ReadableStreamDefaultController<Uint8Array>;
  const end = (): boolean => {
    if (ended) return false;
    ended = true;
    signal?.removeEventListener("abort", onAbort);
    onEnd();
    return true;
  };
  const fail = (error: Error): void => {
    if (!end()) return;
    stream.error(error);
    sendCancel("http_cancel_body", bodyId);
  };
  const onAbort = (): void => fail(cancelled());

  return new ReadableStream<Uint8Array>({
    start(controller) {
      stream = controller;
      if (signal?.aborted) onAbort();
      else signal?.addEventListener("abort", onAbort);
    },
    async pull(controller) {
      let piece: Uint8Array;
      try {
        piece = await invokeHost<Uint8Array>("http_read_body", { rid: bodyId });
      } catch (reason) {
        fail(asError(reason, "http_read_body"));
        return;
      }
      if (ended) return;
      if (piece.length === 0 || piece[piece.length - 1] === END_OF_BODY) {
        end();
        controller.close();
        return;
      }
      controller.enqueue(piece.subarray(0, piece.length - 1));
    },
    cancel() {
      if (end()) sendCancel("http_cancel_body", bodyId);
    },
  });
}

function readOnlyHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers(pairs);
  const refuse = (): never => {
    throw new TypeError("Headers of a response are read-only");
  };
  Object.defineProperties(headers, {
    append: { value: refuse },
    set: { value: refuse },
    delete: { value: refuse },
  });
  return headers;
}

// Gives a response (and every clone of it) the head's final URL, read-only headers and, for
// statuses a constructed response cannot carry (101, 103), the status itself.
function withHead(response: Response, head: ResponseHead): Response {
  const cloneResponse = response.clone.bind(response);
  const properties: PropertyDescriptorMap = {
    url: { value: head.url },
    headers: { value: readOnlyHeaders(head.headers) },
    clone: { value: () => withHead(cloneResponse(), head) },
  };
  if (response.status !== head.status) {
    properties.status = { value: head.status };
    properties.ok = { value: false };
  }
  Object.defineProperties(response, properties);
  return response;
}

function buildResponse(head: ResponseHead, body: ReadableStream<Uint8Array> | null): Response {
  const representable = head.status >= 200 && head.status <= 599;
  const response = new Response(body, {
    status: representable ? head.status : 200,
    statusText: head.statusText,
    headers: head.headers,
  });
  return withHead(response, head);
}

// A fetch through the host's HTTP client, confined by the host's HTTP allow-list instead of the
// web view's cross-origin rules.
export async function hostFetch(input: string | URL, init: HostFetchInit = {}): Promise<Response> {
  const { signal } = init;
  throwIfAborted(signal);
  const { record, body } = await buildRequest(input, init);
  throwIfAborted(signal);
  const rid = await createRequest(record, body);
  if (signal?.aborted) {
    sendCancel("http_cancel", rid);
    throw cancelled();
  }

  const onAbort = (): void => sendCancel("http_cancel", rid);
  const stopListening = (): void => signal?.removeEventListener("abort", onAbort);
  signal?.addEventListener("abort", onAbort);
  let head: ResponseHead;
  try {
    head = await invokeHost<ResponseHead>("http_send", { rid });
  } catch (reason) {
    stopListening();
    throw reason;
  }
  if (NO_BODY_STATUSES.has(head.status)) {
    stopListening();
    return buildResponse(head, null);
  }
  return buildResponse(head, bodyStream(head.rid, signal, stopListening));
}

// ---- Command wrappers ----

interface FileFilter {
  name: string;
  extensions: string[];
}

interface OpenDialogOptions {
  title: string;
  filters: FileFilter[];
}

interface SaveDialogOptions {
  title: string;
  defaultPath: string;
  filters: FileFilter[];
}

// The picked file's path, or null when the user cancels.
export function dialogOpen(options: OpenDialogOptions): Promise<string | null> {
  return invokeHost<string | null>("dialog_open", {
    title: options.title,
    multiple: false,
    directory: false,
    filters: options.filters,
  });
}

export function dialogSave(options: SaveDialogOptions): Promise<string | null> {
  return invokeHost<string | null>("dialog_save", {
    title: options.title,
    defaultPath: options.defaultPath,
    filters: options.filters,
  });
}

function pathText(path: string | URL): string {
  if (!(path instanceof URL)) return path;
  if (path.protocol !== "file:") throw new Error("Must be a file URL.");
  return decodeURIComponent(path.pathname);
}

export async function fileRead(path: string | URL): Promise<Uint8Array> {
  const answer = await invokeHost<Uint8Array | number[]>("file_read", { path: pathText(path) });
  return answer instanceof Uint8Array ? answer : Uint8Array.from(answer);
}

// The file's size in bytes, from the status the host reads.
export async function fileSize(path: string): Promise<number> {
  const status = await invokeHost<{ size: number }>("file_size", { path });
  return status.size;
}

// Writes the text as UTF-8; the file then holds exactly the text.
export async function fileWriteText(path: string | URL, text: string): Promise<void> {
  const values = { path: encodeURIComponent(pathText(path)), options: JSON.stringify({}) };
  await invokeHost("file_write_text", new TextEncoder().encode(text), { values });
}

// Opens the address with the system's handler.
export async function linkOpen(url: string): Promise<void> {
  await invokeHost("link_open", { url });
}
