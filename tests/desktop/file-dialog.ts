// Answers the program's GTK file dialogs the way a user does, through the X server.

import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { expect } from "@playwright/test";
import { EVENT_TIMEOUT, scaled } from "../time-scale.mjs";

const run = promisify(execFile);

const settle = () => new Promise((resolve) => setTimeout(resolve, scaled(500)));

const xdotool = async (...args: string[]) => (await run("xdotool", args, { timeout: EVENT_TIMEOUT })).stdout;

// The path is typed into the location field, or the dialog is cancelled for null. Runs
// asynchronously, so the command that opens the dialog can go out meanwhile.
// Two waits for a time are left here, stretched by the one factor: the chooser takes keys a
// moment after it has the focus (a chooser shown again after the replace question drops an
// Escape sent at once), and its entry completes the typed name from the folder's files a moment
// after the keys. Neither shows a sign outside the program to wait for instead.
export async function answerFileDialog(title: string, path: string | null): Promise<void> {
  const id = (await xdotool("search", "--sync", "--onlyvisible", "--name", `^${title}$`)).trim().split("\n")[0]!;
  await xdotool("windowfocus", "--sync", id);
  await settle();
  if (path === null) {
    await xdotool("key", "Escape");
    return;
  }
  await xdotool("key", "ctrl+l");
  // A save dialog fills the entry with its default name and selects only the part before the
  // extension: the whole text must go, or the typed path would keep that extension.
  await xdotool("key", "ctrl+a");
  await xdotool("type", "--delay", "20", path);
  await settle();
  await xdotool("key", "Return");
}

// Waits until no window of that title shows any more.
export async function fileDialogGone(title: string): Promise<void> {
  const shows = () =>
    xdotool("search", "--onlyvisible", "--name", `^${title}$`).then(
      () => true,
      () => false, // xdotool fails when it finds none
    );
  await expect.poll(shows).toBe(false);
}

// Answers the save dialog's question before a file is replaced: Replace, or Cancel (Escape),
// which goes back to the chooser.
export async function answerReplaceQuestion(replace: boolean): Promise<void> {
  const id = (await xdotool("search", "--sync", "--onlyvisible", "--name", "^Replace file\\?$")).trim().split("\n")[0]!;
  await xdotool("windowfocus", "--sync", id);
  await xdotool("key", replace ? "alt+r" : "Escape");
}
