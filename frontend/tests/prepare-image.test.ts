// @vitest-environment happy-dom
import { afterEach, expect, test, vi } from "vitest";
import {
  attemptSizes,
  GIF_LIMIT,
  GIF_TOO_LARGE,
  IMAGE_FILE_LIMIT,
  IMAGE_TOO_LARGE,
  jpegQuality,
  outputType,
  prepareImage,
  type ImageKind,
} from "../src/media/prepare-image";

afterEach(() => {
  vi.unstubAllGlobals();
});

// The size rules come before any decoding: a file at its limit goes on to be decoded (the
// stand-in decoder then stops it), one byte more is refused untouched.
test.each<[string, string, string, number, string]>([
  ["a still image", "photo.jpg", "image/jpeg", IMAGE_FILE_LIMIT, IMAGE_TOO_LARGE],
  ["a GIF", "anim.gif", "image/gif", GIF_LIMIT, GIF_TOO_LARGE],
])("%s at its limit passes the size test; one byte more is refused", async (_, name, type, limit, refusal) => {
  const decode = vi.fn(() => Promise.reject(new Error("decoded")));
  vi.stubGlobal("createImageBitmap", decode);
  // The limit's size made of one 1 KiB block: blobs refer to their parts rather than copy them.
  const bytes = new Blob(Array<Blob>(limit / 1024).fill(new Blob([new Uint8Array(1024)])));
  await expect(prepareImage(new File([bytes], name, { type }), "logo")).rejects.toThrow("decoded");
  expect(decode).toHaveBeenCalledTimes(1);
  await expect(prepareImage(new File([bytes, new Uint8Array(1)], name, { type }), "logo")).rejects.toThrow(refusal);
  expect(decode).toHaveBeenCalledTimes(1);
});

const longestSides = (width: number, height: number, kind: ImageKind) =>
  attemptSizes({ width, height }, kind).map((size) => Math.max(size.width, size.height));

test.each<[string, number, number, ImageKind, number[]]>([
  ["a large logo", 4000, 3000, "logo", [900, 756, 635, 533, 448, 376, 316, 265, 223, 187, 157, 132]],
  ["a large QR image", 4000, 3000, "qr", [600, 504, 423, 355, 298, 250, 210, 176, 148, 124]],
  ["a 300 px logo, never enlarged", 300, 200, "logo", [300, 252, 212, 178, 150, 126]],
  ["a 128 px image, encoded once", 128, 90, "logo", [128]],
])("%s: longest sides of the attempts", (_, width, height, kind, sides) => {
  expect(longestSides(width, height, kind)).toEqual(sides);
});

test.each<[number, number, ImageKind, [number, number]]>([
  [4000, 3000, "logo", [900, 675]],
  [4000, 3000, "qr", [600, 450]],
  [3000, 4000, "logo", [675, 900]],
  [300, 200, "logo", [300, 200]],
  [9000, 10, "logo", [900, 1]],
])("%d × %d as %s is first drawn at %j", (width, height, kind, [first, second]) => {
  expect(attemptSizes({ width, height }, kind)[0]).toEqual({ width: first, height: second });
});

test("JPEG quality falls by 0.07 per attempt down to 0.44", () => {
  expect(Array.from({ length: 12 }, (_, attempt) => jpegQuality(attempt))).toEqual([
    0.86, 0.79, 0.72, 0.65, 0.58, 0.51, 0.44, 0.44, 0.44, 0.44, 0.44, 0.44,
  ]);
});

test.each<[string, string, ImageKind, string]>([
  ["photo.jpg", "image/jpeg", "logo", "image/jpeg"],
  ["photo.jpg", "image/jpeg", "qr", "image/png"],
  ["art.png", "image/png", "logo", "image/png"],
  ["art.webp", "image/webp", "logo", "image/png"],
  ["phone.heic", "image/heic", "logo", "image/jpeg"],
  ["untyped", "", "logo", "image/jpeg"],
])("%s (%j) as %s is encoded as %s", (name, type, kind, output) => {
  expect(outputType(new File([], name, { type }), kind)).toBe(output);
});
