// One Xvfb on a display number of its own (other X servers may run on this machine).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";

// Xvfb's own pick (-displayfd alone) looks only inside its network namespace, so X servers in
// other namespaces on this machine would get the same number and share its socket file, through
// which the web view's sandboxed processes connect. A number whose socket file is free is taken.
function freeDisplayNumber() {
  for (let n = 10 + (process.pid % 500); ; n += 1) if (!existsSync(`/tmp/.X11-unix/X${n}`)) return n;
}

/** @returns {Promise<{ display: string, stop: () => void }>} */
export async function startXServer() {
  const number = freeDisplayNumber();
  const server = spawn("Xvfb", [`:${number}`, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "inherit", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    server.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, stop: () => server.kill() };
}
