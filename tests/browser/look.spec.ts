import { expect, test } from "@playwright/test";
import { openStudio } from "./studio-page";

// The page's one breakpoint narrows the sidebar and the paddings beside it.
const BREAKPOINT_CASES = [
  { width: 1121, sidebar: "272px", editorPadding: "25px", titlePadding: "24px" },
  { width: 1120, sidebar: "245px", editorPadding: "20px", titlePadding: "20px" },
];

test.describe("the layout", () => {
  for (const { width, sidebar, editorPadding, titlePadding } of BREAKPOINT_CASES) {
    test(`at a window width of ${width}px`, async ({ page }) => {
      await page.setViewportSize({ width, height: 800 });
      await openStudio(page);
      await expect(page.locator("#app-shell")).toHaveCSS("grid-template-columns", new RegExp(`^${sidebar} `));
      await expect(page.locator(".editor-pane")).toHaveCSS("padding-left", editorPadding);
      await expect(page.locator(".editor-pane")).toHaveCSS("padding-right", editorPadding);
      await expect(page.locator(".titlebar")).toHaveCSS("padding-left", titlePadding);
    });
  }
});

test.describe("the Hardware Mapper's dialogs", () => {
  test.beforeEach(async ({ page }) => {
    await openStudio(page);
    await page.evaluate(() => {
      for (const id of ["hardware-pin-modal", "hardware-pin-error", "production-modal"]) {
        document.getElementById(id)!.hidden = false;
      }
    });
  });

  test("the wrong-PIN line keeps its own look among the dialog's paragraphs", async ({ page }) => {
    const error = page.locator("#hardware-pin-error");
    const LOOK: [string, string][] = [
      ["font-size", "9px"],
      ["font-weight", "650"],
      ["color", "rgb(166, 65, 78)"],
      ["margin-bottom", "14px"],
    ];
    for (const [property, value] of LOOK) await expect(error).toHaveCSS(property, value);
  });

  test("a line runs under every pin field but the last of its group", async ({ page }) => {
    const LINES = [
      ["pinBtnMain", "1px"],
      ["pinBtnColor", "1px"],
      ["pinBtnAux", "0px"],
      ["pinNeoPixel", "1px"],
      ["pinAuxLed", "0px"],
    ];
    for (const [role, line] of LINES) {
      const field = page.locator(".pin-field", { has: page.locator(`[data-hardware-pin="${role}"]`) });
      await expect(field).toHaveCSS("border-bottom-width", line!);
    }
  });
});
