import { existsSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { answerFileDialog, fileDialogGone } from "./file-dialog";
import { EXPORTED, HEADLINE, markToasts, setHeadline, throughFileDialog, toasts, value, type Toast } from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";
import { ENGINE_DECODER, watchBase64Decoders } from "../base64-decoders.mjs";
import { cvnText } from "../browser/cvn-card.mjs";

// The CVN file in the program: written through the host's save dialog, read through its open
// dialog with the 32 MB status check.

let session: DesktopSession;
let folder: string;

const throughDialog = (button: string, title: string, path: string) => throughFileDialog(session, button, title, path);
const headline = () => value(session, HEADLINE);

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvane-card-file-"));
  session = await DesktopSession.start(freshHome());
});

test.afterAll(async () => {
  await session.close();
  rmSync(folder, { recursive: true, force: true });
});

test("export writes the chosen path with .cvn added; import through the open dialog brings the project back", async () => {
  await setHeadline(session, "Jx Desktop \u2728");
  const chosen = join(folder, "my card");
  expect(await throughDialog("#export-cvn", "Export Corvane card", chosen)).toEqual(EXPORTED);
  expect(existsSync(chosen)).toBe(false);
  const bytes = readFileSync(`${chosen}.cvn`);
  expect(bytes[0]).toBe(0x7b); // no byte-order mark
  const text = bytes.toString("utf8");
  const card = JSON.parse(text);
  expect(text).toBe(JSON.stringify(card, null, 2));
  expect(card.config.profiles[0].title).toBe("Jx Desktop \u2728");

  await setHeadline(session, "Changed meanwhile");
  expect(await throughDialog("#import-cvn", "Import Corvane CVN", `${chosen}.cvn`)).toEqual([
    "CVN imported",
    "my card.cvn loaded. All four profiles and their media are ready to edit.",
  ]);
  expect(await headline()).toBe("Jx Desktop \u2728");
});

test("the stored files are decoded by Uint8Array.fromBase64 where the engine has it, else by atob", async () => {
  const path = join(folder, "decoded.cvn");
  const menu = Buffer.from("Menu\n");
  writeFileSync(path, cvnText([{ textFilePath: "/menu.txt" }, {}, {}, {}], { "/menu.txt": menu }));
  await session.run(watchBase64Decoders([menu.toString("base64")]));
  const decoder: unknown = await session.run(`return ${ENGINE_DECODER}`);
  expect(await throughDialog("#import-cvn", "Import Corvane CVN", path)).toEqual([
    "CVN imported",
    "decoded.cvn loaded. All four profiles and their media are ready to edit.",
  ]);
  expect(await session.run("return window.__base64Decoders")).toEqual([decoder]);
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
  await setHeadline(session, "Kept");
  expect(await throughDialog("#import-cvn", "Import Corvane CVN", big)).toEqual([
    "Could not import CVN",
    "Files larger than 32 MB are not supported",
  ]);
  expect(await headline()).toBe("Kept");
  expect(await session.run(`return document.getElementById("progress-modal").hidden`)).toBe(true);
});

test("cancelling the save dialog shows nothing", async () => {
  await markToasts(session);
  await Promise.all([session.click("#export-cvn"), answerFileDialog("Export Corvane card", null)]);
  await fileDialogGone("Export Corvane card");
  // The export after it shows its toast after anything the cancelled one showed.
  const chosen = join(folder, "after cancel.cvn");
  await Promise.all([session.click("#export-cvn"), answerFileDialog("Export Corvane card", chosen)]);
  let shown: Toast[] = [];
  await expect.poll(async () => (shown = await toasts(session)).length, { timeout: scaled(30_000) }).toBeGreaterThan(0);
  expect(shown).toEqual([EXPORTED]);
  expect(existsSync(chosen)).toBe(true);
});
