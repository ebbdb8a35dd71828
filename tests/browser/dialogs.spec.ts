import { expect, test, type Page } from "@playwright/test";
import { openStudio } from "./studio-page";

// Dialogs whose openers belong to later work are opened the way the dialog
// mechanics open every dialog: by removing the backdrop's hidden attribute.
async function openDialogs(page: Page, ids: string[]): Promise<void> {
  await page.evaluate((list) => {
    for (const id of list) document.getElementById(id)!.hidden = false;
  }, ids);
}

async function openDialogIds(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".modal-backdrop")].filter((d) => !d.hidden).map((d) => d.id),
  );
}

const CLOSABLE = [
  "url-import-modal",
  "load-corvane-modal",
  "deployment-complete-modal",
  "about-modal",
  "hardware-pin-modal",
  "production-modal",
  "hardware-confirm-modal",
];

test.beforeEach(async ({ page }) => openStudio(page));

test.describe("the about dialog", () => {
  test("opens from Help / About and closes with Close", async ({ page }) => {
    const about = page.locator("#about-modal");
    await expect(about).toBeHidden();
    await page.getByRole("button", { name: "Help / About" }).click();
    await expect(about).toBeVisible();
    await expect(about.getByRole("heading", { name: "About Corvane" })).toBeVisible();
    await about.getByRole("button", { name: "Close" }).click();
    await expect(about).toBeHidden();
  });
});

test.describe("Escape", () => {
  const CASES = [
    { open: ["url-import-modal", "about-modal"], after: [[]] },
    { open: ["load-corvane-modal", "deployment-complete-modal", "hardware-pin-modal"], after: [[]] },
    { open: ["production-modal", "hardware-confirm-modal"], after: [["production-modal"], []] },
    { open: ["about-modal", "production-modal", "hardware-confirm-modal"], after: [["production-modal"], []] },
    { open: ["progress-modal", "about-modal"], after: [["progress-modal"], ["progress-modal"]] },
  ];
  for (const { open, after } of CASES) {
    test(`with ${open.join(" + ")} open closes them in order`, async ({ page }) => {
      await openDialogs(page, open);
      for (const stillOpen of after) {
        await page.keyboard.press("Escape");
        expect(await openDialogIds(page)).toEqual(stillOpen);
      }
    });
  }

  test("works while the focus is in a dialog's field", async ({ page }) => {
    await openDialogs(page, ["url-import-modal"]);
    await page.locator("#cvn-url").focus();
    await page.keyboard.press("Escape");
    expect(await openDialogIds(page)).toEqual([]);
  });
});

test.describe("a click beside the dialog box", () => {
  for (const id of CLOSABLE) {
    test(`closes #${id}, a click inside its box does not`, async ({ page }) => {
      await openDialogs(page, [id]);
      const backdrop = page.locator(`#${id}`);
      await backdrop.locator("h2").click();
      await backdrop.locator("p").first().click();
      await expect(backdrop).toBeVisible();
      await backdrop.click({ position: { x: 8, y: 8 } });
      await expect(backdrop).toBeHidden();
    });
  }

  test("leaves the progress dialog open", async ({ page }) => {
    await openDialogs(page, ["progress-modal"]);
    await page.locator("#progress-modal").click({ position: { x: 8, y: 8 } });
    await expect(page.locator("#progress-modal")).toBeVisible();
  });
});
