// @vitest-environment happy-dom
import { expect, test } from "vitest";
import { isDocumentPath, isImagePath } from "../src/media/media-pick";

test.each([
  ["/home/ana/Logo.PNG", "logo", true],
  ["C:\\Users\\ana\\portrait.heif", "logo", true],
  ["/photos/phone.HEIC", "qr", false],
  ["/photos/code.webp", "qr", true],
  ["/photos/logo.bmp", "logo", false],
  ["/photos/png", "logo", false],
] as const)("%s as %s: %s", (path, kind, accepted) => {
  expect(isImagePath(path, kind)).toBe(accepted);
});

test.each([
  ["/docs/Menu.PDF", true],
  ["/docs/notes.txt", true],
  ["/docs/menu.doc", false],
  ["/docs/pdf", false],
])("document %s: %s", (path, accepted) => {
  expect(isDocumentPath(path)).toBe(accepted);
});
