import { describe, expect, test } from "vitest";
import { storageText } from "../src/project/storage-text";
import { defaultConfig } from "../src/project/project-model";

// Engines count a stored text one byte a character only while all its characters fit in one byte.
const ONE_BYTE = /^[\u0000-\u00ff]*$/;
const unitsAboveLatin1 = (text: string) => [...text].reduce((count, char) => count + (char.codePointAt(0)! > 0xff ? char.length : 0), 0);

describe("the text a value is stored as", () => {
  test.each([
    ["ASCII", { title: "Jx Bakery", size: 15 }],
    ["Latin-1", { title: "Café Ørsted ½ price", "clé": "àé" }],
    ["an emoji, as a surrogate pair", { ssidName: " \u{1F6DC} Profile 1", blink: "\u2728 Tap to blink LED" }],
    ["characters of other scripts", { title: "東京 Кафе עברית" }],
    ["lone surrogates", { high: "a\ud83d", low: "\udedcb", reversed: "\udedc\ud83d" }],
    ["escapes and control characters", { text: 'quote " backslash \\ tab \t line\n \u0000 \u2028' }],
    ["nested lists and keys outside ASCII", { "名前": [["\u{1F600}", null, 1.5, true]], empty: "" }],
  ])("%s: JSON.parse reads it as the value, and every character fits in one byte", (_, value) => {
    const stored = storageText(value);
    expect(JSON.parse(stored)).toEqual(value);
    expect(stored).toMatch(ONE_BYTE);
  });

  test("it is the compact JSON with each unit above U+00FF six characters long, Latin-1 kept as it is", () => {
    const value = { ssidName: " \u{1F6DC} Profile 1", title: "Café", payload: "QUJD".repeat(1000) };
    const json = JSON.stringify(value);
    const stored = storageText(value);
    expect(stored.length).toBe(json.length + 5 * unitsAboveLatin1(json));
    expect(stored).toContain('" \\ud83d\\udedc Profile 1"');
    expect(stored).toContain('"Café"');
    expect(stored).not.toContain("\n");
  });

  test("the default project, whose broadcast names hold an emoji, grows by a few escapes only", () => {
    const config = defaultConfig();
    const json = JSON.stringify(config);
    expect(json).not.toMatch(ONE_BYTE);
    // Four broadcast names (a pair each) and four blink texts (one unit each).
    expect(storageText(config).length).toBe(json.length + 5 * 12);
  });
});
