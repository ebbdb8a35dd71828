import { expect, test } from "@playwright/test";
import {
  fillStorageQuota,
  openStudio,
  openStudioWithStoppedClock,
  previewBody,
  profileButton,
  readSnapshot,
  savedSnapshot,
  SNAPSHOT_KEY,
} from "./studio-page";

test.describe("the local save", () => {
  test("a burst of edits gives one storage write, 350 ms after the last", async ({ page }) => {
    await page.addInitScript((key) => {
      const writes: number[] = [];
      Object.assign(window, { snapshotWrites: writes });
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (name: string, value: string) {
        if (name === key) writes.push(performance.now());
        setItem.call(this, name, value);
      };
    }, SNAPSHOT_KEY);
    await openStudioWithStoppedClock(page);
    const writes = () => page.evaluate(() => (window as unknown as { snapshotWrites: number[] }).snapshotWrites.length);

    const headline = page.locator('[data-field="title"]');
    await headline.fill("");
    for (const key of "Jx Bakery") {
      await headline.press(key);
      await page.clock.runFor(100);
    }
    await page.locator('[data-field="bodyTextFontSize"]').fill("20");
    await expect(page.locator("#save-state")).toHaveText("Saving…");

    await page.clock.runFor(349);
    expect(await writes()).toBe(0);
    await page.clock.runFor(1);
    expect(await writes()).toBe(1);
    await page.clock.runFor(5000);
    expect(await writes()).toBe(1);
    const profile = (await savedSnapshot(page)).config.profiles[0]!;
    expect([profile.title, profile.bodyTextFontSize]).toEqual(["Jx Bakery", 20]);
  });

  test("a reload restores the project and the active profile of the last save", async ({ page }) => {
    await openStudio(page);
    await profileButton(page, 1).click();
    await page.locator('[data-field="title"]').fill("Jx Dock");
    await page.locator('[data-field="ssidName"]').fill("Dock Wi-Fi");
    // Leaving the field writes it once more (its change event) while profile 2 is still active.
    await page.locator('[data-field="ssidName"]').blur();
    expect((await savedSnapshot(page)).activeProfile).toBe(1);
    // Selecting a profile schedules no save, so profile 2 stays the stored one.
    await profileButton(page, 2).click();
    await expect(page.locator("#editor-title")).toHaveText("Profile 3");

    await page.reload();
    await expect(profileButton(page, 1)).toHaveClass(/active/);
    await expect(page.locator("#editor-title")).toHaveText("Dock Wi-Fi");
    await expect(page.locator('[data-field="title"]')).toHaveValue("Jx Dock");
    await expect(previewBody(page)).toContainText("Jx Dock");
    await expect(profileButton(page, 1).locator(".profile-name")).toHaveText("Dock Wi-Fi");
    await profileButton(page, 0).click();
    await expect(page.locator('[data-field="title"]')).toHaveValue("Your Name");
  });

  test("a full storage quota gives Local save failed and the error toast, and the project stays", async ({ page }) => {
    await openStudio(page);
    await fillStorageQuota(page);

    await page.locator('[data-field="title"]').fill("Jx Kept");
    await expect(page.locator("#save-state")).toHaveText("Local save failed");
    const toast = page.locator("#toast-stack .toast.error");
    await expect(toast).toHaveCount(1);
    await expect(toast).toContainText("Could not save project");
    await expect(toast).toContainText(
      "The project remains open, but its images may exceed local storage. Export a CVN before closing Studio.",
    );
    await expect(page.locator('[data-field="title"]')).toHaveValue("Jx Kept");
    await expect(previewBody(page)).toContainText("Jx Kept");
    expect(await readSnapshot(page)).toBeNull();

    // With room again, the next change saves everything kept in memory.
    await page.evaluate(() => {
      for (const key of Object.keys(localStorage)) if (key.startsWith("filler-")) localStorage.removeItem(key);
    });
    await page.locator('[data-field="email"]').fill("jx@dock.test");
    const profile = (await savedSnapshot(page)).config.profiles[0]!;
    expect([profile.title, profile.email]).toEqual(["Jx Kept", "jx@dock.test"]);
  });
});
