// Which external addresses Studio opens, in two stages: openAddress reports in toasts and
// admits by a loose local-address test; openExternal is the strict final check, then opens.

import { state } from "../project/app-state";
import { linkOpen, isHostMode } from "../host/host-bridge";
import { showToast } from "../ui/toasts";
import { DEVICE_HOST, isDeviceHost, isMakerWebHost, normalizeAddress } from "./address-policy";

export const CREDENTIALS_REFUSED = "Addresses containing credentials are not allowed";
export const NOT_ALLOWED = "This address is not allowed";

const COULD_NOT_OPEN = "Could not open address";

// Looks only at how the host's text begins, and admits the connected device's own ip as given.
function isLocalAddress(host: string): boolean {
  if (host === DEVICE_HOST || (state.device?.ip !== undefined && host === state.device.ip)) return true;
  if (host.startsWith("10.") || host.startsWith("192.168.")) return true;
  const second = /^172\.(\d{1,2})\./.exec(host)?.[1];
  return second !== undefined && Number(second) >= 16 && Number(second) <= 31;
}

function passesFirstStage(url: URL): boolean {
  if (url.protocol === "https:") return isMakerWebHost(url.hostname);
  return url.protocol === "http:" && isLocalAddress(url.hostname);
}

function admitted(url: URL): boolean {
  if (url.protocol === "https:") return isMakerWebHost(url.hostname);
  return url.protocol === "http:" && isDeviceHost(url.hostname);
}

export async function openExternal(text: string): Promise<void> {
  const url = new URL(text);
  if (url.username !== "" || url.password !== "") throw new Error(CREDENTIALS_REFUSED);
  if (!admitted(url)) throw new Error(NOT_ALLOWED);
  if (isHostMode()) await linkOpen(url.href);
  else window.open(url.href, "_blank", "noopener,noreferrer");
}

export async function openAddress(text: string): Promise<void> {
  let url: URL;
  try {
    url = new URL(normalizeAddress(text));
  } catch {
    showToast(COULD_NOT_OPEN, "Enter a valid Corvane address first.", true);
    return;
  }
  if (!passesFirstStage(url)) {
    showToast(
      "Address not opened",
      "Studio only opens Tandora, the developer site, or a local Corvane address.",
      true,
    );
    return;
  }
  try {
    await openExternal(url.href);
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    showToast(COULD_NOT_OPEN, message || "The system browser did not accept this address.", true);
  }
}

// The brand link and the about dialog's links open through the gate, never by themselves.
export function bindExternalLinks(): void {
  const links = document.querySelectorAll<HTMLAnchorElement>("a.brand-link, #about-modal a");
  for (const link of links) {
    link.addEventListener("click", (event) => {
      event.preventDefault();
      void openAddress(link.href);
    });
  }
}
