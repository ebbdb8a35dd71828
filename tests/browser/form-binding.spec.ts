import { expect, test, type Page } from "@playwright/test";
import {
  openStudio,
  openStudioWithStoppedClock,
  previewBody,
  profileButton,
  recordKeyOutcomes,
  savedSnapshot,
  selectTab,
  type StoredSnapshot,
} from "./studio-page";

type Scope = "field" | "global" | "custom";

interface TextCase {
  label: string;
  scope: Scope;
  key: string;
  tab: string;
  text: string;
  // Where each keystroke shows besides the project: the preview or the name.
  shows: "preview" | "name" | "project";
  setup?: (page: Page) => Promise<void>;
}

const chooseRetro = async (page: Page) => {
  await page.locator('[data-field="templateFile"]').selectOption("/templates/retro.html");
};

// Every typed text starts with "Jx", which the default card never shows, so
// each prefix is new in the preview.
const TEXT_CASES: TextCase[] = [
  { label: "Broadcast name", scope: "field", key: "ssidName", tab: "Content", text: "Jx Harbor", shows: "name" },
  { label: "Headline", scope: "field", key: "title", tab: "Content", text: "Jx Bakery", shows: "preview" },
  { label: "Email", scope: "field", key: "email", tab: "Content", text: "Jx@harbor.test", shows: "preview" },
  { label: "Phone", scope: "field", key: "phone", tab: "Content", text: "Jx 555 0100", shows: "preview" },
  { label: "Message", scope: "field", key: "bodyText", tab: "Content", text: "Jx fresh bread", shows: "preview" },
  { label: "Footer text", scope: "field", key: "footerText", tab: "Content", text: "Jx more", shows: "preview" },
  { label: "Logo destination", scope: "field", key: "logoLink", tab: "Content", text: "https://jx.test", shows: "project" },
  { label: "QR destination", scope: "field", key: "qrCodeLink", tab: "Content", text: "https://jx.test/qr", shows: "project" },
  { label: "Blink link text", scope: "field", key: "blinkLinkText", tab: "Content", text: "Jx blink", shows: "project" },
  { label: "System Header", scope: "custom", key: "SYS_HEADER", tab: "Content", text: "JX TERMINAL", shows: "preview", setup: chooseRetro },
  { label: "Initialization Message", scope: "custom", key: "INIT_TEXT", tab: "Content", text: "JX BOOT", shows: "preview", setup: chooseRetro },
  { label: "Mount Message", scope: "custom", key: "MOUNT_TEXT", tab: "Content", text: "JX MOUNTED", shows: "preview", setup: chooseRetro },
  { label: "Wi-Fi network", scope: "global", key: "nodeSsid", tab: "Device", text: "Jx Shop WiFi", shows: "project" },
  { label: "Wi-Fi password", scope: "global", key: "nodePassword", tab: "Device", text: "Jx secret 9", shows: "project" },
];

const ATTRIBUTES: Record<Scope, string> = { field: "data-field", global: "data-global", custom: "data-custom" };

function storedValue(snapshot: StoredSnapshot, scope: Scope, key: string): unknown {
  if (scope === "global") return snapshot.config.global[key];
  const profile = snapshot.config.profiles[0]!;
  return scope === "custom" ? profile.custom[key] : profile[key];
}

test.describe("typing in a bound field", () => {
  for (const field of TEXT_CASES) {
    test(`"${field.label}" writes ${field.key} and refreshes the page on every keystroke`, async ({ page }) => {
      await openStudioWithStoppedClock(page);
      await field.setup?.(page);
      await selectTab(page, field.tab);
      const control = page.locator(`[${ATTRIBUTES[field.scope]}="${field.key}"]`);
      await control.fill("");
      await expect(previewBody(page)).not.toContainText("J");

      for (let length = 1; length <= field.text.length; length += 1) {
        await control.press(field.text[length - 1]!);
        const typed = field.text.slice(0, length);
        await expect(page.locator("#save-state")).toHaveText("Saving…");
        if (field.shows === "preview") await expect(previewBody(page)).toContainText(typed);
        if (field.shows === "name") {
          await expect(profileButton(page, 0).locator(".profile-name")).toHaveText(typed.trim());
          await expect(page.locator("#editor-title")).toHaveText(typed.trim());
        }
      }

      await page.clock.runFor(350);
      const snapshot = await savedSnapshot(page);
      expect(storedValue(snapshot, field.scope, field.key)).toBe(field.text);
    });
  }
});

test.describe("other bound controls", () => {
  test.beforeEach(async ({ page }) => openStudio(page));

  test("each layout choice is stored and named above the preview", async ({ page }) => {
    const layouts: [string, string][] = [
      ["/templates/menu.html", "Service / menu"],
      ["/templates/event.html", "Event / promotion"],
      ["/templates/linktree.html", "Link hub"],
      ["/templates/retro.html", "Retro terminal"],
      ["/templates/standard.html", "Classic business card"],
    ];
    for (const [templateFile, label] of layouts) {
      await page.locator('[data-field="templateFile"]').selectOption(templateFile);
      await expect(page.locator("#preview-name")).toHaveText(label);
      expect((await savedSnapshot(page)).config.profiles[0]!.templateFile).toBe(templateFile);
    }
  });

  test("dragging Text size updates its label and the preview at each step and stores a number", async ({ page }) => {
    const slider = page.locator('[data-field="bodyTextFontSize"]');
    await slider.focus();
    for (const size of [16, 17, 18]) {
      await page.keyboard.press("ArrowRight");
      await expect(page.locator("#font-size-output")).toHaveText(`${size} px`);
      await expect(page.locator("#card-preview")).toHaveAttribute("srcdoc", new RegExp(`font-size:${size}px`));
    }
    expect((await savedSnapshot(page)).config.profiles[0]!.bodyTextFontSize).toBe(18);
  });

  test("the check boxes store flags and change the preview", async ({ page }) => {
    await expect(previewBody(page)).toContainText("QR");
    await page.getByLabel("Show QR / payload image").uncheck();
    await expect(previewBody(page)).not.toContainText("QR");
    await page.getByLabel("Show “tap to blink” link").check();
    await expect(previewBody(page)).toContainText("Tap to blink LED");
    await selectTab(page, "Device");
    await page.locator(".switch").click();
    const snapshot = await savedSnapshot(page);
    expect(snapshot.config.profiles[0]!.showQrCode).toBe(false);
    expect(snapshot.config.profiles[0]!.blinkLinkEnabled).toBe(true);
    expect(snapshot.config.global.nodeModeEnabled).toBe(true);
  });

  test("a picked colour is stored in lower case and shown beside its picker", async ({ page }) => {
    await selectTab(page, "Appearance");
    await page.locator('[data-field="bgColor"]').fill("#12ab34");
    await expect(page.locator('[data-color-output="bgColor"]')).toHaveText("#12ab34");
    await expect(page.locator("#card-preview")).toHaveAttribute("srcdoc", /background:#12ab34/);
    await page.locator('[data-field="profileLedColor"]').fill("#0a0b0c");
    await expect(profileButton(page, 0).locator(".profile-dot")).toHaveCSS("background-color", "rgb(10, 11, 12)");
    const profile = (await savedSnapshot(page)).config.profiles[0]!;
    expect([profile.bgColor, profile.profileLedColor]).toEqual(["#12ab34", "#0a0b0c"]);
  });
});

test.describe("the retro section", () => {
  test("shows with the Retro terminal layout and keeps its texts while hidden", async ({ page }) => {
    await openStudio(page);
    const layout = page.locator('[data-field="templateFile"]');
    const section = page.locator("#custom-template-settings");
    await expect(section).toBeHidden();
    await layout.selectOption("/templates/retro.html");
    await expect(section).toBeVisible();
    await page.getByLabel("System Header").fill("QZ HEADER");
    for (const other of ["/templates/standard.html", "/templates/menu.html", "/templates/event.html", "/templates/linktree.html"]) {
      await layout.selectOption(other);
      await expect(section).toBeHidden();
    }
    expect((await savedSnapshot(page)).config.profiles[0]!.custom.SYS_HEADER).toBe("QZ HEADER");
    await layout.selectOption("/templates/retro.html");
    await expect(page.getByLabel("System Header")).toHaveValue("QZ HEADER");
  });
});

test.describe("Reset profile colors", () => {
  test("restores only the six colours of the active profile and schedules a save", async ({ page }) => {
    await openStudio(page);
    await profileButton(page, 1).click();
    await page.locator('[data-field="title"]').fill("Qz Kept");
    await selectTab(page, "Appearance");
    const keys = ["bgColor", "titleColor", "textColor", "footerBgColor", "footerTextColor", "profileLedColor"];
    for (const key of keys) await page.locator(`[data-field="${key}"]`).fill("#010203");
    await savedSnapshot(page);

    await page.getByRole("button", { name: "Reset profile colors" }).click();
    await expect(page.locator("#save-state")).toHaveText("Saving…");
    const defaults = ["#FFFFFF", "#171C2B", "#4D586C", "#6957E8", "#FFFFFF", "#EFAC42"];
    for (const [index, key] of keys.entries()) {
      await expect(page.locator(`[data-color-output="${key}"]`)).toHaveText(defaults[index]!);
    }
    const snapshot = await savedSnapshot(page);
    const profile = snapshot.config.profiles[1]!;
    expect(keys.map((key) => profile[key])).toEqual(defaults);
    expect(profile.title).toBe("Qz Kept");
    expect(snapshot.config.profiles[0]!.bgColor).toBe("#FFFFFF");
  });
});

test.describe("the editor form", () => {
  const ENTER_CASES = [
    { label: "Headline", tab: "Content" },
    { label: "Email", tab: "Content" },
    { label: "Logo destination", tab: "Content" },
    { label: "Wi-Fi password", tab: "Device" },
  ];
  for (const field of ENTER_CASES) {
    test(`Enter in "${field.label}" changes nothing`, async ({ page }) => {
      await openStudio(page);
      await page.evaluate(() => Object.assign(window, { pageMarker: true }));
      await selectTab(page, field.tab);
      const control = page.getByLabel(field.label, { exact: true });
      await control.fill("Qz");
      const before = await savedSnapshot(page);
      await control.press("Enter");
      await expect(control).toHaveValue("Qz");
      await expect(control).toBeFocused();
      expect(await page.evaluate(() => "pageMarker" in window)).toBe(true);
      expect(page.url()).not.toContain("?");
      await expect(page.locator("#save-state")).toHaveText("Saved locally");
      expect(await savedSnapshot(page)).toEqual(before);
    });
  }

  // Only text fields are guarded; other controls keep what Enter does to them.
  const OWN_ENTER_CASES = [
    { control: '[data-field="bgColor"]', tab: "Appearance", kept: true },
    { control: '[data-field="showQrCode"]', tab: "Content", kept: true },
    { control: '[data-global="nodeModeEnabled"]', tab: "Device", kept: true },
    { control: '[data-field="bodyTextFontSize"]', tab: "Content", kept: true },
    { control: '[data-field="title"]', tab: "Content", kept: false },
    { control: '[data-field="phone"]', tab: "Content", kept: false },
  ];
  for (const { control, tab, kept } of OWN_ENTER_CASES) {
    test(`Enter on ${control} ${kept ? "keeps its own action" : "is held back"}`, async ({ page }) => {
      await openStudio(page);
      await recordKeyOutcomes(page);
      await selectTab(page, tab);
      await page.locator(control).focus();
      await page.keyboard.press("Enter");
      await expect(page.locator("body")).toHaveAttribute("data-last-key-prevented", String(!kept));
    });
  }
});
