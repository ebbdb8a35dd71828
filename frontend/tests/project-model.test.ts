// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";
import {
  base64ToBlob,
  defaultConfig,
  defaultProfile,
  layoutLabel,
  mimeForPath,
  normalizeConfig,
  normalizeProfile,
} from "../src/project/project-model";
import { LAYOUT_NAMES } from "./layout-names";

const PROFILE_KEYS = [
  "templateFile", "ssidName", "title", "email", "phone", "bodyText", "bodyTextFontSize",
  "logoPath", "logoLink", "qrCodePath", "qrCodeLink", "showQrCode", "bgColor", "titleColor",
  "textColor", "footerText", "footerBgColor", "footerTextColor", "textFilePath",
  "profileLedColor", "blinkLinkEnabled", "blinkLinkText", "custom",
];
const GLOBAL_KEYS = [
  "nodeModeEnabled", "nodeSsid", "nodePassword", "pendantEnabled", "pendantColor", "pendantBrightness",
];
const RETRO_DEFAULTS = {
  SYS_HEADER: "CORVANE-T PRO TERMINAL",
  INIT_TEXT: "INITIALIZING PROFILE...",
  MOUNT_TEXT: "IDENTITY VOLUME MOUNTED",
};

describe("defaults", () => {
  test.each([
    [0, " \u{1F6DC} Profile 1", "Your Name", "#EF6473"],
    [1, " \u{1F6DC} Profile 2", "Profile 2", "#EFAC42"],
    [2, " \u{1F6DC} Profile 3", "Profile 3", "#44BD83"],
    [3, " \u{1F6DC} Profile 4", "Profile 4", "#5D8DE5"],
  ])("profile %i broadcasts %j, titled %j, light %s", (index, ssidName, title, led) => {
    const profile = defaultProfile(index);
    expect(Object.keys(profile)).toEqual(PROFILE_KEYS);
    expect(profile).toMatchObject({ ssidName, title, profileLedColor: led });
  });

  // A stored profile lacking a field, or holding one of the wrong type, shows that field's
  // default; what it holds of the right type stays.
  test.each(PROFILE_KEYS.filter((key) => key !== "custom"))("a stored profile without %s takes its default", (key) => {
    const stored: Record<string, unknown> = { ...defaultProfile(2), title: "Kept" };
    delete stored[key];
    const profile = normalizeProfile(stored, 2);
    expect(profile[key as keyof typeof profile]).toEqual(defaultProfile(2)[key as keyof typeof profile]);
    if (key !== "title") expect(profile.title).toBe("Kept");
  });

  test("the default configuration has the global defaults and four profiles", () => {
    const config = defaultConfig();
    expect(Object.keys(config)).toEqual(["global", "profiles"]);
    expect(config.global).toEqual({
      nodeModeEnabled: false,
      nodeSsid: "",
      nodePassword: "",
      pendantEnabled: false,
      pendantColor: "#0C52DE",
      pendantBrightness: 255,
    });
    expect(config.profiles.map((profile) => profile.title)).toEqual([
      "Your Name", "Profile 2", "Profile 3", "Profile 4",
    ]);
  });

  test("every profile gets its own copy of the retro texts", () => {
    const config = defaultConfig();
    config.profiles[0]!.custom.SYS_HEADER = "EDITED";
    expect(config.profiles[1]!.custom.SYS_HEADER).toBe(RETRO_DEFAULTS.SYS_HEADER);
    expect(defaultProfile(0).custom.SYS_HEADER).toBe(RETRO_DEFAULTS.SYS_HEADER);
  });
});

describe("normalizeProfile", () => {
  test.each([
    ["a text that is no number", "big", 15],
    ["zero", 0, 15],
    ["the empty text", "", 15],
    ["null", null, 15],
    ["missing", undefined, 15],
    ["the text 12", "12", 12],
    ["40", 40, 40],
    ["a fraction", 13.5, 13.5],
    ["a number outside the slider", 99, 99],
  ])("bodyTextFontSize of %s (%j) gives %j", (_, entry, expected) => {
    expect(normalizeProfile({ bodyTextFontSize: entry }, 0).bodyTextFontSize).toBe(expected);
  });

  test.each([
    ["the flag false", false, false],
    ["the text false", "false", true],
    ["0", 0, true],
    ["null", null, true],
    ["missing", undefined, true],
    ["the flag true", true, true],
  ])("showQrCode of %s (%j) gives %j", (_, entry, expected) => {
    expect(normalizeProfile({ showQrCode: entry }, 0).showQrCode).toBe(expected);
  });

  test.each([
    ["only SYS_HEADER", { SYS_HEADER: "HELLO" }, { ...RETRO_DEFAULTS, SYS_HEADER: "HELLO" }],
    ["a text", "RETRO", RETRO_DEFAULTS],
    ["a list", ["A"], RETRO_DEFAULTS],
    ["null", null, RETRO_DEFAULTS],
    ["an empty INIT_TEXT", { INIT_TEXT: "" }, { ...RETRO_DEFAULTS, INIT_TEXT: "" }],
  ])("custom holding %s", (_, custom, expected) => {
    expect(normalizeProfile({ custom }, 2).custom).toEqual(expected);
  });

  test("present keys win whatever they hold; other keys are not converted", () => {
    const profile = normalizeProfile(
      { title: "", email: null, blinkLinkEnabled: "yes", bgColor: "red", phone: 5 },
      0,
    );
    expect(profile).toMatchObject({ title: "", email: null, blinkLinkEnabled: "yes", bgColor: "red", phone: 5 });
  });

  test("a missing ssidName gets the profile's default broadcast name", () => {
    expect(normalizeProfile({ title: "Bakery" }, 2).ssidName).toBe(" 🛜 Profile 3");
  });

  test.each([
    ["null", null],
    ["missing", undefined],
    ["a number", 7],
    ["a list", [1, 2]],
  ])("a profile entry that is %s gives the defaults", (_, entry) => {
    expect(normalizeProfile(entry, 1)).toEqual(defaultProfile(1));
  });

  test("extra keys follow the known keys in their own order, also inside custom", () => {
    const profile = normalizeProfile(
      { zeta: 1, title: "T", alpha: 2, custom: { extra: "x", MOUNT_TEXT: "M" } },
      0,
    );
    expect(Object.keys(profile)).toEqual([...PROFILE_KEYS, "zeta", "alpha"]);
    expect(profile.zeta).toBe(1);
    expect(Object.keys(profile.custom)).toEqual(["SYS_HEADER", "INIT_TEXT", "MOUNT_TEXT", "extra"]);
    expect(profile.custom.MOUNT_TEXT).toBe("M");
  });

  test("the result shares no record with its input", () => {
    const custom = { SYS_HEADER: "A" };
    const input = { custom };
    const profile = normalizeProfile(input, 0);
    profile.custom.SYS_HEADER = "B";
    expect(custom.SYS_HEADER).toBe("A");
  });
});

describe("normalizeConfig", () => {
  test.each([
    ["null", null],
    ["missing", undefined],
    ["a text", "config"],
    ["a number", 3],
    ["an empty record", {}],
  ])("%s gives the default configuration", (_, value) => {
    expect(normalizeConfig(value)).toEqual(defaultConfig());
  });

  test.each([
    ["six profiles keep the first four", 6, ["P1", "P2", "P3", "P4"]],
    ["two profiles are filled with defaults", 2, ["P1", "P2", "Profile 3", "Profile 4"]],
    ["no profiles gives four defaults", 0, ["Your Name", "Profile 2", "Profile 3", "Profile 4"]],
  ])("%s", (_, count, titles) => {
    const profiles = Array.from({ length: count }, (__, i) => ({ title: `P${i + 1}` }));
    const config = normalizeConfig({ profiles });
    expect(config.profiles.map((profile) => profile.title)).toEqual(titles);
  });

  test("profiles filled in take the light colours of their index", () => {
    const config = normalizeConfig({ profiles: [{}, {}] });
    expect(config.profiles.map((profile) => profile.profileLedColor)).toEqual([
      "#EF6473", "#EFAC42", "#44BD83", "#5D8DE5",
    ]);
  });

  test.each([
    ["a record", { 0: { title: "X" } }],
    ["a text", "profiles"],
    ["null", null],
  ])("profiles that is %s gives four default profiles", (_, profiles) => {
    expect(normalizeConfig({ profiles }).profiles).toEqual(defaultConfig().profiles);
  });

  test("a null profile entry is all defaults", () => {
    expect(normalizeConfig({ profiles: [{ title: "A" }, null] }).profiles[1]).toEqual(defaultProfile(1));
  });

  test.each([
    ["null", null, {}],
    ["a text", "x", {}],
    ["some settings", { nodeSsid: "Cafe", pendantBrightness: 0 }, { nodeSsid: "Cafe", pendantBrightness: 0 }],
    ["an empty password", { nodePassword: "" }, { nodePassword: "" }],
  ])("global holding %s overlays the global defaults", (_, global, overrides) => {
    expect(normalizeConfig({ global }).global).toEqual({ ...defaultConfig().global, ...overrides });
  });

  test("extra keys survive at the top level and in global, in their own order", () => {
    const config = normalizeConfig({
      schema: "x",
      profiles: [],
      extra: { a: 1 },
      global: { later: true, nodeSsid: "Home", earlier: false },
    });
    expect(Object.keys(config)).toEqual(["schema", "profiles", "extra", "global"]);
    expect(config.extra).toEqual({ a: 1 });
    expect(Object.keys(config.global)).toEqual([...GLOBAL_KEYS, "later", "earlier"]);
    expect(config.global.nodeSsid).toBe("Home");
  });

  test.each([
    ["neither key appends global, then profiles", { a: 1 }, ["a", "global", "profiles"]],
    ["only profiles appends global after it", { profiles: [], a: 1 }, ["profiles", "a", "global"]],
    ["only global appends profiles", { global: {}, a: 1 }, ["global", "a", "profiles"]],
    ["global null keeps its place", { global: null, a: 1, profiles: [] }, ["global", "a", "profiles"]],
  ])("key order: %s", (_, value, keys) => {
    expect(Object.keys(normalizeConfig(value))).toEqual(keys);
  });

  test("normalising twice gives the same configuration", () => {
    const once = normalizeConfig({ top: 1, profiles: [{ extra: 2, custom: { more: 3 } }], global: { x: 4 } });
    expect(JSON.stringify(normalizeConfig(JSON.parse(JSON.stringify(once))))).toBe(JSON.stringify(once));
  });
});

describe("layoutLabel", () => {
  test.each([...LAYOUT_NAMES, [undefined, "Custom layout"]])("%s is labelled %j", (templateFile, label) => {
    expect(layoutLabel(templateFile)).toBe(label);
  });
});

describe("mimeForPath", () => {
  test.each([
    ["/media/logo.PNG", "image/png"],
    ["card.webp", "image/webp"],
    ["anim.Gif", "image/gif"],
    ["photo.heic", "image/heic"],
    ["photo.HEIF", "image/heif"],
    ["menu.pdf", "application/pdf"],
    ["notes.txt", "text/plain"],
    ["photo.jpeg", "image/jpeg"],
    ["photo.jpg", "image/jpeg"],
    ["no-ending", "image/jpeg"],
    ["", "image/jpeg"],
    ["archive.png.txt", "text/plain"],
  ])("%j gives %s", (path, mime) => {
    expect(mimeForPath(path)).toBe(mime);
  });
});

describe("base64ToBlob", () => {
  test.each([
    ["padded", "aGk=", "hi"],
    ["unpadded", "aGk", "hi"],
    ["with white space and line breaks", " aG\nk= \t", "hi"],
    ["empty", "", ""],
  ])("decodes %s base64", async (_, base64, decoded) => {
    const blob = base64ToBlob(base64, "text/plain");
    expect(blob.type).toBe("text/plain");
    expect(await blob.text()).toBe(decoded);
  });

  test("keeps every byte value", async () => {
    const blob = base64ToBlob("AP+AfwE=", "image/png");
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([0, 255, 128, 127, 1]);
  });

  test.each([
    ["a character outside the alphabet", "aGk*"],
    ["an impossible length", "aGkxa"],
    ["padding in the middle", "aG=k"],
  ])("fails on %s", (_, base64) => {
    expect(() => base64ToBlob(base64, "image/png")).toThrow(expect.objectContaining({ name: "InvalidCharacterError" }));
  });
});
