import { expect, test } from "@playwright/test";
import { bytesFile } from "./media-fixtures.mjs";
import {
  fillStorageQuota,
  openStudio,
  openStudioAfterConnect,
  openStudioWithStoppedClock,
  previewBody,
  profileButton,
  readSnapshot,
  savedSnapshot,
  selectTab,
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

test.describe("a project as large as the footer documents allow", () => {
  test("two documents of 1.9 MB and 1 MB are saved and come back after a reload", async ({ page }) => {
    await openStudioAfterConnect(page);
    await selectTab(page, "Images");
    const documents = [
      { profile: 0, name: "menu.txt", bytes: 1_900_000 },
      { profile: 1, name: "prices.txt", bytes: 1_000_000 },
    ];
    for (const { profile, name, bytes } of documents) {
      await profileButton(page, profile).click();
      await page.locator("#document-file").setInputFiles(bytesFile(name, bytes));
      await expect(page.locator("#document-meta")).toHaveText(`${name} · ${Math.round(bytes / 1024)} KB`);
      await expect(page.locator("#save-state")).toHaveText("Saved locally");
    }

    await page.reload();
    const media = (await savedSnapshot(page)).media;
    expect(documents.map(({ profile }) => media[profile]!.document?.name)).toEqual(["menu.txt", "prices.txt"]);
    await selectTab(page, "Images");
    await expect(page.locator("#document-meta")).toHaveText("prices.txt · 977 KB");
    await expect(page.locator("#save-state")).toHaveText("Saved locally");
  });
});
