import { expect, test } from "@playwright/test";
import { openStudio } from "./studio-page";

// The built stylesheet, not the source: the build's minifier rewrites prefixed pairs.
async function builtStylesheet(page: import("@playwright/test").Page): Promise<string> {
  const href = await page.locator('link[rel="stylesheet"]').getAttribute("href");
  const answer = await page.request.get(href!);
  expect(answer.ok()).toBe(true);
  return answer.text();
}

test("the dialog backdrop blurs the page in Chromium", async ({ page }) => {
  await openStudio(page);
  await page.locator("#about-corvane").click();
  await expect(page.locator("#about-modal")).toBeVisible();
  await expect(page.locator("#about-modal")).toHaveCSS("backdrop-filter", "blur(5px)");
});

test("every prefixed declaration of the built stylesheet keeps its standard form beside it", async ({ page }) => {
  await openStudio(page);
  const css = await builtStylesheet(page);
  const rules = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)];
  const prefixed = rules.flatMap(([, selector, body]) =>
    [...body!.matchAll(/(?:^|;)-(?:webkit|moz|ms)-([a-z-]+):/g)].map((match) => ({ selector, body, name: match[1]! })),
  );
  expect(prefixed.map(({ name }) => name)).toContain("backdrop-filter");
  for (const { selector, body, name } of prefixed) {
    expect(body!.split(";").some((declaration) => declaration.startsWith(`${name}:`)), `${selector} { ${name} }`).toBe(
      true,
    );
  }
});
