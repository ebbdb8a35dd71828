import { existsSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { answerFileDialog } from "./file-dialog";
import { DesktopSession, freshHome } from "./webdriver.mjs";

// The CVN file in the program: written through the host's save dialog, read through its open
// dialog with the 32 MB status check.

let session: DesktopSession;
let folder: string;

// Toasts go after 5.2 s, so new ones are told from old ones by a mark, not by a count.
const NEW_TOASTS = `
  return [...document.querySelectorAll("#toast-stack > .toast:not([data-seen])")]
    .map((toast) => [toast.querySelector("strong").textContent, toast.lastElementChild.textContent]);
`;
const MARK_TOASTS = `for (const toast of document.querySelectorAll("#toast-stack > .toast")) toast.dataset.seen = "";`;

async function newToasts(): Promise<string[][]> {
  return (await session.run(NEW_TOASTS)) as string[][];
}

async function click(css: string): Promise<void> {
  await session.command("POST", `/element/${await session.element(css)}/click`, {});
}

// Clicks the button, answers its dialog and waits for the toast that answers both.
async function throughDialog(button: string, title: string, path: string): Promise<string[]> {
  await session.run(MARK_TOASTS);
  await Promise.all([click(button), answerFileDialog(title, path)]);
  await expect.poll(async () => (await newToasts()).length, { timeout: 30_000 }).toBeGreaterThan(0);
  return (await newToasts())[0]!;
}

async function setHeadline(text: string): Promise<void> {
  await session.run(
    `const field = document.querySelector('[data-field="title"]');
     field.value = arguments[0];
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    text,
  );
}

const headline = () => session.run(`return document.querySelector('[data-field="title"]').value`);

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvane-card-file-"));
  session = await DesktopSession.start(freshHome());
});

test.afterAll(async () => {
  await session.close();
  rmSync(folder, { recursive: true, force: true });
});

test("export writes the chosen path with .cvn added; import through the open dialog brings the project back", async () => {
  await setHeadline("Jx Desktop \u2728");
  const chosen = join(folder, "my card");
  expect(await throughDialog("#export-cvn", "Export Corvane card", chosen)).toEqual([
    "CVN exported",
    "The private backup includes card data, media, and any saved Node-mode password.",
  ]);
  expect(existsSync(chosen)).toBe(false);
  const bytes = readFileSync(`${chosen}.cvn`);
  expect(bytes[0]).toBe(0x7b); // no byte-order mark
  const text = bytes.toString("utf8");
  const card = JSON.parse(text);
  expect(text).toBe(JSON.stringify(card, null, 2));
  expect(card.config.profiles[0].title).toBe("Jx Desktop \u2728");

  await setHeadline("Changed meanwhile");
  expect(await throughDialog("#import-cvn", "Import Corvane CVN", `${chosen}.cvn`)).toEqual([
    "CVN imported",
    "my card.cvn loaded. All four profiles and their media are ready to edit.",
  ]);
  expect(await headline()).toBe("Jx Desktop \u2728");
});

test("a chosen name ending in .CVN is written as it is", async () => {
  const chosen = join(folder, "Upper.CVN");
  expect((await throughDialog("#export-cvn", "Export Corvane card", chosen))[0]).toBe("CVN exported");
  expect(JSON.parse(readFileSync(chosen, "utf8")).type).toBe("Corvane-T Clone");
  expect(existsSync(`${chosen}.cvn`)).toBe(false);
});

test("a file over 32 MB is refused through the open dialog and the project stays", async () => {
  const big = join(folder, "huge.cvn");
  writeFileSync(big, "");
  truncateSync(big, 32 * 1024 * 1024 + 1);
  await setHeadline("Kept");
  expect(await throughDialog("#import-cvn", "Import Corvane CVN", big)).toEqual([
    "Could not import CVN",
    "Files larger than 32 MB are not supported",
  ]);
  expect(await headline()).toBe("Kept");
  expect(await session.run(`return document.getElementById("progress-modal").hidden`)).toBe(true);
});

test("cancelling the save dialog shows nothing", async () => {
  await session.run(MARK_TOASTS);
  await Promise.all([click("#export-cvn"), answerFileDialog("Export Corvane card", null)]);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  expect(await newToasts()).toEqual([]);
});
