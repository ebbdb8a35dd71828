import { readFileSync, statSync } from "node:fs";
import { expect, test, type Page } from "@playwright/test";
import {
  bytesFile,
  checkerboard,
  gifOfSize,
  heic,
  photo,
  rotatedJpeg,
  transparentPng,
  undecodable,
  webp,
} from "./media-fixtures.mjs";
import {
  openStudioAfterConnect,
  previewBody,
  profileButton,
  savedSnapshot,
  selectTab,
  SNAPSHOT_KEY,
  type StoredMediaItem,
} from "./studio-page";
import { scaled } from "../time-scale.mjs";

interface Attempt {
  width: number;
  height: number;
  type: string;
  quality: number | undefined;
}

// What each bitmap was made from and at which size (none asked for: the source's own).
interface Decode {
  source: string;
  width: number | undefined;
  height: number | undefined;
}

interface Observed {
  attempts: Attempt[];
  decodes: number;
  bitmaps: Decode[];
  progress: string[];
}

// Watches the real preparation: every encode (canvas size, type, quality), every decode, and
// every progress step the dialog shows.
async function observePreparation(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const observed = { attempts: [] as unknown[], decodes: 0, bitmaps: [] as unknown[], progress: [] as string[] };
    Object.assign(window, { observed });
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (callback, type, quality) {
      observed.attempts.push({ width: this.width, height: this.height, type, quality });
      toBlob.call(this, callback, type, quality);
    };
    const decode = window.createImageBitmap;
    window.createImageBitmap = function (...args: Parameters<typeof createImageBitmap>) {
      observed.decodes += 1;
      const [source, ...rest]: unknown[] = args;
      const options: ImageBitmapOptions = rest.find((arg) => typeof arg === "object" && arg !== null) ?? {};
      const name = source instanceof Object ? source.constructor.name : typeof source;
      observed.bitmaps.push({ source: name, width: options.resizeWidth, height: options.resizeHeight });
      return decode.apply(window, args);
    } as typeof createImageBitmap;
    document.addEventListener("DOMContentLoaded", () => {
      const title = document.getElementById("progress-title")!;
      const message = document.getElementById("progress-message")!;
      new MutationObserver(() => {
        const step = `${title.textContent} / ${message.textContent}`;
        if (observed.progress.at(-1) !== step) observed.progress.push(step);
      }).observe(message, { childList: true, characterData: true, subtree: true });
    });
  });
}

const observed = (page: Page) => page.evaluate(() => (window as unknown as { observed: Observed }).observed);

async function openImages(page: Page): Promise<void> {
  await observePreparation(page);
  await openStudioAfterConnect(page);
  await selectTab(page, "Images");
}

function lastToast(page: Page) {
  return page.locator("#toast-stack > .toast").last();
}

async function expectToast(page: Page, title: string, body: string | RegExp, error = false): Promise<void> {
  const toast = lastToast(page);
  await expect(toast.locator("strong")).toHaveText(title);
  await expect(toast.locator("span")).toHaveText(body);
  await expect(toast).toHaveClass(error ? "toast error" : "toast");
}

// Picks a 64 × 64 JPEG padded with zeros to `size` bytes in the logo field. The file is made in
// the page: 32 MB sent through the browser's wire protocol would cost more than the whole test.
async function pickPaddedJpeg(page: Page, size: number): Promise<void> {
  const jpeg = readFileSync(checkerboard("board-64.jpg", 64)).toString("base64");
  await page.evaluate(
    ([base64, size]) => {
      const head = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
      const picked = new DataTransfer();
      picked.items.add(new File([head, new Uint8Array(size - head.length)], "padded.jpg", { type: "image/jpeg" }));
      const input = document.querySelector<HTMLInputElement>("#logo-file")!;
      input.files = picked.files;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    },
    [jpeg, size] as const,
  );
}

async function storedItem(page: Page, kind: "logo" | "qr" | "document", profile = 0): Promise<StoredMediaItem> {
  const item = (await savedSnapshot(page)).media[profile]![kind];
  expect(item).not.toBeNull();
  return item!;
}

const bytesOf = (dataUrl: string) => Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64");

// The byte-size text, written out for the figures these tests meet.
function kb(count: number): string {
  if (count < 1024) return `${count} B`;
  return count < 10240 ? `${(Math.round((count * 10) / 1024) / 10).toFixed(1)} KB` : `${Math.round(count / 1024)} KB`;
}

// Pixels of the stored image, read back by drawing it.
function pixelAt(page: Page, dataUrl: string, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    async ([url, px, py]) => {
      const image = new Image();
      image.src = url as string;
      await image.decode();
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [image.naturalWidth, image.naturalHeight];
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      return [...context.getImageData(px as number, py as number, 1, 1).data];
    },
    [dataUrl, x, y] as const,
  );
}

// A 12-megapixel decode takes about a second here, several on a loaded machine; the fixtures are
// made on first use, inside the test that needs them.
const LARGE_IMAGE_MS = scaled(30_000);
test.describe.configure({ timeout: scaled(90_000) });

const meta = (page: Page, kind: string) => page.locator(`#${kind}-meta`);
const removeButton = (page: Page, kind: string) => page.locator(`[data-remove-media="${kind}"]`);

test.describe("still images", () => {
  test("a 4000 × 3000 JPEG logo is decoded once, drawn at 900 × 675 first and stored within the budget", async ({ page }) => {
    const source = photo(4000, 3000);
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(source);
    await expect(lastToast(page).locator("strong")).toHaveText("Image ready", { timeout: LARGE_IMAGE_MS });

    const item = await storedItem(page, "logo");
    const stored = bytesOf(item.dataUrl);
    const { attempts, decodes, bitmaps, progress } = await observed(page);
    // Chromium decodes the file itself once, at the first attempt's size.
    expect(bitmaps).toEqual([{ source: "File", width: 900, height: 675 }]);
    const sides = [900, 756, 635, 533, 448, 376, 316, 265, 223, 187, 157, 132];
    const qualities = [0.86, 0.79, 0.72, 0.65, 0.58, 0.51, 0.44];
    expect(attempts[0]).toEqual({ width: 900, height: 675, type: "image/jpeg", quality: 0.86 });
    expect(attempts.length).toBeGreaterThan(1);
    attempts.forEach((attempt, k) => {
      expect(attempt.width).toBe(sides[k]);
      expect(attempt.quality).toBe(qualities[Math.min(k, 6)]);
    });
    expect(decodes).toBe(1);
    expect(stored.length).toBeLessThanOrEqual(60_000);
    expect([item.width, item.height]).toEqual([attempts.at(-1)!.width, attempts.at(-1)!.height]);
    expect(item).toMatchObject({ mime: "image/jpeg", originalSize: statSync(source).size, name: "photo-4000x3000.jpg" });
    expect(item.path).toMatch(/^\/logo0-[0-9a-f]{16}\.jpg$/);
    expect(item).toMatchObject({ needsUpload: true, deviceId: "" });

    const size = kb(stored.length);
    expect(progress).toEqual([
      "Preparing image / Optimizing the image for fast Corvane loading…",
      `Image ready / Reduced ${kb(statSync(source).size)} to ${size}.`,
    ]);
    await expect(page.locator("#progress-modal")).toBeHidden();
    await expectToast(page, "Image ready", `${item.width} × ${item.height}, ${size} on the Corvane.`);
    await expect(meta(page, "logo")).toHaveText(`${item.width} × ${item.height} · ${size} (was ${kb(statSync(source).size)})`);
    await expect(page.locator("#logo-thumb img")).toHaveAttribute("src", item.dataUrl);
    await expect(page.locator("#media-total")).toHaveText(size);
    await expect(removeButton(page, "logo")).toBeEnabled();
    await expect(previewBody(page).locator("img.logo")).toHaveAttribute("src", item.dataUrl);
    const profile = (await savedSnapshot(page)).config.profiles[0]!;
    expect(profile.logoPath).toBe(item.path);
  });

  test("a JPEG QR image is stored as PNG and keeps its size", async ({ page }) => {
    const source = checkerboard("board-300.jpg", 300);
    await openImages(page);
    await page.locator("#qr-file").setInputFiles(source);
    await expect(lastToast(page).locator("strong")).toHaveText("Image ready");
    const item = await storedItem(page, "qr");
    expect(item).toMatchObject({ mime: "image/png", width: 300, height: 300 });
    expect(item.path).toMatch(/^\/qr0-[0-9a-f]{16}\.png$/);
    expect(bytesOf(item.dataUrl).subarray(1, 4).toString()).toBe("PNG");
    expect((await observed(page)).attempts[0]).toEqual({ width: 300, height: 300, type: "image/png", quality: undefined });
    const size = kb(bytesOf(item.dataUrl).length);
    await expect(meta(page, "qr")).toHaveText(`300 × 300 · ${size} (was ${kb(statSync(source).size)})`);
    await expect(previewBody(page).locator("img.qr")).toHaveAttribute("src", item.dataUrl);
    expect((await savedSnapshot(page)).config.profiles[0]!.qrCodePath).toBe(item.path);
  });

  test("a WebP logo is stored as PNG; a transparent PNG logo keeps its transparency, as JPEG it turns white", async ({ page }) => {
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(webp());
    await expect(meta(page, "logo")).toHaveText(/^500 × 400 · /);
    const fromWebp = await storedItem(page, "logo");
    expect(fromWebp.mime).toBe("image/png");
    expect(fromWebp.path).toMatch(/^\/logo0-[0-9a-f]{16}\.png$/);

    await page.locator("#logo-file").setInputFiles(transparentPng());
    await expect(meta(page, "logo")).toHaveText(/^200 × 200 · /);
    const disc = await storedItem(page, "logo");
    expect(disc.mime).toBe("image/png");
    expect(await pixelAt(page, disc.dataUrl, 2, 2)).toEqual([0, 0, 0, 0]);
    expect(await pixelAt(page, disc.dataUrl, 100, 100)).toEqual([255, 0, 0, 255]);

    // Without a PNG type the same pixels go out as JPEG, the transparency turned white.
    const buffer = readFileSync(transparentPng());
    await page.locator("#logo-file").setInputFiles({ name: "disc", mimeType: "application/octet-stream", buffer });
    await expect(lastToast(page).locator("strong")).toHaveText("Image ready");
    await expect.poll(async () => (await storedItem(page, "logo")).mime).toBe("image/jpeg");
    const untyped = await storedItem(page, "logo");
    expect(untyped.path).toMatch(/^\/logo0-[0-9a-f]{16}\.jpg$/);
    const corner = await pixelAt(page, untyped.dataUrl, 2, 2);
    expect(corner.every((channel) => channel > 245)).toBe(true);
  });

  test("a JPEG with an EXIF rotation is stored upright", async ({ page }) => {
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(rotatedJpeg());
    await expect(meta(page, "logo")).toHaveText(/^200 × 300 · /);
    expect((await observed(page)).bitmaps).toEqual([{ source: "File", width: 200, height: 300 }]);
    const item = await storedItem(page, "logo");
    expect([item.width, item.height]).toEqual([200, 300]);
    const [top, bottom] = [await pixelAt(page, item.dataUrl, 100, 40), await pixelAt(page, item.dataUrl, 100, 260)];
    expect(top[0]).toBeGreaterThan(200);
    expect(top[2]).toBeLessThan(60);
    expect(bottom[2]).toBeGreaterThan(200);
    expect(bottom[0]).toBeLessThan(60);
  });

  test("an image of 32 MB passes the size test; one byte more is refused and the logo stays", async ({ page }) => {
    const limit = 32 * 1024 * 1024;
    await openImages(page);
    await pickPaddedJpeg(page, limit);
    await expectToast(page, "Image ready", /^64 × 64, .* on the Corvane\.$/);
    const before = await storedItem(page, "logo");
    expect(before.originalSize).toBe(limit);
    await expect(meta(page, "logo")).toHaveText(/ \(was 32768 KB\)$/);

    await pickPaddedJpeg(page, limit + 1);
    await expectToast(page, "Could not prepare image", "Choose an image smaller than 32 MB", true);
    await expect(page.locator("#progress-modal")).toBeHidden();
    expect((await storedItem(page, "logo")).path).toBe(before.path);
    await expect(meta(page, "logo")).toHaveText(/ \(was 32768 KB\)$/);
  });

  test("an undecodable file and a HEIC file give the engine's message", async ({ page }) => {
    await openImages(page);
    for (const source of [undecodable(), heic()]) {
      await page.locator("#logo-file").setInputFiles(source);
      await expectToast(page, "Could not prepare image", "The source image could not be decoded.", true);
      await expect(page.locator("#progress-modal")).toBeHidden();
    }
    await expect(meta(page, "logo")).toHaveText("No image selected");
    await expect(removeButton(page, "logo")).toBeDisabled();
    expect(await page.evaluate((key) => localStorage.getItem(key), SNAPSHOT_KEY)).toBeNull();
  });
});

test.describe("GIFs", () => {
  test("a GIF of 250 KB is kept byte for byte; one byte more is refused", async ({ page }) => {
    const kept = gifOfSize(256_000);
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(kept);
    await expectToast(page, "Animated GIF ready", "60 × 40, 250 KB on the Corvane · original animation preserved.");
    const item = await storedItem(page, "logo");
    expect(bytesOf(item.dataUrl).equals(readFileSync(kept))).toBe(true);
    expect(item).toMatchObject({ mime: "image/gif", width: 60, height: 40, originalSize: 0 });
    expect(item.path).toMatch(/^\/logo0-[0-9a-f]{16}\.gif$/);
    const { attempts, decodes, progress } = await observed(page);
    expect([attempts.length, decodes]).toEqual([0, 1]);
    expect(progress).toEqual([
      "Checking animation / Verifying the original GIF for Corvane storage…",
      "Animation ready / Original 250 KB GIF preserved without changes.",
    ]);
    await expect(meta(page, "logo")).toHaveText("60 × 40 · 250 KB");
    await expect(previewBody(page).locator("img.logo")).toHaveAttribute("src", item.dataUrl);

    await page.locator("#logo-file").setInputFiles(gifOfSize(256_001));
    await expectToast(
      page,
      "GIF not added",
      "Animated GIFs must be 250 KB or smaller. Reduce the frame count, dimensions, or color count and try again",
      true,
    );
    expect((await storedItem(page, "logo")).path).toBe(item.path);
    await expect(meta(page, "logo")).toHaveText("60 × 40 · 250 KB");
  });

  test("a file named anim.GIF is a GIF whatever its type", async ({ page }) => {
    await openImages(page);
    const buffer = readFileSync(gifOfSize(4_000));
    await page.locator("#qr-file").setInputFiles({ name: "anim.GIF", mimeType: "application/octet-stream", buffer });
    await expect(lastToast(page).locator("strong")).toHaveText("Animated GIF ready");
    const item = await storedItem(page, "qr");
    expect(item.path).toMatch(/^\/qr0-[0-9a-f]{16}\.gif$/);
    expect(item.mime).toBe("image/gif");
  });
});

test.describe("documents", () => {
  test("Menu.PDF is accepted and typed as PDF; menu.doc is refused", async ({ page }) => {
    await openImages(page);
    const buffer = Buffer.from("%PDF-1.4 menu of the day");
    await page.locator("#document-file").setInputFiles({ name: "Menu.PDF", mimeType: "", buffer });
    await expectToast(page, "Document ready", "Menu.PDF will open when someone taps the card footer.");
    const item = await storedItem(page, "document");
    expect(item).toMatchObject({ mime: "application/pdf", width: 0, height: 0, originalSize: buffer.length });
    expect(item.path).toMatch(/^\/document0-[0-9a-f]{16}\.pdf$/);
    expect(item.dataUrl.startsWith("data:application/pdf;base64,")).toBe(true);
    await expect(page.locator("#document-thumb")).toHaveText("PDF");
    await expect(meta(page, "document")).toHaveText(`Menu.PDF · ${buffer.length} B`);
    await expect(page.locator("#media-total")).toHaveText(`${buffer.length} B`);
    await expect(previewBody(page).locator(".document-link")).toHaveText("Open document");
    await expect(page.locator("#progress-modal")).toBeHidden();

    await page.locator("#document-file").setInputFiles({ name: "menu.doc", mimeType: "application/msword", buffer });
    await expectToast(page, "Could not use document", "Choose a .txt or .pdf file.", true);
    expect((await storedItem(page, "document")).name).toBe("Menu.PDF");
  });

  test("a document of 2 MB is accepted; one byte more is refused", async ({ page }) => {
    const limit = 2 * 1024 * 1024;
    await openImages(page);
    await page.locator("#document-file").setInputFiles(bytesFile("notes.txt", limit));
    await expectToast(page, "Document ready", "notes.txt will open when someone taps the card footer.");
    await expect(page.locator("#document-thumb")).toHaveText("TXT");
    await expect(meta(page, "document")).toHaveText("notes.txt · 2048 KB");
    expect((await storedItem(page, "document")).mime).toBe("text/plain");

    await page.locator("#document-file").setInputFiles(bytesFile("big.txt", limit + 1));
    await expectToast(
      page,
      "Document is too large",
      "Choose a TXT or PDF smaller than 2 MB so it fits safely on the Corvane.",
      true,
    );
    await expect(meta(page, "document")).toHaveText("notes.txt · 2048 KB");
  });
});

test.describe("the Images tab", () => {
  test("the total adds every item; removing the logo empties its path and the preview", async ({ page }) => {
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(checkerboard("board-200.jpg", 200));
    await expect(removeButton(page, "logo")).toBeEnabled();
    await page.locator("#document-file").setInputFiles({ name: "a.txt", mimeType: "text/plain", buffer: Buffer.alloc(1500) });
    await expect(meta(page, "document")).toHaveText("a.txt · 1.5 KB");
    const logo = await storedItem(page, "logo");
    await expect(page.locator("#media-total")).toHaveText(kb(bytesOf(logo.dataUrl).length + 1500));

    // Enter in a field of the editor form never reaches the remove button.
    await selectTab(page, "Content");
    await page.locator('[data-field="title"]').press("Enter");
    await selectTab(page, "Images");
    await expect(removeButton(page, "logo")).toBeEnabled();

    await removeButton(page, "logo").click();
    await expect(meta(page, "logo")).toHaveText("No image selected");
    await expect(page.locator("#logo-thumb")).toHaveText("LOGO");
    await expect(removeButton(page, "logo")).toBeDisabled();
    await expect(page.locator("#media-total")).toHaveText("1.5 KB");
    await expect(previewBody(page).locator(".logo.placeholder")).toHaveText("C");
    expect((await savedSnapshot(page)).media[0]!.logo).toBeNull();
  });

  test("the same bytes in two profiles share the digest under each profile's name", async ({ page }) => {
    const source = checkerboard("board-120.jpg", 120);
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(source);
    await expect(meta(page, "logo")).toHaveText(/^120 × 120/);
    await profileButton(page, 1).click();
    await expect(meta(page, "logo")).toHaveText("No image selected");
    await page.locator("#logo-file").setInputFiles(source);
    await expect(meta(page, "logo")).toHaveText(/^120 × 120/);
    const [first, second] = [await storedItem(page, "logo", 0), await storedItem(page, "logo", 1)];
    expect(first.path).toMatch(/^\/logo0-[0-9a-f]{16}\.jpg$/);
    expect(second.path).toBe(first.path.replace("/logo0-", "/logo1-"));
  });

  test("an image belongs to the profile that was active when it was picked", async ({ page }) => {
    await openImages(page);
    await page.locator("#logo-file").setInputFiles(photo(4000, 3000));
    await expect(page.locator("#progress-modal")).toBeVisible();
    await page.keyboard.press("Control+2");
    await expect(page.locator("#editor-title")).toHaveText("Profile 2");
    await expect(lastToast(page).locator("strong")).toHaveText("Image ready", { timeout: LARGE_IMAGE_MS });
    await expect(meta(page, "logo")).toHaveText("No image selected");
    const snapshot = await savedSnapshot(page);
    expect(snapshot.media[0]!.logo!.path).toMatch(/^\/logo0-/);
    expect(snapshot.config.profiles[0]!.logoPath).toBe(snapshot.media[0]!.logo!.path);
    expect([snapshot.media[1]!.logo, snapshot.config.profiles[1]!.logoPath]).toEqual([null, ""]);
    await profileButton(page, 0).click();
    await expect(meta(page, "logo")).toHaveText(/ \(was /);
  });

  test("a path naming a device file the project does not hold shows the empty state", async ({ page }) => {
    await page.addInitScript((key) => {
      if (localStorage.getItem(key)) return;
      localStorage.setItem(key, JSON.stringify({
        version: 2,
        activeProfile: 0,
        config: { global: {}, profiles: [{ qrCodePath: "/qr0-0123456789abcdef.png" }] },
        media: [],
      }));
    }, SNAPSHOT_KEY);
    await openImages(page);
    await expect(meta(page, "qr")).toHaveText("No image selected");
    await expect(page.locator("#qr-thumb")).toHaveText("QR");
    await expect(removeButton(page, "qr")).toBeDisabled();
    await expect(page.locator("#media-total")).toHaveText("0 KB");
  });
});
