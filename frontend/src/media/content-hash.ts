// Device names made from the bytes themselves, so the same file always lands under the same path
// and a deploy uploads only what the device does not list yet.

import type { MediaKind } from "../project/project-model";

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

const hex = (value: number, digits: number): string => value.toString(16).padStart(digits, "0");

// 32-bit FNV-1a over all bytes.
export function fnv1a(bytes: Uint8Array): number {
  let hash = FNV_OFFSET;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, FNV_PRIME) >>> 0;
  return hash;
}

// Outside a secure context the engine offers no SHA-256; the FNV-1a form then carries the byte
// count too, so that it still gives 16 digits.
export async function contentDigest(bytes: Blob | Uint8Array<ArrayBuffer>): Promise<string> {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(await bytes.arrayBuffer());
  const subtle = globalThis.isSecureContext ? globalThis.crypto?.subtle : undefined;
  if (subtle === undefined) return hex(fnv1a(data), 8) + hex(data.length, 8);
  const digest = new Uint8Array(await subtle.digest("SHA-256", data));
  return [...digest.subarray(0, 8)].map((byte) => hex(byte, 2)).join("");
}

const EXTENSION_BY_TYPE: Readonly<Record<string, string>> = {
  "application/pdf": "pdf",
  "text/plain": "txt",
  "image/png": "png",
  "image/webp": "webp",
  "image/gif": "gif",
};

export function extensionForType(type: string, kind: MediaKind): string {
  const known = EXTENSION_BY_TYPE[type];
  if (known !== undefined) return known;
  return kind === "qr" && type !== "image/jpeg" ? "png" : "jpg";
}

// "/" kind, profile index, "-", digest, ".", extension; the bytes carry their type. A caller that
// holds them as an array already passes it too, which spares reading a large blob back.
export async function contentHashPath(
  bytes: Blob,
  kind: MediaKind,
  profileIndex: number,
  data?: Uint8Array<ArrayBuffer>,
): Promise<string> {
  return `/${kind}${profileIndex}-${await contentDigest(data ?? bytes)}.${extensionForType(bytes.type, kind)}`;
}
