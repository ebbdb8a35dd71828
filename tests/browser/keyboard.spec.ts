import { expect, test } from "@playwright/test";
import {
  openStudio,
  openStudioWithStoppedClock,
  profileButton,
  readSnapshot,
  recordKeyOutcomes,
  selectTab,
} from "./studio-page";

const DEFAULT_LED_COLORS = ["#EF6473", "#EFAC42", "#44BD83", "#5D8DE5"];

test.describe("profile shortcuts", () => {
  for (const modifier of ["Control", "Meta"]) {
    test(`${modifier}+1 to 4 switch profiles, keep the tab and schedule no save`, async ({ page }) => {
      await openStudioWithStoppedClock(page);
      await selectTab(page, "Appearance");
      await page.locator('[data-field="bgColor"]').focus();
      for (const index of [2, 0, 3, 1]) {
        await page.keyboard.press(`${modifier}+${index + 1}`);
        await expect(profileButton(page, index)).toHaveClass(/active/);
        await expect(page.locator(".profile-item.active")).toHaveCount(1);
        await expect(page.locator("#editor-title")).toHaveText(`Profile ${index + 1}`);
        await expect(page.locator('.tab[data-tab="appearance"]')).toHaveClass(/active/);
        await expect(page.locator('.tab-panel[data-panel="appearance"]')).toBeVisible();
        await expect(page.locator('[data-color-output="profileLedColor"]')).toHaveText(DEFAULT_LED_COLORS[index]!);
      }
      await expect(page.locator("#save-state")).toHaveText("Saved locally");
      await page.clock.runFor(1000);
      expect(await readSnapshot(page)).toBeNull();
    });
  }

  test("act inside a text field and beneath an open dialog", async ({ page }) => {
    await openStudioWithStoppedClock(page);
    const headline = page.locator('[data-field="title"]');
    await headline.focus();
    await page.keyboard.press("Control+3");
    await expect(headline).toHaveValue("Profile 3");
    await page.locator("#about-corvane").click();
    await page.keyboard.press("Control+4");
    await expect(page.locator("#about-modal")).toBeVisible();
    await expect(profileButton(page, 3)).toHaveClass(/active/);
    await expect(page.locator("#editor-title")).toHaveText("Profile 4");
  });
});

test.describe("after a click in the preview", () => {
  // The sandboxed frame runs no script, so keys pressed while it holds the focus would
  // never reach the page. The page's timers run here: it takes the focus back on a timer.
  const CASES = [
    { keys: "Control+2", taken: true },
    { keys: "Meta+3", taken: true },
    { keys: "Control+s", taken: true },
    { keys: "Escape", taken: false },
  ];
  for (const { keys, taken } of CASES) {
    test(`${keys} reaches the page`, async ({ page }) => {
      await openStudio(page);
      await recordKeyOutcomes(page);
      await page.locator("#card-preview").click({ position: { x: 60, y: 200 } });
      await page.keyboard.press(keys);
      await expect(page.locator("body")).toHaveAttribute("data-last-key", keys.split("+").pop()!);
      await expect(page.locator("body")).toHaveAttribute("data-last-key-prevented", String(taken));
    });
  }

  test("a profile switch and Escape act, click after click", async ({ page }) => {
    await openStudio(page);
    const frame = page.locator("#card-preview");
    await frame.click({ position: { x: 60, y: 200 } });
    await page.keyboard.press("Control+2");
    await expect(profileButton(page, 1)).toHaveClass(/active/);
    await page.locator("#about-corvane").click();
    await expect(page.locator("#about-modal")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.locator("#about-modal")).toBeHidden();
    await frame.click({ position: { x: 80, y: 300 } });
    await page.keyboard.press("Control+4");
    await expect(profileButton(page, 3)).toHaveClass(/active/);
    await expect(page.locator("#editor-title")).toHaveText("Profile 4");
  });
});

test.describe("the export key", () => {
  const CASES = [
    { keys: "Control+s", taken: true },
    { keys: "Meta+s", taken: true },
    { keys: "Control+Shift+S", taken: true },
    { keys: "s", taken: false },
  ];
  for (const { keys, taken } of CASES) {
    test(`${keys} in a text field ${taken ? "is kept from the web view" : "is left alone"}`, async ({ page }) => {
      await openStudioWithStoppedClock(page);
      await recordKeyOutcomes(page);
      await page.locator('[data-field="title"]').focus();
      await page.keyboard.press(keys);
      await expect(page.locator("body")).toHaveAttribute("data-last-key-prevented", String(taken));
    });
  }
});
