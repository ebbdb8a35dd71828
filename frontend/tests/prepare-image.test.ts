import { expect, test } from "vitest";
import { attemptSizes, jpegQuality, outputType, type ImageKind } from "../src/media/prepare-image";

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
