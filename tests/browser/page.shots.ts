import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, type Page } from "@playwright/test";
import { fillStorageQuota, openStudio, selectTab } from "./studio-page";

const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "build-shots");
mkdirSync(SHOTS, { recursive: true });

const SIZES = [
  { width: 1280, height: 820 },
  { width: 1100, height: 760 },
];

async function shoot(page: Page, name: string): Promise<void> {
  const { width } = page.viewportSize()!;
  // Finite animations (tab fade, toast slide) are finished for the picture.
  await page.screenshot({ path: join(SHOTS, `${width}-${name}.png`), animations: "disabled" });
}

for (const size of SIZES) {
  test.describe(`at ${size.width} × ${size.height}`, () => {
    test.use({ viewport: size });

    test("tabs", async ({ page }) => {
      await openStudio(page);
      for (const [label, name] of [["Content", "content"], ["Images", "media"], ["Appearance", "appearance"], ["Device", "device"]]) {
        await selectTab(page, label!);
        await shoot(page, `tab-${name}`);
      }
      await selectTab(page, "Content");
      await page.locator('[data-field="templateFile"]').selectOption("/templates/retro.html");
      await page.locator(".editor-pane").evaluate((pane) => pane.scrollTo(0, pane.scrollHeight));
      await shoot(page, "tab-content-retro");
      await page.locator('[data-preview-size="desktop"]').click();
      await shoot(page, "preview-desktop");
    });

    test("dialogs", async ({ page }) => {
      await openStudio(page);
      await page.getByRole("button", { name: "Help / About" }).click();
      await shoot(page, "about");
      await page.keyboard.press("Escape");
      await page.evaluate(() => {
        document.getElementById("progress-bar")!.style.width = "45%";
        document.getElementById("progress-modal")!.hidden = false;
      });
      await shoot(page, "progress");
      await page.evaluate(() => (document.getElementById("progress-modal")!.hidden = true));
      for (const id of ["url-import-modal", "load-corvane-modal", "deployment-complete-modal", "hardware-pin-modal", "production-modal", "hardware-confirm-modal"]) {
        await page.evaluate((dialog) => (document.getElementById(dialog)!.hidden = false), id);
        await shoot(page, id);
        await page.evaluate((dialog) => (document.getElementById(dialog)!.hidden = true), id);
      }
    });

    test("toast under a dialog", async ({ page }) => {
      await openStudio(page);
      await fillStorageQuota(page);
      await page.locator('[data-field="title"]').fill("Harbor Bakery");
      await page.locator("#toast-stack .toast").waitFor();
      await shoot(page, "toast");
      await page.getByRole("button", { name: "Help / About" }).click();
      await shoot(page, "toast-under-about");
    });
  });
}
