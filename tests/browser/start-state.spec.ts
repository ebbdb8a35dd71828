import { expect, test } from "./device-sim";
import { PAGE_URL } from "./page-address";
import { openStudio, previewBody } from "./studio-page";

// Beside its own origin the page asks only the device, in its silent connect.
test("the page starts without errors and asks only its own origin and the device", async ({ page, deviceSim }) => {
  await deviceSim.seed({ config: { global: {}, profiles: [] } });
  const problems: string[] = [];
  const requests: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    // Chromium asks every origin for an icon the page never names; its 404 comes when it likes.
    if (message.location().url.endsWith("/favicon.ico")) return;
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  page.on("request", (request) => requests.push(request.url()));
  await openStudio(page);
  await expect(page.locator("#connection-status")).toHaveText("Connected · setup mode");
  await expect(page.locator("#save-state")).toHaveText("Saved locally");
  expect(problems).toEqual([]);
  expect(requests.filter((url) => !url.startsWith(PAGE_URL) && !url.startsWith("about:"))).toEqual([
    "http://corvane.local/api/v1/device",
    "http://corvane.local/api/v1/config",
  ]);
});

test.describe("the page as it starts", () => {
  test.beforeEach(async ({ page }) => openStudio(page));

  test("fills the texts that come from the settings", async ({ page }) => {
    await expect(page.locator("#device-address")).toHaveValue("http://corvane.local");
    const openHost = page.locator("#open-hostname");
    await expect(openHost).toHaveText("corvane.local");
    await expect(openHost).toHaveAttribute("title", "Open corvane.local in your browser");
    await expect(openHost).toHaveAccessibleName("Open corvane.local in your browser");
    await expect(page.locator('[data-panel="device"] .media-intro strong')).toHaveText("corvane.local");
    await expect(page.locator(".sidebar-footer")).toHaveText(/Corvane Studio 1\.2\.2\s*Linux/);
  });

  test("points the maker links at the maker's sites", async ({ page }) => {
    const links: [string, string][] = [
      [".brand-link", "https://tandora.example/"],
      ["#about-modal .about-links a >> nth=0", "https://tandora.example/"],
      ["#about-modal .about-links a >> nth=1", "https://quillmarsh.example/corvane"],
      ["#about-modal .developer-link", "https://quillmarsh.example/"],
    ];
    for (const [selector, href] of links) {
      const link = page.locator(selector);
      await expect(link).toHaveAttribute("href", href);
      await expect(link).toHaveAttribute("target", "_blank");
      await expect(link).toHaveAttribute("rel", "noopener noreferrer");
    }
    await expect(page.locator(".developer-link")).toHaveText("Created by Tandora");
  });

  test("renders the default project", async ({ page }) => {
    const names = ["Profile 1", "Profile 2", "Profile 3", "Profile 4"];
    const subtitles = ["Primary card", "Alternate card", "Alternate card", "Alternate card"];
    const dots = ["rgb(239, 100, 115)", "rgb(239, 172, 66)", "rgb(68, 189, 131)", "rgb(93, 141, 229)"];
    for (const [index, name] of names.entries()) {
      const button = page.locator(`.profile-item[data-profile="${index}"]`);
      await expect(button.locator(".profile-name")).toHaveText(name);
      await expect(button.locator(".profile-subtitle")).toHaveText(subtitles[index]!);
      await expect(button.locator(".profile-dot")).toHaveCSS("background-color", dots[index]!);
    }
    await expect(page.locator("#editor-title")).toHaveText("Profile 1");
    await expect(page.locator("#font-size-output")).toHaveText("15 px");
    await expect(page.locator('[data-field="ssidName"]')).toHaveValue(" \u{1F6DC} Profile 1");
    await expect(page.locator('[data-field="showQrCode"]')).toBeChecked();
    await expect(page.locator('[data-field="blinkLinkEnabled"]')).not.toBeChecked();
    await expect(page.locator('[data-color-output="bgColor"]')).toHaveText("#FFFFFF");
    await expect(previewBody(page)).toContainText("Your Name");
  });

  test("shows the Content tab, the 60 KB budget and the buttons of later steps disabled", async ({ page }) => {
    await expect(page.locator(".tab.active")).toHaveText("Content");
    await expect(page.locator(".tab-panel.active")).toHaveAttribute("data-panel", "content");
    await expect(page.locator("#image-budget")).toHaveValue("60000");
    await expect(page.locator("#custom-template-settings")).toBeHidden();
    for (const id of ["deploy", "identify", "load-corvane", "backup", "reboot", "open-ip", "open-production-tools"]) {
      await expect(page.locator(`#${id}`)).toBeDisabled();
    }
    await expect(page.locator(".modal-backdrop:not([hidden])")).toHaveCount(0);
    await expect(page.locator("#save-state")).toHaveText("Saved locally");
  });
});
