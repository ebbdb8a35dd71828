// The real program driven through WebKitWebDriver, spoken to over plain HTTP. Shared by the
// desktop tests and the bridge benchmark.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { AUTOMATION_BINARY, CLOSE_WINDOW } from "./paths.mjs";
import { EVENT_TIMEOUT, scaled } from "../time-scale.mjs";

/** The key under which WebDriver names an element. */
export const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** @returns {Promise<number>} */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      probe.close(() => (typeof address === "object" && address ? resolve(address.port) : reject()));
    });
  });
}

/** A home of its own, so local storage and recent files never touch the real one. */
export function freshHome() {
  return mkdtempSync(join(tmpdir(), "corvane-home-"));
}

/** @param {string} home */
export function homeEnvironment(home) {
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

async function call(base, method, path, body, signal) {
  const response = await fetch(base + path, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The program's main window, once it shows.
 * @param {number | string} pid the program's process
 * @returns {string} its X window id
 */
export function mainWindowOf(pid) {
  // By pid: a window of an earlier session may still be on its way out.
  const found = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(pid), "--name", "^Corvane Studio$"], {
    timeout: EVENT_TIMEOUT,
  });
  return found.toString().trim().split("\n")[0];
}

/** Sends the window the message a window manager's close button sends. @param {string} id */
export function sendClose(id) {
  execFileSync(CLOSE_WINDOW, [id]);
}

/**
 * Asks the program's window to close, as a window manager's close button does.
 * @param {number | string} pid the program's process
 */
export function closeWindowOf(pid) {
  sendClose(mainWindowOf(pid));
}

export class DesktopSession {
  constructor(driver, base, id, capabilities) {
    this.driver = driver;
    this.base = base;
    this.id = id;
    /** What the program told the driver about itself when the session started. */
    this.capabilities = capabilities;
  }

  /**
   * A busy machine now and then leaves a new session hanging before the program connects to the
   * driver; a second driver then starts it cleanly.
   * @param {string} home
   */
  static async start(home) {
    try {
      return await DesktopSession.startOnce(home);
    } catch (error) {
      console.warn(`desktop session did not start (${error.message}); starting it once more`);
      return DesktopSession.startOnce(home);
    }
  }

  /** @param {string} home */
  static async startOnce(home) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: homeEnvironment(home),
      stdio: "ignore",
    });
    const base = `http://127.0.0.1:${port}`;
    for (const deadline = Date.now() + scaled(5000); ; ) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await pause(50);
      }
    }
    const capabilities = {
      alwaysMatch: {
        browserName: "Corvane Studio",
        "webkitgtk:browserOptions": { binary: AUTOMATION_BINARY, args: ["--automation"] },
      },
    };
    try {
      const answer = await call(base, "POST", "/session", { capabilities }, AbortSignal.timeout(scaled(30_000)));
      const session = new DesktopSession(driver, base, answer.sessionId, answer.capabilities);
      await session.waitForPage();
      return session;
    } catch (error) {
      driver.kill();
      throw error;
    }
  }

  async waitForPage() {
    let failure = new Error("the start page did not load");
    for (const deadline = Date.now() + scaled(10_000); Date.now() < deadline; ) {
      try {
        if (await this.run("return document.readyState === 'complete' && location.href")) return;
      } catch (error) {
        // While the page is still being set up, a busy engine now and then fails a script.
        failure = error;
      }
      await pause(50);
    }
    throw failure;
  }

  /** @returns {Promise<any>} */
  command(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** @returns {Promise<any>} */
  run(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /** The script gets a last argument: the function to call with its result. @returns {Promise<any>} */
  runAsync(script, ...args) {
    return this.command("POST", "/execute/async", { script, args });
  }

  /** @returns {Promise<string>} */
  async element(css) {
    const found = await this.command("POST", "/element", { using: "css selector", value: css });
    return found[W3C_ELEMENT];
  }

  /**
   * Sends the element action again while the driver finds the element not interactable: a tab's
   * panel that just showed, or a page still laying out on a busy machine, gets no click and no key
   * from the driver, so nothing has happened yet. A control that stays out of reach still fails.
   */
  async interact(css, action, body = {}) {
    for (const deadline = Date.now() + EVENT_TIMEOUT; ; ) {
      try {
        return await this.command("POST", `/element/${await this.element(css)}/${action}`, body);
      } catch (error) {
        const unreachable = error instanceof Error && error.message.includes('"element not interactable"');
        if (!unreachable || Date.now() > deadline) throw error;
        await pause(50);
      }
    }
  }

  /** Clicks the element as a user does: the driver moves the pointer there and presses. */
  async click(css) {
    await this.interact(css, "click");
  }

  /** Types the text into the element, key by key; "\uE007" is Enter. */
  async type(css, text) {
    await this.interact(css, "value", { text });
  }

  /** Empties the field as a user selecting its text and deleting it does, then types the text. */
  async retype(css, text) {
    await this.interact(css, "clear");
    await this.type(css, text);
  }

  /** The program that the driver started. @returns {string} its pid */
  program() {
    const program = readFileSync(`/proc/${this.driver.pid}/task/${this.driver.pid}/children`, "utf8")
      .split(" ")
      .find((pid) => pid !== "" && readFileSync(`/proc/${pid}/cmdline`, "utf8").startsWith(AUTOMATION_BINARY));
    if (!program) throw new Error("the driver runs no program");
    return program;
  }

  /**
   * Closes the window as a window manager's close button does and waits for the program to end;
   * then the session is over.
   */
  async closeWindow() {
    const program = this.program();
    closeWindowOf(program);
    await this.programEnded(program);
  }

  /** Waits until the program has ended; then the session is over. @param {string} program */
  async programEnded(program = this.program()) {
    // The driver reaps the program; until then it stands as a zombie ("Z"), which has ended too.
    const running = () => {
      try {
        return !/\) Z /.test(readFileSync(`/proc/${program}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    for (const deadline = Date.now() + scaled(20_000); running(); ) {
      if (Date.now() > deadline) throw new Error("the program did not end after its window closed");
      await pause(50);
    }
    this.driver.kill();
  }

  async close() {
    try {
      await call(this.base, "DELETE", `/session/${this.id}`);
    } finally {
      this.driver.kill();
    }
  }
}
