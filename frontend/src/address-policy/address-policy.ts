// Which addresses count as a Corvane device, and how a typed address becomes a base address.

import settings from "../../../config/settings.json";

export const DEVICE_HOST = settings.deviceHost.toLowerCase();
export const DEFAULT_DEVICE_ADDRESS = `http://${DEVICE_HOST}`;
// A device reached over its own Wi-Fi network always has this address.
export const ACCESS_POINT_ADDRESS = `http://${settings.accessPointHost}`;

const MAKER_WEB_HOSTS: readonly string[] = [settings.makerProfileSite, settings.makerWebSite].flatMap(
  (host) => [host.toLowerCase(), `www.${host.toLowerCase()}`],
);

export const DEVICE_GUARD_REFUSAL = `Corvane addresses must use HTTP on ${DEVICE_HOST} or a private local-network IP address`;

const SCHEME = /^(https?:\/\/)(.*)$/is;

// The scheme's own slashes stay, so an empty entry gives "http://".
export function normalizeAddress(text?: string | null): string {
  const trimmed = (text ?? "").trim();
  const [, scheme, rest] = SCHEME.exec(trimmed) ?? [trimmed, "http://", trimmed];
  return `${scheme}${(rest ?? "").replace(/\/+$/, "")}`;
}

function ipv4Octets(host: string): number[] | null {
  const parts = host.split(".");
  if (parts.length !== 4 || !parts.every((part) => /^\d{1,3}$/.test(part))) return null;
  const octets = parts.map(Number);
  return octets.every((octet) => octet <= 255) ? octets : null;
}

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, on a host as the URL parser writes it.
export function isPrivateIpv4(host: string): boolean {
  const octets = ipv4Octets(host);
  if (!octets) return false;
  const [first, second] = octets as [number, number, number, number];
  return first === 10 || (first === 172 && second >= 16 && second <= 31) || (first === 192 && second === 168);
}

export function isDeviceHost(host: string): boolean {
  const lower = host.toLowerCase();
  return lower === DEVICE_HOST || isPrivateIpv4(lower);
}

export function isMakerWebHost(host: string): boolean {
  return MAKER_WEB_HOSTS.includes(host.toLowerCase());
}

// Runs before anything is sent to a device, in host mode and in browser mode.
export function guardDeviceUrl(text: string): URL {
  const url = new URL(text);
  if (url.protocol !== "http:" || !isDeviceHost(url.hostname)) throw new Error(DEVICE_GUARD_REFUSAL);
  return url;
}
