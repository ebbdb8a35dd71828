import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { expect, test } from "@playwright/test";
import { fillLocalStorage } from "../browser/studio-page";
import { scaled } from "../time-scale.mjs";
import { answerFileDialog } from "./file-dialog";
import { EXPORTED, HEADLINE, expectText, setHeadline, storedProject, throughFileDialog, toastAfter, value } from "./studio-page";
import { DesktopSession, freshHome, mainWindowOf, sendClose } from "./webdriver.mjs";

// The user's work in the program's local storage: what the engine's quota holds, a save still
// pending when the window closes, and the host's question when the last save failed.

const run = promisify(execFile);

let folder: string;

test.beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "corvane-unsaved-work-"));
});

test.afterAll(() => {
  rmSync(folder, { recursive: true, force: true });
});

test.describe("a project as large as the footer documents allow", () => {
  test("two documents of 1.9 MB and 1 MB are saved locally and come back after a restart", async () => {
    test.setTimeout(scaled(180_000));
    const home = freshHome();
    const session = await DesktopSession.start(home);
    const documents = [
      { profile: 0, name: "menu.txt", bytes: 1_900_000 },
      { profile: 1, name: "prices.txt", bytes: 1_000_000 },
    ];
    await session.click('.tab[data-tab="media"]');
    for (const { profile, name, bytes } of documents) {
      const path = join(folder, name);
      writeFileSync(path, Buffer.alloc(bytes, "Open daily 9-5. "));
      await session.click(`.profile-item[data-profile="${profile}"]`);
      expect(await throughFileDialog(session, '[data-choose-media="document"]', "Choose a footer document", path)).toEqual([
        "Document ready",
        `${name} will open when someone taps the card footer.`,
      ]);
      await expectText(session, "#save-state", "Saved locally");
    }
    await session.closeWindow();

    const again = await DesktopSession.start(home);
    try {
      const media = (await storedProject(again)).media;
      expect(documents.map(({ profile }) => media[profile].document.name)).toEqual(["menu.txt", "prices.txt"]);
      await again.click('.tab[data-tab="media"]');
      await again.click('.profile-item[data-profile="1"]');
      await expectText(again, "#document-meta", "prices.txt · 977 KB");
    } finally {
      await again.close();
    }
  });
});

test.describe("closing the window", () => {
  test("an edit made just before closing is there after a restart", async () => {
    const home = freshHome();
    const session = await DesktopSession.start(home);
    const program = session.program();
    const window = mainWindowOf(program);
    // Typing that goes on until the window closes: each key puts the save off once more, so the
    // last keys are only kept if the pending save runs before the page goes.
    await session.run(
      `const field = document.querySelector(arguments[0]);
       let typed = 0;
       setInterval(() => {
         typed += 1;
         field.value = "Typed " + typed;
         field.dispatchEvent(new Event("input", { bubbles: true }));
       }, 50);`,
      HEADLINE,
    );
    await expect.poll(() => value(session, HEADLINE)).toMatch(/^Typed \d+$/);
    const typed = Number((await value(session, HEADLINE)).slice("Typed ".length));
    sendClose(window);
    await session.programEnded(program);

    const again = await DesktopSession.start(home);
    try {
      const kept = Number((await value(again, HEADLINE)).replace(/^Typed (\d+)$/, "$1"));
      expect(kept).toBeGreaterThanOrEqual(typed);
    } finally {
      await again.close();
    }
  });

  test("after a failed local save it asks first: stay exports a CVN file, close anyway closes", async () => {
    test.setTimeout(scaled(120_000));
    const session = await DesktopSession.start(freshHome());
    await session.run(`(${fillLocalStorage.toString()})()`);
    await setHeadline(session, "Only in the window");
    await expectText(session, "#save-state", "Local save failed");
    const program = session.program();
    const window = mainWindowOf(program);

    // The question is the host's own dialog; its access keys choose.
    const answerQuestion = async (key: string) => {
      sendClose(window);
      const found = await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Unsaved changes$"], { timeout: scaled(20_000) });
      await run("xdotool", ["windowfocus", "--sync", found.stdout.trim().split("\n")[0]!], { timeout: scaled(20_000) });
      await run("xdotool", ["key", key], { timeout: scaled(20_000) });
    };

    const chosen = join(folder, "kept card");
    expect(
      await toastAfter(session, () => Promise.all([answerQuestion("alt+s"), answerFileDialog("Export Corvane card", chosen)])),
    ).toEqual(EXPORTED);
    expect(JSON.parse(readFileSync(`${chosen}.cvn`, "utf8")).config.profiles[0].title).toBe("Only in the window");
    // Still open, with the edit.
    expect(await value(session, HEADLINE)).toBe("Only in the window");

    await answerQuestion("alt+c");
    await session.programEnded(program);
  });
});
