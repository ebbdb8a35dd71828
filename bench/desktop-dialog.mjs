// Answers the program's GTK open dialog the way a user does, through the X server: the path is
// typed into the location field. Runs beside the command that opened the dialog.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);
const xdotool = (...args) => run("xdotool", args, { timeout: 20_000 });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function answerOpenDialog(title, path) {
  const { stdout } = await xdotool("search", "--sync", "--onlyvisible", "--name", `^${title}$`);
  await xdotool("windowfocus", "--sync", stdout.trim().split("\n")[0]);
  await pause(1500);
  await xdotool("key", "ctrl+l");
  await xdotool("type", "--delay", "10", path);
  await pause(1500); // let the entry finish completing
  await xdotool("key", "Return");
}
