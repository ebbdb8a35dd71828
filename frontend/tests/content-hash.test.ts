// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from "vitest";
import { contentDigest, contentHashPath, extensionForType, fnv1a } from "../src/media/content-hash";
import type { MediaKind } from "../src/project/project-model";

const bytes = (text: string, type = "") => new Blob([text], { type });

afterEach(() => vi.unstubAllGlobals());

test.each([
  ["", 0x811c9dc5],
  ["a", 0xe40c292c],
  ["foobar", 0xbf9cf968],
])("FNV-1a of %j is %s", (text, hash) => {
  expect(fnv1a(new TextEncoder().encode(text))).toBe(hash);
});

describe("content digest", () => {
  test("in a secure context: the first 8 bytes of SHA-256", async () => {
    vi.stubGlobal("isSecureContext", true);
    expect(await contentDigest(bytes("abc"))).toBe("ba7816bf8f01cfea");
  });

  test.each([
    ["", "811c9dc500000000"],
    ["foobar", "bf9cf96800000006"],
  ])("outside one: FNV-1a of %j and the byte count", async (text, digest) => {
    vi.stubGlobal("isSecureContext", false);
    expect(await contentDigest(bytes(text))).toBe(digest);
  });
});

test.each<[string, MediaKind, string]>([
  ["application/pdf", "document", "pdf"],
  ["text/plain", "document", "txt"],
  ["image/png", "logo", "png"],
  ["image/webp", "logo", "webp"],
  ["image/gif", "qr", "gif"],
  ["image/jpeg", "qr", "jpg"],
  ["image/heic", "qr", "png"],
  ["", "qr", "png"],
  ["image/jpeg", "logo", "jpg"],
  ["image/heic", "logo", "jpg"],
  ["", "document", "jpg"],
])("%j as %s is stored as .%s", (type, kind, extension) => {
  expect(extensionForType(type, kind)).toBe(extension);
});

test("the same bytes give the same digest under each profile's own name", async () => {
  vi.stubGlobal("isSecureContext", true);
  const logo = bytes("same picture", "image/jpeg");
  const first = await contentHashPath(logo, "logo", 0);
  const second = await contentHashPath(logo, "logo", 1);
  expect(first).toMatch(/^\/logo0-[0-9a-f]{16}\.jpg$/);
  expect(second).toBe(first.replace("/logo0-", "/logo1-"));
  expect(await contentHashPath(logo, "logo", 0)).toBe(first);
  expect(await contentHashPath(bytes("%PDF", "application/pdf"), "document", 3)).toMatch(/^\/document3-[0-9a-f]{16}\.pdf$/);
});

test("the SHA-256 and FNV-1a forms name the same bytes differently", async () => {
  const logo = bytes("same picture", "image/png");
  vi.stubGlobal("isSecureContext", true);
  const secure = await contentHashPath(logo, "logo", 0);
  vi.stubGlobal("isSecureContext", false);
  const plain = await contentHashPath(logo, "logo", 0);
  expect(plain).toMatch(/^\/logo0-[0-9a-f]{8}0000000c\.png$/);
  expect(plain).not.toBe(secure);
});
