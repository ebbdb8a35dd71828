// Checks an entered text against the production PIN. The page holds only a
// salted PBKDF2 hash of the PIN (made when the page is built), never the PIN.

declare const __PRODUCTION_PIN_KEY__: { salt: string; iterations: number; hash: string };

const PIN_KEY = __PRODUCTION_PIN_KEY__;

function hex(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

async function pinHash(subtle: SubtleCrypto, text: string): Promise<string> {
  const encoder = new TextEncoder();
  const key = await subtle.importKey("raw", encoder.encode(text), "PBKDF2", false, ["deriveBits"]);
  const params = { name: "PBKDF2", hash: "SHA-256", salt: encoder.encode(PIN_KEY.salt), iterations: PIN_KEY.iterations };
  return hex(await subtle.deriveBits(params, key, 256));
}

// A text that cannot be verified (no digest on an insecure origin, or the
// digest failing) is not accepted.
export async function isProductionPin(text: string): Promise<boolean> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return false;
  return (await pinHash(subtle, text).catch(() => "")) === PIN_KEY.hash;
}
