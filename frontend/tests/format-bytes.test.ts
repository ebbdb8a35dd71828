import { expect, test } from "vitest";
import { formatBytes } from "../src/media/format-bytes";

test.each([
  [0, "0 KB"],
  [-5, "0 KB"],
  [Number.NaN, "0 KB"],
  [Number.POSITIVE_INFINITY, "0 KB"],
  [1, "1 B"],
  [512, "512 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1075, "1.0 KB"],
  [1076, "1.1 KB"],
  [1280, "1.3 KB"],
  [1536, "1.5 KB"],
  [10_239, "10.0 KB"],
  [10_240, "10 KB"],
  [10_752, "11 KB"],
  [60_000, "59 KB"],
  [256_000, "250 KB"],
  [2_097_152, "2048 KB"],
  [33_554_432, "32768 KB"],
])("%d bytes read %s", (count, text) => {
  expect(formatBytes(count)).toBe(text);
});
