import { mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { answerFileDialog, answerReplaceQuestion } from "./file-dialog";
import { EXPORTED, markToasts, toastAfter, toasts } from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

// The save dialog in the program when the typed name lacks ".cvn": the file the page writes is
// that name with ".cvn" added, so the dialog asks before it replaces one, and a symbolic link
// there is not written through.

const TITLE = "Export Corvane card";

let session: DesktopSession;
let folder: string;

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvane-save-dialog-"));
  session = await DesktopSession.start(freshHome());
});

test.afterAll(async () => {
  await session.close();
  rmSync(folder, { recursive: true, force: true });
});

// Exports through the save dialog with the name typed, then answers the replace question.
const exportAs = (name: string, replace: boolean) => async () => {
  await Promise.all([session.click("#export-cvn"), answerFileDialog(TITLE, join(folder, name))]);
  await answerReplaceQuestion(replace);
};

test("an existing <name>.cvn is replaced only once the user says so", async () => {
  const target = join(folder, "kept.cvn");
  writeFileSync(target, "an older card");
  await markToasts(session);
  // Cancel goes back to the chooser, which is then cancelled too: nothing is written.
  await exportAs("kept", false)();
  await answerFileDialog(TITLE, null);
  expect(readFileSync(target, "utf8")).toBe("an older card");

  await exportAs("kept", true)();
  await expect.poll(async () => (await toasts(session)).length, { timeout: scaled(30_000) }).toBeGreaterThan(0);
  // The one toast since the mark: the cancelled round showed nothing.
  expect(await toasts(session)).toEqual([EXPORTED]);
  expect(JSON.parse(readFileSync(target, "utf8")).type).toBe("Corvane-T Clone");
});

test("a symbolic link at <name>.cvn is not written through", async () => {
  const elsewhere = join(folder, "elsewhere.txt");
  writeFileSync(elsewhere, "keep");
  symlinkSync(elsewhere, join(folder, "linked.cvn"));
  expect(await toastAfter(session, exportAs("linked", true))).toEqual([
    "Could not save CVN",
    `failed to open file at path: ${join(folder, "linked.cvn")} with error: Too many levels of symbolic links`,
  ]);
  expect(readFileSync(elsewhere, "utf8")).toBe("keep");
});
