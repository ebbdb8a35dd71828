import { expect, test } from "@playwright/test";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { HEADLINE, fromPreview } from "./studio-page";
import { scaled } from "../time-scale.mjs";

// Typed as fast as the driver types, each keystroke gives the frame a new card while it may still
// load the one before; the card of the last keystroke is the one that must stay. This engine lost
// it about one retype in three when each keystroke assigned the frame's document at once.
test("the preview ends on the last keystroke of every fast retype", async () => {
  test.setTimeout(scaled(180_000));
  const session = await DesktopSession.start(freshHome());
  try {
    for (let round = 0; round < 20; round++) {
      const headline = `Headline ${round} typed in one go`;
      // Reading the preview moves the driver into the frame: the click brings the keys back.
      await session.click(HEADLINE);
      await session.retype(HEADLINE, headline);
      await expect.poll(() => fromPreview(session, "h1"), { timeout: scaled(15_000) }).toBe(headline);
    }
  } finally {
    await session.close();
  }
});
