import { execFileSync } from "node:child_process";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import { networkInterfaces } from "node:os";
import { expect, test, type Page } from "@playwright/test";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "./chromium.mjs";
import { cvnText } from "./cvn-card.mjs";
import { openStudio, openStudioWithStoppedClock, savedSnapshot } from "./studio-page";
import { scaled } from "../time-scale.mjs";

// A "public" card host: an address put on lo inside this run's own namespace, never reached
// outside it. The page's resolver rules must leave that literal alone.
const CARD_HOST = "203.0.113.7";
const LIMIT = 32 * 1024 * 1024;

test.use({
  launchOptions: {
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS.map((arg) =>
      arg.startsWith("--host-resolver-rules=") ? `${arg} , EXCLUDE ${CARD_HOST}` : arg,
    ),
  },
});

const CARD = cvnText([{ title: "From the web" }, {}, {}, {}], {});
const seenHeaders: IncomingHttpHeaders[] = [];
let server: Server;
let base = "";

function addCardHost(): void {
  const others = Object.keys(networkInterfaces()).filter((name) => name !== "lo" && !/^cvn[01]$/.test(name));
  if (others.length > 0) throw new Error("run the browser tests through tools/run-isolated");
  // "replace" leaves the address as it is when another worker of this run put it there.
  execFileSync("ip", ["addr", "replace", `${CARD_HOST}/32`, "dev", "lo"], { stdio: "pipe" });
}

test.beforeAll(async () => {
  addCardHost();
  server = createServer((request, response) => {
    seenHeaders.push(request.headers);
    const cors = { "Access-Control-Allow-Origin": "*" };
    const path = new URL(request.url ?? "/", "http://card.host").pathname;
    if (path === "/cards/Jx%20Web%20%E2%9C%A8.cvn") {
      response.writeHead(200, { ...cors, "Content-Type": "application/octet-stream" }).end(`\uFEFF${CARD}`);
    } else if (path === "/cards/") {
      response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(CARD);
    } else if (path === "/long-header.cvn") {
      response.writeHead(200, { ...cors, "Content-Length": String(LIMIT + 1) });
      response.write("{");
    } else if (path === "/long-text.cvn") {
      response.writeHead(200, { ...cors, "Transfer-Encoding": "chunked" });
      const piece = " ".repeat(1 << 20);
      for (let i = 0; i < 32; i += 1) response.write(piece);
      response.end(" ");
    } else if (path === "/never.cvn") {
      // Never answers.
    } else {
      response.writeHead(404, cors).end("Not found");
    }
  });
  await new Promise<void>((resolve) => server.listen(0, CARD_HOST, resolve));
  base = `http://${CARD_HOST}:${(server.address() as { port: number }).port}`;
});

test.afterAll(() => {
  server.closeAllConnections();
  server.close();
});

async function submitAddress(page: Page, address: string): Promise<void> {
  await page.locator("#import-cvn-url").click();
  const field = page.locator("#cvn-url");
  await field.fill(address);
  await field.press("Enter");
}

async function expectErrorToast(page: Page, title: string, body: string): Promise<void> {
  const toast = page.locator("#toast-stack .toast.error").last();
  // Large cards take a while on a busy machine.
  await expect(toast.locator("strong")).toHaveText(title, { timeout: scaled(30_000) });
  await expect(toast.locator("span")).toHaveText(body);
}

test.describe("importing a CVN from a URL", () => {
  test("Enter in the field imports the card under its decoded name, without reloading the page", async ({ page }) => {
    await openStudio(page);
    await page.evaluate(() => Object.assign(window, { sameDocument: true }));
    await page.locator("#import-cvn-url").click();
    const field = page.locator("#cvn-url");
    await expect(field).toBeFocused();
    await field.fill(`  ${base}/cards/Jx%20Web%20%E2%9C%A8.cvn  `);
    await field.press("Enter");
    await expect(page.locator("#toast-stack .toast:not(.error)").last()).toHaveText(
      "CVN importedJx Web \u2728.cvn loaded. All four profiles and their media are ready to edit.",
    );
    await expect(page.locator("#url-import-modal")).toBeHidden();
    await expect(page.locator('[data-field="title"]')).toHaveValue("From the web");
    expect((await savedSnapshot(page)).config.profiles[0]!.title).toBe("From the web");
    expect(await page.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument)).toBe(true);
    expect(page.url()).not.toContain("?");
    expect(seenHeaders.at(-1)!.accept).toBe("application/json, application/octet-stream");
  });

  test("a path ending in / imports as Remote CVN", async ({ page }) => {
    await openStudio(page);
    await submitAddress(page, `${base}/cards/`);
    await expect(page.locator("#toast-stack .toast:not(.error) span").last()).toHaveText(/^Remote CVN loaded\./);
  });

  const REFUSED = [
    { path: "/missing.cvn", body: "Download returned 404" },
    { path: "/long-header.cvn", body: "CVN files larger than 32 MB are not supported" },
    { path: "/long-text.cvn", body: "CVN files larger than 32 MB are not supported" },
  ];
  for (const { path, body } of REFUSED) {
    test(`${path} is refused with "${body}" and the project stays`, async ({ page }) => {
      test.slow(path === "/long-text.cvn", "32 MiB travel before the refusal");
      await openStudio(page);
      await page.locator('[data-field="title"]').fill("Jx Kept");
      await submitAddress(page, base + path);
      await expectErrorToast(page, "Could not import URL", body);
      await expect(page.locator("#progress-modal")).toBeHidden();
      await expect(page.locator("#toast-stack .toast")).toHaveCount(1);
      await expect(page.locator('[data-field="title"]')).toHaveValue("Jx Kept");
    });
  }

  test("a server that never answers is given up after 30 s", async ({ page }) => {
    await openStudioWithStoppedClock(page);
    await submitAddress(page, `${base}/never.cvn`);
    await expect(page.locator("#progress-message")).toHaveText(`Fetching ${CARD_HOST}…`);
    await page.clock.runFor(29_999);
    await expect(page.locator("#progress-modal")).toBeVisible();
    await page.clock.runFor(1);
    await expectErrorToast(page, "Could not import URL", "The download timed out");
    await expect(page.locator("#progress-modal")).toBeHidden();
  });

  test("an ftp address is refused in the dialog, which keeps the text as typed", async ({ page }) => {
    await openStudio(page);
    const address = `ftp://${CARD_HOST}/card.cvn`;
    await submitAddress(page, address);
    await expectErrorToast(page, "Invalid CVN URL", "Use an http:// or https:// URL");
    await expect(page.locator("#url-import-modal")).toBeVisible();
    await expect(page.locator("#cvn-url")).toHaveValue(address);
    await page.locator("#cancel-url-import").click();
    await expect(page.locator("#url-import-modal")).toBeHidden();
    await page.locator("#import-cvn-url").click();
    await expect(page.locator("#cvn-url")).toHaveValue(address);
  });
});
