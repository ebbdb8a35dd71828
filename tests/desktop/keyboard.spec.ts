import { expect, test } from "@playwright/test";
import { DesktopSession, W3C_ELEMENT, freshHome } from "./webdriver.mjs";

// The preview is a sandboxed frame that runs no script: after a click in it the page's keys
// must still reach the page, and Ctrl+S must never fall to the engine's own save.
test.describe("the page's keys after a click in the preview", () => {
  let session: DesktopSession;
  test.beforeAll(async () => {
    session = await DesktopSession.start(freshHome());
  });
  test.afterAll(async () => {
    await session.close();
  });

  async function clickPreviewThenPress(key: string): Promise<void> {
    const frame = await session.element("#card-preview");
    await session.command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: { [W3C_ELEMENT]: frame }, x: 0, y: 40 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await session.command("DELETE", "/actions");
    await expect.poll(() => session.run("return document.activeElement.id")).not.toBe("card-preview");
    await session.command("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keys",
          actions: [
            { type: "keyDown", value: "\uE009" },
            { type: "keyDown", value: key },
            { type: "keyUp", value: key },
            { type: "keyUp", value: "\uE009" },
          ],
        },
      ],
    });
    await session.command("DELETE", "/actions");
  }

  test("Ctrl+2 switches the profile and Ctrl+S is taken by the page", async () => {
    await session.run(`
      window.addEventListener("keydown", (event) => {
        document.body.dataset.lastKey = event.key;
        document.body.dataset.lastKeyPrevented = String(event.defaultPrevented);
      });
    `);
    await clickPreviewThenPress("2");
    await expect.poll(() => session.run("return document.querySelector('.profile-item.active').dataset.profile")).toBe("1");
    await clickPreviewThenPress("s");
    await expect.poll(() => session.run("return document.body.dataset.lastKey")).toBe("s");
    expect(await session.run("return document.body.dataset.lastKeyPrevented")).toBe("true");
  });
});
