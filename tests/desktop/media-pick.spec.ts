import { execFileSync } from "node:child_process";
import { mkdtempSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { rotatedJpeg } from "../browser/media-fixtures.mjs";
import { storedProject, text, throughFileDialog } from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

// The Images tab's choose buttons in the program: the host's open dialog, the size read from the
// file's status before anything is read, the ending test, and the media item made of the bytes.

let session: DesktopSession;
let folder: string;

// Chooses the file in the kind's dialog and gives the toast that answers it.
const choose = (kind: string, title: string, path: string) =>
  throughFileDialog(session, `[data-choose-media="${kind}"]`, title, path);

const metaLine = (kind: string) => text(session, `#${kind}-meta`);

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvane-media-pick-"));
  session = await DesktopSession.start(freshHome());
  await session.click('.tab[data-tab="media"]');
});

test.afterAll(async () => {
  await session.close();
});

test("a file over 32 MB is refused by its status before it is read", async () => {
  const big = join(folder, "huge.png");
  writeFileSync(big, "");
  truncateSync(big, 32 * 1024 * 1024 + 1);
  expect(await choose("logo", "Choose a logo or portrait", big)).toEqual([
    "Could not choose image",
    "Files larger than 32 MB are not supported",
  ]);
  expect(await metaLine("logo")).toBe("No image selected");
  expect(await session.run(`return document.getElementById("progress-modal").hidden`)).toBe(true);
});

test("a file of another ending is refused with the kind's text", async () => {
  const bitmap = join(folder, "logo.bmp");
  execFileSync("convert", ["-size", "40x40", "xc:red", bitmap]);
  expect(await choose("qr", "Choose a QR or payload image", bitmap)).toEqual([
    "Could not choose image",
    "Choose a PNG, JPEG, WebP, or GIF image",
  ]);
  const word = join(folder, "menu.doc");
  writeFileSync(word, "not a footer document");
  expect(await choose("document", "Choose a footer document", word)).toEqual([
    "Could not choose document",
    "Choose a TXT or PDF document",
  ]);
  expect([await metaLine("qr"), await metaLine("document")]).toEqual(["No image selected", "No document selected"]);
});

test("a picked image and document become the profile's media, typed by their endings", async () => {
  const logo = join(folder, "Shop Logo.PNG");
  execFileSync("convert", ["-size", "120x80", "xc:orange", logo]);
  expect(await choose("logo", "Choose a logo or portrait", logo)).toEqual(["Image ready", expect.stringMatching(/^120 × 80, .* on the Corvane\.$/)]);
  const notes = join(folder, "notes.txt");
  writeFileSync(notes, "Open daily 9-5");
  expect(await choose("document", "Choose a footer document", notes)).toEqual([
    "Document ready",
    "notes.txt will open when someone taps the card footer.",
  ]);
  expect(await metaLine("logo")).toMatch(/^120 × 80 · /);
  expect(await metaLine("document")).toBe("notes.txt · 14 B");
  const paths = await session.run(`
    return [document.querySelector("#logo-thumb img")?.src.slice(0, 22), document.getElementById("document-thumb").textContent];
  `);
  expect(paths).toEqual(["data:image/png;base64,", "TXT"]);
});

// The program's engine decodes the photo through an image element, which applies its EXIF
// orientation, and scales the bitmap to the first attempt's size at once.
test("a picked JPEG with an EXIF rotation is decoded once at its first size and stored upright", async () => {
  await session.run(`
    window.__bitmaps = [];
    const make = window.createImageBitmap;
    window.createImageBitmap = (source, ...rest) => {
      const options = rest.find((arg) => typeof arg === "object") ?? {};
      window.__bitmaps.push([source.constructor.name, options.resizeWidth, options.resizeHeight]);
      return make.call(window, source, ...rest);
    };`);
  const toast = await choose("logo", "Choose a logo or portrait", rotatedJpeg());
  expect(toast).toEqual(["Image ready", expect.stringMatching(/^200 × 300, .* on the Corvane\.$/)]);
  expect(await session.run("return window.__bitmaps")).toEqual([["HTMLImageElement", 200, 300]]);
  // The toast comes before the debounced local save: wait for the save that holds this photo.
  await expect.poll(async () => (await storedProject(session))?.media[0].logo?.name, { timeout: scaled(30_000) }).toBe("rotated.jpg");
  const logo = (await storedProject(session)).media[0].logo;
  const [top, bottom] = await session.runAsync(
    `const done = arguments[arguments.length - 1];
     const image = new Image();
     image.src = arguments[0];
     image.decode().then(() => {
       const canvas = document.createElement("canvas");
       [canvas.width, canvas.height] = [image.naturalWidth, image.naturalHeight];
       const context = canvas.getContext("2d");
       context.drawImage(image, 0, 0);
       done([[...context.getImageData(100, 40, 1, 1).data], [...context.getImageData(100, 260, 1, 1).data]]);
     });`,
      logo.dataUrl,
    );
    expect([top[0] > 200, top[2] < 60, bottom[2] > 200, bottom[0] < 60]).toEqual([true, true, true, true]);
});
