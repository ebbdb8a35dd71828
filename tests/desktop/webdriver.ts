import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { AUTOMATION_BINARY } from "./paths";

const W3C_ELEMENT = "element-6066-11e4-a52e-4a52e4a52e4a";

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      probe.close(() => (typeof address === "object" && address ? resolve(address.port) : reject()));
    });
  });
}

// A home of its own, so local storage and dialogs' recent files never touch the real one.
export function freshHome(): string {
  return mkdtempSync(join(tmpdir(), "corvane-home-"));
}

export function homeEnvironment(home: string): NodeJS.ProcessEnv {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_RUNTIME_DIR: home,
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  };
}

// The real program driven through WebKitWebDriver, spoken to over plain HTTP.
export class DesktopSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    private readonly id: string,
  ) {}

  static async start(home: string): Promise<DesktopSession> {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: homeEnvironment(home),
      stdio: "ignore",
    });
    const base = `http://127.0.0.1:${port}`;
    for (let attempt = 0; ; attempt += 1) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (error) {
        if (attempt > 100) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    const answer = await call(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          browserName: "Corvane Studio",
          "webkitgtk:browserOptions": { binary: AUTOMATION_BINARY, args: ["--automation"] },
        },
      },
    });
    const session = new DesktopSession(driver, base, (answer as { sessionId: string }).sessionId);
    await session.waitForPage();
    return session;
  }

  private async waitForPage(): Promise<void> {
    for (let attempt = 0; attempt < 200; attempt += 1) {
      const ready = await this.run("return document.readyState === 'complete' && location.href");
      if (ready) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error("the start page did not load");
  }

  command(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  run(script: string, ...args: unknown[]): Promise<unknown> {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // The script gets a last argument: the function to call with its result.
  runAsync(script: string, ...args: unknown[]): Promise<unknown> {
    return this.command("POST", "/execute/async", { script, args });
  }

  async element(css: string): Promise<string> {
    const found = (await this.command("POST", "/element", { using: "css selector", value: css })) as Record<string, string>;
    return found[W3C_ELEMENT]!;
  }

  async close(): Promise<void> {
    try {
      await call(this.base, "DELETE", `/session/${this.id}`);
    } finally {
      this.driver.kill();
    }
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as { value: unknown };
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}
