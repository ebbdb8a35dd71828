// Imports a CVN from any http or https address with the web view's own fetch: not through the
// host and not through the device client, so the web view's cross-origin rules apply.

import { focusAfterOpen, setDialogOpen } from "../ui/dialogs";
import { exclusive } from "../ui/operation-lock";
import { hideProgress, showProgress } from "../ui/progress";
import { showToast } from "../ui/toasts";
import { failureText } from "./failure-text";
import { importCardText } from "./import-card";

const URL_IMPORT_TIMEOUT_MS = 30_000;
const CARD_DOWNLOAD_LIMIT = 32 * 1024 * 1024;
const TOO_LARGE = "CVN files larger than 32 MB are not supported";
const TIMED_OUT = "The download timed out";

const URL_FIELD = "cvn-url";

export function showUrlImport(open: boolean): void {
  setDialogOpen("url-import-modal", open);
  if (open) focusAfterOpen(URL_FIELD);
}

// The address as typed, trimmed; only http and https are fetched.
export function cardAddress(text: string): URL {
  const url = new URL(text.trim());
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error("Use an http:// or https:// URL");
  return url;
}

// The last segment of the path, percent-decoded.
export function remoteCardName(url: URL): string {
  const segment = url.pathname.slice(url.pathname.lastIndexOf("/") + 1);
  return decodeURIComponent(segment) || "Remote CVN";
}

function announcedLength(response: Response): number {
  const length = Number(response.headers.get("Content-Length") ?? "");
  return Number.isFinite(length) ? length : 0;
}

// Reading stops as soon as the body passes the limit, so an endless answer stays out of memory.
async function readLimited(response: Response): Promise<Uint8Array> {
  const pieces: Uint8Array[] = [];
  let total = 0;
  const reader = response.body?.getReader();
  if (reader === undefined) return new Uint8Array();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > CARD_DOWNLOAD_LIMIT) {
      void reader.cancel().catch(() => undefined);
      throw new Error(TOO_LARGE);
    }
    pieces.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.length;
  }
  return bytes;
}

async function downloadCard(url: URL, signal: AbortSignal): Promise<string> {
  const response = await fetch(url, {
    method: "GET",
    headers: { Accept: "application/json, application/octet-stream" },
    signal,
  });
  if (!response.ok) throw new Error(`Download returned ${response.status}`);
  if (announcedLength(response) > CARD_DOWNLOAD_LIMIT) throw new Error(TOO_LARGE);
  // UTF-8, a leading byte-order mark dropped.
  return new TextDecoder("utf-8").decode(await readLimited(response));
}

// The dialog's submit: an address that is no http or https URL keeps the dialog open.
async function importCardUrl(address: string): Promise<void> {
  let url: URL;
  try {
    url = cardAddress(address);
  } catch (error) {
    showToast("Invalid CVN URL", failureText(error), true);
    return;
  }
  showUrlImport(false);
  showProgress("Downloading CVN", `Fetching ${url.hostname}…`, 12);
  // One timer for the request and the body together; once the body is in, it aborts nothing.
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), URL_IMPORT_TIMEOUT_MS);
  try {
    let text: string;
    let name: string;
    try {
      text = await downloadCard(url, controller.signal);
      name = remoteCardName(url);
    } catch (error) {
      hideProgress();
      showToast("Could not import URL", controller.signal.aborted ? TIMED_OUT : failureText(error), true);
      return;
    }
    await importCardText(text, name);
  } finally {
    clearTimeout(timer);
  }
}

// Enter in the field submits the form; the page itself is never submitted or reloaded.
export function bindUrlImport(): void {
  const importUrl = exclusive(importCardUrl);
  const form = document.getElementById("url-import-form");
  const field = document.getElementById(URL_FIELD);
  form?.addEventListener("submit", (event) => {
    event.preventDefault();
    if (field instanceof HTMLInputElement) void importUrl(field.value);
  });
  document.getElementById("import-cvn-url")?.addEventListener("click", () => showUrlImport(true));
  document.getElementById("cancel-url-import")?.addEventListener("click", () => showUrlImport(false));
}
