import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test, type Page } from "@playwright/test";
import { noisePng } from "../../bench/preview/noise-png.mjs";
import { cvnText, hashPath } from "./cvn-card.mjs";
import { gifOfSize } from "./media-fixtures.mjs";
import { openStudioAfterConnect, previewBody, readSnapshot, savedSnapshot, SNAPSHOT_KEY } from "./studio-page";
import { scaled } from "../time-scale.mjs";
import { ENGINE_DECODER, watchBase64Decoders } from "../base64-decoders.mjs";

interface StoredItem {
  dataUrl: string;
  width: number;
  height: number;
  originalSize: number;
  name: string;
  path: string;
  needsUpload: boolean;
  deviceId: string;
}
type StoredMedia = Record<"logo" | "qr" | "document", StoredItem | null>[];

const SMALL_LOGO = noisePng(90, 90, 3); // about 24 KB: within the 60 KB budget
const SMALL_QR = noisePng(60, 60, 5);
const BIG_LOGO = noisePng(220, 180, 7); // about 119 KB: re-prepared
const MENU = Buffer.from("Today: sourdough, rye and a very good croissant.\n");
// The page saves locally 350 ms after the last change.
const PAST_SAVE_DELAY_MS = 1000;

const folder = mkdtempSync(join(tmpdir(), "corvane-cvn-"));
// A worker may come back to this file after its afterAll, so the folder is made again as needed.
test.afterAll(() => rmSync(folder, { recursive: true, force: true }));

function cardFile(name: string, text: string): string {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  writeFileSync(path, text);
  return path;
}

async function storedMedia(page: Page): Promise<StoredMedia> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "{}").media as StoredMedia, SNAPSHOT_KEY);
}

async function importFile(page: Page, path: string): Promise<void> {
  await page.locator("#cvn-file").setInputFiles(path);
}

async function expectToast(page: Page, title: string, body: string | RegExp, error = false): Promise<void> {
  const toast = page.locator(error ? "#toast-stack .toast.error" : "#toast-stack .toast:not(.error)").last();
  // Large cards take a while on a busy machine.
  await expect(toast.locator("strong")).toHaveText(title, { timeout: scaled(30_000) });
  await expect(toast.locator("span")).toHaveText(body);
}

// A project of three files under content-hash paths, with extra keys everywhere, imported once.
const logoPath = hashPath(SMALL_LOGO, "logo", 0, "png");
const qrPath = hashPath(SMALL_QR, "qr", 2, "png");
const menuPath = hashPath(MENU, "document", 3, "txt");
const seedCard = cvnText(
  [
    { title: "Jx Bakery", logoPath, zExtra: "kept", custom: { SYS_HEADER: "JX", more: 1 } },
    { ssidName: " \u{1F6DC} Jx Dock" },
    { qrCodePath: qrPath, templateFile: "/templates/linktree.html" },
    { textFilePath: menuPath, footerText: "Menu" },
  ],
  { [logoPath]: SMALL_LOGO, [qrPath]: SMALL_QR, [menuPath]: MENU, "/unused.png": SMALL_QR },
  { extraTop: { kept: true } },
);

test.describe("the CVN file in the browser", () => {
  test("export downloads two-space UTF-8 JSON without a BOM, named by the UTC date; importing it gives the same project", async ({
    page,
  }) => {
    test.slow(); // two imports and an export in one test
    await openStudioAfterConnect(page);
    await importFile(page, cardFile("seed.cvn", seedCard));
    await expectToast(page, "CVN imported", "seed.cvn loaded. All four profiles and their media are ready to edit.");
    const seeded = await savedSnapshot(page);
    const seededMedia = await storedMedia(page);
    const seededPreview = await page.locator("#card-preview").getAttribute("srcdoc");
    expect(seededMedia[0]!.logo!.path).toBe(logoPath);
    expect(seededMedia[2]!.qr!.path).toBe(qrPath);
    expect(seededMedia[3]!.document!.path).toBe(menuPath);

    const downloading = page.waitForEvent("download");
    const today = new Date().toISOString().slice(0, 10);
    await page.locator("#export-cvn").click();
    const download = await downloading;
    await expectToast(
      page,
      "CVN exported",
      "The private backup includes card data, media, and any saved Node-mode password.",
    );
    expect(download.suggestedFilename()).toBe(`corvane-card-${today}.cvn`);
    const bytes = readFileSync(await download.path());
    expect([...bytes.subarray(0, 4)]).toEqual([0x7b, 0x0a, 0x20, 0x20]); // "{\n  ", no byte-order mark
    const text = bytes.toString("utf8");
    const exported = JSON.parse(text);
    expect(text).toBe(JSON.stringify(exported, null, 2));
    expect(text).toContain("\u{1F6DC} Jx Dock");
    expect(Object.keys(exported.files)).toEqual([logoPath, qrPath, menuPath]);
    expect(exported.files[logoPath]).toBe(SMALL_LOGO.toString("base64"));
    expect(exported.config).toEqual(seeded.config);

    // A different project first, so the import has something to replace.
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await expect(page.locator('[data-field="title"]')).toHaveValue("Your Name");
    await importFile(page, cardFile("again.cvn", text));
    await expectToast(page, "CVN imported", /^again\.cvn loaded\./);
    const again = await savedSnapshot(page);
    expect(JSON.stringify(again.config)).toBe(JSON.stringify(seeded.config));
    expect(await storedMedia(page)).toEqual(seededMedia);
    expect(await page.locator("#card-preview").getAttribute("srcdoc")).toBe(seededPreview);
    await expect(previewBody(page)).toContainText("Jx Bakery");
  });

  test("Ctrl+S and Meta+S export from a text field", async ({ page }) => {
    await openStudioAfterConnect(page);
    await page.locator('[data-field="title"]').fill("Jx Keys");
    for (const keys of ["Control+s", "Meta+s"]) {
      const downloading = page.waitForEvent("download");
      await page.keyboard.press(keys);
      const exported = JSON.parse(readFileSync(await (await downloading).path(), "utf8"));
      expect(exported.config.profiles[0].title).toBe("Jx Keys");
    }
  });

  test("over-budget images are prepared again and renamed by content; those within keep their bytes", async ({
    page,
  }) => {
    test.slow(); // image preparation
    await page.addInitScript(() => {
      const seen: string[] = [];
      Object.assign(window, { progressSeen: seen });
      new MutationObserver(() => {
        const message = document.getElementById("progress-message")?.textContent ?? "";
        if (seen.at(-1) !== message) seen.push(message);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await openStudioAfterConnect(page);
    // Markup in a path never reaches the preview: the item is renamed and only its data URL shows.
    const markup = '/q"><b id=injected>.png';
    const text = cvnText([{ qrCodePath: markup }, { logoPath: "/photos/big.png" }, {}, {}], {
      [markup]: SMALL_QR,
      "/photos/big.png": BIG_LOGO,
    });
    await importFile(page, cardFile("big.cvn", text));
    await expectToast(page, "CVN imported", /^big\.cvn loaded\./);
    const snapshot = await savedSnapshot(page);
    const media = await storedMedia(page);

    const big = media[1]!.logo!;
    const preparedBytes = Buffer.from(big.dataUrl.split(",")[1]!, "base64");
    expect(BIG_LOGO.length).toBeGreaterThan(60_000);
    expect(preparedBytes.length).toBeLessThanOrEqual(60_000);
    expect(big).toMatchObject({ originalSize: BIG_LOGO.length, name: "big.png", needsUpload: true, deviceId: "" });
    expect(big.path).toBe(hashPath(preparedBytes, "logo", 1, "png"));

    const qr = media[0]!.qr!;
    expect(qr).toMatchObject({ width: 60, height: 60, originalSize: 0, name: 'q"><b id=injected>.png' });
    expect(qr.dataUrl).toBe(`data:image/png;base64,${SMALL_QR.toString("base64")}`);
    expect(qr.path).toBe(hashPath(SMALL_QR, "qr", 0, "png"));

    expect([snapshot.config.profiles[0]!.qrCodePath, snapshot.config.profiles[1]!.logoPath]).toEqual([qr.path, big.path]);
    await expect(previewBody(page).locator("img.qr")).toHaveAttribute("src", qr.dataUrl);
    await expect(previewBody(page).locator("#injected")).toHaveCount(0);
    const seen = await page.evaluate(() => (window as unknown as { progressSeen: string[] }).progressSeen);
    expect(seen).toEqual(
      expect.arrayContaining(["Validating card data and media…", "Optimizing /photos/big.png for Corvane storage…", "Ready."]),
    );
  });

  test("the stored files are decoded by Uint8Array.fromBase64 where the engine has it, else by atob", async ({ page }) => {
    await page.addInitScript(watchBase64Decoders([SMALL_LOGO, SMALL_QR, MENU].map((bytes) => bytes.toString("base64"))));
    await openStudioAfterConnect(page);
    const decoder: unknown = await page.evaluate(ENGINE_DECODER);
    await page.evaluate(() => Reflect.get(window, "__base64Decoders").splice(0));
    await importFile(page, cardFile("decoded.cvn", seedCard));
    await expectToast(page, "CVN imported", /^decoded\.cvn loaded\./);
    // One decode for each of the three files the profiles name.
    expect(await page.evaluate(() => Reflect.get(window, "__base64Decoders"))).toEqual([decoder, decoder, decoder]);
  });

  test("a stored GIF of 250 KB, over the image budget, keeps its bytes", async ({ page }) => {
    const gif = readFileSync(gifOfSize(256_000));
    await openStudioAfterConnect(page);
    await importFile(page, cardFile("gif.cvn", cvnText([{ logoPath: "/anim.gif" }, {}, {}, {}], { "/anim.gif": gif })));
    await expectToast(page, "CVN imported", /^gif\.cvn loaded\./);
    await savedSnapshot(page);
    const logo = (await storedMedia(page))[0]!.logo!;
    expect(logo.dataUrl).toBe(`data:image/gif;base64,${gif.toString("base64")}`);
    expect(logo).toMatchObject({ width: 60, height: 40, originalSize: 256_000, path: hashPath(gif, "logo", 0, "gif") });
  });

  const REFUSED = [
    { name: "missing.cvn", text: cvnText([{}, {}, { logoPath: "/logo.png" }, {}], {}), body: "The CVN is missing /logo.png" },
    { name: "five.cvn", text: cvnText([{}, {}, {}, {}, {}], {}), body: "The CVN configuration is incomplete" },
    { name: "other.cvn", text: cvnText([{}, {}, {}, {}], {}, { type: "Other" }), body: "This is not a supported Corvane CVN file" },
    // The forgiving decoder reads it; markup in a name or type never reaches the preview.
    {
      name: "undecodable.cvn",
      text: cvnText([{ logoPath: '/x"><img src=x onerror=alert(1)>.png' }, {}, {}, {}], {
        '/x"><img src=x onerror=alert(1)>.png': Buffer.from("not an image"),
      }),
      body: /./,
    },
  ];
  for (const { name, text, body } of REFUSED) {
    test(`a refused file (${name}) leaves the project and local storage byte for byte as they were`, async ({ page }) => {
      await page.clock.install();
      await openStudioAfterConnect(page);
      await importFile(page, cardFile(`seed-${name}`, seedCard));
      await expectToast(page, "CVN imported", /loaded/);
      await page.locator('[data-field="title"]').fill("Jx Edited");
      await savedSnapshot(page);
      const storedBefore = await page.evaluate((key) => localStorage.getItem(key), SNAPSHOT_KEY);
      const previewBefore = await page.locator("#card-preview").getAttribute("srcdoc");

      await importFile(page, cardFile(name, text));
      await expectToast(page, "Could not import CVN", body, true);
      await expect(page.locator("#progress-modal")).toBeHidden();
      // Moved past the save delay, the page's clock runs a save that the refusal scheduled.
      await page.clock.runFor(PAST_SAVE_DELAY_MS);
      expect(await page.evaluate((key) => localStorage.getItem(key), SNAPSHOT_KEY)).toBe(storedBefore);
      expect(await page.locator("#card-preview").getAttribute("srcdoc")).toBe(previewBefore);
      await expect(page.locator('[data-field="title"]')).toHaveValue("Jx Edited");
      await expect(page.locator("#save-state")).toHaveText("Saved locally");
      expect((await readSnapshot(page))!.activeProfile).toBe(0);
    });
  }
});
