import { spawn, execFileSync } from "node:child_process";
import { statSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { AUTOMATION_DIST, SHIPPED_BINARY, moduleHashSource } from "./paths.mjs";
import { DesktopSession, closeWindowOf, freshHome, homeEnvironment } from "./webdriver.mjs";

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

test.describe("the window and its page", () => {
  let session: DesktopSession;
  test.beforeAll(async () => {
    session = await DesktopSession.start(freshHome());
  });
  test.afterAll(async () => {
    await session.close();
  });

  test("opens titled, at 1280 × 820, centred, and refuses to shrink below 1040 × 680", async () => {
    expect(await session.command("GET", "/title")).toBe("Corvane Studio");
    const windowName = execFileSync("xdotool", ["search", "--name", "^Corvane Studio$", "getwindowname"]);
    expect(windowName.toString().trim()).toBe("Corvane Studio");
    const rect = (await session.command("GET", "/window/rect")) as Rect;
    expect([rect.width, rect.height]).toEqual([1280, 820]);
    expect([rect.x, rect.y]).toEqual([(1600 - 1280) / 2, (1000 - 820) / 2]);

    const shrunk = (await session.command("POST", "/window/rect", { width: 800, height: 600 })) as Rect;
    expect(shrunk.width).toBeGreaterThanOrEqual(1040);
    expect(shrunk.height).toBeGreaterThanOrEqual(680);
  });

  test("tells the driver its name and version", () => {
    expect(session.capabilities).toMatchObject({ browserName: "Corvane Studio", browserVersion: "1.2.2" });
  });

  test("serves the page with the policy header extended by the module's hash", async () => {
    const heads = (await session.runAsync(`
      const done = arguments[arguments.length - 1];
      Promise.all(["/index.html", "/no-such-file.js"].map((path) => fetch(path)))
        .then((answers) => done(answers.map((a) => ({
          status: a.status,
          policy: a.headers.get("content-security-policy"),
        }))));
    `)) as { status: number; policy: string | null }[];
    const [page, missing] = heads;
    const scriptSrc = page!.policy!.split("; ").find((d) => d.startsWith("script-src "));
    expect(scriptSrc).toBe(`script-src 'self' ${moduleHashSource()}`);
    expect(page!.policy).not.toContain("'nonce-");
    expect(missing).toEqual({ status: 404, policy: null });
  });

  test("serves each of the six files at its path with its type and unpacked bytes", async () => {
    const served = (await session.runAsync(`
      const done = arguments[arguments.length - 1];
      const paths = [
        "/index.html",
        document.querySelector('script[type="module"]').getAttribute("src"),
        document.querySelector('link[rel="stylesheet"]').getAttribute("href"),
        "/brand/connection-unicorn.gif",
        "/brand/tandora-corvane.gif",
        "/brand/connection-unicorn-static.png",
      ];
      Promise.all(paths.map(async (path) => {
        const answer = await fetch(path);
        return {
          path,
          status: answer.status,
          type: answer.headers.get("content-type"),
          policy: answer.headers.has("content-security-policy"),
          size: (await answer.arrayBuffer()).byteLength,
        };
      })).then(done);
    `)) as { path: string; status: number; type: string; policy: boolean; size: number }[];
    const expected: [RegExp, string][] = [
      [/^\/index\.html$/, "text/html"],
      [/^\/assets\/index-[\w-]+\.js$/, "text/javascript"],
      [/^\/assets\/index-[\w-]+\.css$/, "text/css"],
      [/^\/brand\/connection-unicorn\.gif$/, "image/gif"],
      [/^\/brand\/tandora-corvane\.gif$/, "image/gif"],
      [/^\/brand\/connection-unicorn-static\.png$/, "image/png"],
    ];
    expected.forEach(([path, type], i) => {
      const answer = served[i]!;
      expect(answer.path).toMatch(path);
      expect(answer).toEqual({
        path: answer.path,
        status: 200,
        type,
        policy: type === "text/html",
        size: statSync(join(AUTOMATION_DIST, answer.path)).size,
      });
    });
  });

  test("refuses a script written inside the page", async () => {
    // A script let through runs as it is added; a refused one raises the violation event after.
    const outcome = (await session.runAsync(`
      const done = arguments[arguments.length - 1];
      const refused = (event) => {
        document.removeEventListener("securitypolicyviolation", refused);
        done({ ran: window.__inlineRan === true, violated: event.violatedDirective });
      };
      document.addEventListener("securitypolicyviolation", refused);
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.append(script);
      if (window.__inlineRan === true) done({ ran: true, violated: null });
    `)) as { ran: boolean; violated: string | null };
    expect(outcome).toEqual({ ran: false, violated: expect.stringMatching(/^script-src/) });
  });

  test("never leaves its own page, as a dropped file would make it", async () => {
    const start = await session.run("return location.href");
    // The program decides the page's navigations in the order they come: once a frame sent on
    // after it has loaded one of the program's own files, the page's has been decided, and a page
    // let go would have been asked to unload.
    const leaving = await session.runAsync(`
      const done = arguments[arguments.length - 1];
      let leaving = false;
      const unload = () => (leaving = true);
      window.addEventListener("beforeunload", unload);
      const later = document.createElement("iframe");
      document.body.append(later);
      location.href = "file:///etc/hostname";
      const LATER = "/brand/connection-unicorn-static.png";
      later.onload = () => {
        if (later.contentWindow.location.pathname !== LATER) return;
        window.removeEventListener("beforeunload", unload);
        later.remove();
        done(leaving);
      };
      later.src = LATER;
    `);
    expect(leaving).toBe(false);
    expect(await session.run("return location.href")).toBe(start);
    expect(await session.command("GET", "/window/handles")).toHaveLength(1);
  });
});

test("keeps local storage between runs", async () => {
  const home = freshHome();
  const first = await DesktopSession.start(home);
  await first.run("localStorage.setItem('corvane-desktop-test', 'kept')");
  await first.close();
  const second = await DesktopSession.start(home);
  try {
    expect(await second.run("return localStorage.getItem('corvane-desktop-test')")).toBe("kept");
  } finally {
    await second.close();
  }
});

test("closing the window ends the program with exit code 0", async () => {
  const program = spawn(SHIPPED_BINARY, [], { env: homeEnvironment(freshHome()), stdio: "ignore" });
  const exited = new Promise<number | null>((resolve) => program.on("exit", (code) => resolve(code)));
  closeWindowOf(program.pid!);
  expect(await exited).toBe(0);
});
