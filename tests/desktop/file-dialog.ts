// Answers the program's GTK file dialogs the way a user does, through the X server.

import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

const xdotool = async (...args: string[]) => (await run("xdotool", args, { timeout: 20_000 })).stdout;

// The path is typed into the location field, or the dialog is cancelled for null. Runs
// asynchronously, so the command that opens the dialog can go out meanwhile.
export async function answerFileDialog(title: string, path: string | null): Promise<void> {
  const id = (await xdotool("search", "--sync", "--onlyvisible", "--name", `^${title}$`)).trim().split("\n")[0]!;
  await xdotool("windowfocus", "--sync", id);
  await new Promise((resolve) => setTimeout(resolve, 500));
  if (path === null) {
    await xdotool("key", "Escape");
    return;
  }
  await xdotool("key", "ctrl+l");
  // A save dialog fills the entry with its default name and selects only the part before the
  // extension: the whole text must go, or the typed path would keep that extension.
  await xdotool("key", "ctrl+a");
  await xdotool("type", "--delay", "20", path);
  await new Promise((resolve) => setTimeout(resolve, 500)); // let the entry finish completing
  await xdotool("key", "Return");
}

// Answers the save dialog's question before a file is replaced: Replace, or Cancel (Escape),
// which goes back to the chooser.
export async function answerReplaceQuestion(replace: boolean): Promise<void> {
  const id = (await xdotool("search", "--sync", "--onlyvisible", "--name", "^Replace file\\?$")).trim().split("\n")[0]!;
  await xdotool("windowfocus", "--sync", id);
  await xdotool("key", replace ? "alt+r" : "Escape");
}
