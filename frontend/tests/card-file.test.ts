// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { state } from "../src/project/app-state";
import { SNAPSHOT_KEY } from "../src/project/local-store";
import {
  base64ToBlob,
  base64ToBytes,
  decodedFromPlainBase64,
  isBase64DataUrl,
  isBase64Text,
  normalizeConfig,
  type CardConfig,
  type MediaItem,
  type MediaKind,
} from "../src/project/project-model";
import { buildCardDocument, cardDocumentText, cardFileName } from "../src/card-file/card-document";
import { saveTarget } from "../src/card-file/export-card";
import { importCardText } from "../src/card-file/import-card";
import { importCardInput } from "../src/card-file/import-sources";
import { ENCODING_FAILED, GIF_TOO_LARGE } from "../src/media/prepare-image";
import { cardAddress, remoteCardName } from "../src/card-file/url-import";
import { contentHashPath } from "../src/media/content-hash";
import { renderEditor } from "../src/editor/editor";
import { loadPage } from "./page-fixture";

// happy-dom decodes no images; the stand-in reports a fixed size for any bytes.
const DECODED = { width: 40, height: 30 };

const TEXT_B64 = btoa("Menu of the day\n");
const PNG_B64 = btoa("\x89PNG\r\n\x1a\nsmall image bytes");

// Stored image bytes of a given size; above the 60,000-byte budget they are prepared again.
function storedImage(size: number, head: string): string {
  const bytes = Buffer.alloc(size, 0x43);
  bytes.write(head, "latin1");
  return bytes.toString("base64");
}

const withLogo = (path: string, base64: string) => cardText({ files: { [path]: base64 } }, [{}, { logoPath: path }, {}, {}]);

function toastTexts(): string[][] {
  return [...document.querySelectorAll("#toast-stack .toast")].map((toast) =>
    [...toast.children].map((child) => child.textContent ?? ""),
  );
}

async function item(base64: string, mime: string, kind: MediaKind, profile: number): Promise<MediaItem> {
  const blob = base64ToBlob(base64, mime);
  const path = await contentHashPath(blob, kind, profile);
  const isDocument = kind === "document";
  return {
    blob,
    dataUrl: `data:${mime};base64,${base64}`,
    width: isDocument ? 0 : DECODED.width,
    height: isDocument ? 0 : DECODED.height,
    originalSize: 0,
    name: path.slice(1),
    mime,
    path,
    needsUpload: true,
    deviceId: "",
  };
}

// A document in the old variant's shape or the current one, with four plain profiles.
function cardText(overrides: Record<string, unknown> = {}, profiles: unknown[] = [{}, {}, {}, {}]): string {
  return JSON.stringify({
    type: "Corvane-T Clone",
    schemaVersion: 1,
    config: { profiles },
    files: {},
    ...overrides,
  });
}

beforeEach(() => {
  // A save scheduled by the test before must not land in this one.
  if (state.saveTimer !== null) clearTimeout(state.saveTimer);
  loadPage();
  localStorage.clear();
  vi.stubGlobal(
    "createImageBitmap",
    vi.fn(async () => ({ ...DECODED, close: () => undefined })),
  );
  renderEditor();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the CVN round trip", () => {
  it("gives back the same configuration, key order and bytes", async () => {
    const logo = await item(PNG_B64, "image/png", "logo", 0);
    const menu = await item(TEXT_B64, "text/plain", "document", 2);
    const config: CardConfig = normalizeConfig({
      extraTop: { kept: true },
      global: { nodeSsid: "Dock", extraGlobal: 7 },
      profiles: [
        { logoPath: logo.path, title: "Jx Bakery", zExtra: "last", custom: { SYS_HEADER: "JX", more: 1 } },
        { ssidName: " \u{1F6DC} Pro" },
        { textFilePath: menu.path },
        {},
      ],
    });
    state.config = config;
    state.media[0]!.logo = logo;
    state.media[2]!.document = menu;
    const text = cardDocumentText(buildCardDocument());
    const before = JSON.stringify(config);

    state.config = normalizeConfig({});
    state.media = [0, 1, 2, 3].map(() => ({ logo: null, qr: null, document: null }));
    state.activeProfile = 3;
    await importCardText(text, "jx.cvn");

    expect(JSON.stringify(state.config)).toBe(before);
    expect(state.activeProfile).toBe(0);
    expect(state.media[0]!.logo).toMatchObject({ ...logo, blob: expect.any(Blob) });
    expect(state.media[2]!.document).toMatchObject({ ...menu, blob: expect.any(Blob) });
    expect(await state.media[2]!.document!.blob.text()).toBe("Menu of the day\n");
    expect(toastTexts()).toEqual([["CVN imported", "jx.cvn loaded. All four profiles and their media are ready to edit."]]);
  });

  it("writes two-space JSON with the keys in order and emoji as themselves", () => {
    const text = cardDocumentText(buildCardDocument());
    const parsed = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(parsed)).toEqual(["type", "schemaVersion", "deviceFamily", "createdAt", "generator", "config", "files"]);
    expect(text).toContain('\n  "type": "Corvane-T Clone",\n  "schemaVersion": 1,');
    expect(text).toContain("\u{1F6DC}");
    expect(parsed.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(parsed.generator).toEqual({ name: "Corvane Studio", version: "1.2.2" });
  });

  it("drops files no profile names and renames two profiles' copies by profile", async () => {
    await importCardText(
      cardText({ files: { "/a.txt": TEXT_B64, "/unused.png": PNG_B64 } }, [
        { textFilePath: "/a.txt" },
        { textFilePath: "/a.txt" },
        {},
        {},
      ]),
      "x",
    );
    const [first, second] = [state.config.profiles[0]!.textFilePath, state.config.profiles[1]!.textFilePath];
    expect(first).toMatch(/^\/document0-[0-9a-f]{16}\.txt$/);
    expect(second).toBe(first.replace("/document0-", "/document1-"));
    expect(Object.keys(buildCardDocument().files)).toEqual([first, second]);
  });
  it("writes out again a stored text the forgiving decoder reads, so only plain base64 reaches a data URL", async () => {
    await importCardText(cardText({ files: { "/a.txt": " TWVu\ndQ" } }, [{ textFilePath: "/a.txt" }, {}, {}, {}]), "x");
    const menu = state.media[0]!.document!;
    expect(menu.dataUrl).toBe("data:text/plain;base64,TWVudQ==");
    expect(isBase64DataUrl(menu.dataUrl)).toBe(true);
    expect(await menu.blob.text()).toBe("Menu");
  });
});

describe("a refused CVN", () => {
  // Each refusal an import can meet, with what the engine must fail at for it, where that is
  // not the text itself.
  const CASES: [string, string, string | RegExp, (() => void)?][] = [
    ["not JSON", "{ nope", /JSON/],
    ["JSON null", "null", /null/],
    ["a wrong type", cardText({ type: "Corvane-T" }), "This is not a supported Corvane CVN file"],
    ["a list", "[]", "This is not a supported Corvane CVN file"],
    ["schemaVersion as text", cardText({ schemaVersion: "1" }), "This is not a supported Corvane CVN file"],
    ["version as a number", cardText({ schemaVersion: null, version: 2 }), "This is not a supported Corvane CVN file"],
    ["version 2.0 beside a schemaVersion 2", cardText({ schemaVersion: 2, version: "2.0" }), "This is not a supported Corvane CVN file"],
    ["no config", cardText({ config: undefined }), "The CVN configuration is incomplete"],
    ["profiles not a list", cardText({ config: { profiles: { 0: {} } } }), "The CVN configuration is incomplete"],
    ["three profiles", cardText({}, [{}, {}, {}]), "The CVN configuration is incomplete"],
    ["five profiles", cardText({}, [{}, {}, {}, {}, {}]), "The CVN configuration is incomplete"],
    ["a missing file", cardText({}, [{}, { logoPath: "/logo.png" }, {}, {}]), "The CVN is missing /logo.png"],
    ["an inherited key", cardText({}, [{ qrCodePath: "__proto__" }, {}, {}, {}]), "The CVN is missing __proto__"],
    ["bad base64", cardText({ files: { "/a.txt": "**not base64**" } }, [{ textFilePath: "/a.txt" }, {}, {}, {}]), /./],
    ["a stored number", cardText({ files: { "/a.txt": 12 } }, [{ textFilePath: "/a.txt" }, {}, {}, {}]), /not base64/],
    [
      "a second file missing after a first one read",
      cardText({ files: { "/a.txt": TEXT_B64 } }, [{ textFilePath: "/a.txt" }, {}, {}, { textFilePath: "/b.txt" }]),
      "The CVN is missing /b.txt",
    ],
    // Over the image budget, so prepared again as a picked image is (whose size rules the tests of
    // prepareImage show): a GIF is kept only up to 250 KB.
    ["a GIF one byte over 250 KB", withLogo("/anim.gif", storedImage(256_001, "GIF89a")), GIF_TOO_LARGE],
    [
      "an image whose encoding fails",
      withLogo("/big.png", storedImage(60_001, "\x89PNG\r\n\x1a\n")),
      ENCODING_FAILED,
      () => vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null),
    ],
  ];

  // The import must be refused: the project, local storage and the save timer stay as they were.
  async function expectRefused(importing: () => Promise<void>, message: string | RegExp): Promise<void> {
    state.config.profiles[1]!.title = "Kept";
    state.activeProfile = 2;
    localStorage.setItem(SNAPSHOT_KEY, '{"stored":"before"}');
    const before = JSON.stringify({ config: state.config, media: state.media, active: state.activeProfile });

    await importing();

    expect(JSON.stringify({ config: state.config, media: state.media, active: state.activeProfile })).toBe(before);
    expect(localStorage.getItem(SNAPSHOT_KEY)).toBe('{"stored":"before"}');
    expect(state.saveTimer).toBeNull();
    expect(document.getElementById("progress-modal")!.hidden).toBe(true);
    const toasts = toastTexts();
    expect(toasts).toHaveLength(1);
    expect(toasts[0]![0]).toBe("Could not import CVN");
    expect(toasts[0]![1]).toMatch(message);
  }

  test.each(CASES)("%s leaves the project and storage as they were", async (_, text, message, arrange) => {
    arrange?.();
    await expectRefused(() => importCardText(text, "bad.cvn"), message);
  });

  it("a chosen file the web view cannot read is refused with its message", async () => {
    // The file went away between the choice and the read.
    const file = new File(["{}"], "gone.cvn");
    file.text = () => Promise.reject(new DOMException("The requested file could not be read", "NotReadableError"));
    await expectRefused(() => importCardInput(file), /^The requested file could not be read$/);
  });

  it("reads the older variant: version 2.0 without a schemaVersion", async () => {
    await importCardText(cardText({ schemaVersion: undefined, version: "2.0" }), "old.cvn");
    expect(toastTexts()[0]![0]).toBe("CVN imported");
  });
});

describe("names and addresses", () => {
  it.each([
    ["2026-12-14T00:00:00.000Z", "corvane-card-2026-12-14.cvn"],
    ["2026-12-14T23:59:59.999Z", "corvane-card-2026-12-14.cvn"],
    ["2026-12-15T03:00:00.000+05:00", "corvane-card-2026-12-14.cvn"],
  ])("at %s the export is named %s", (moment, name) => {
    expect(cardFileName("corvane-card", new Date(moment))).toBe(name);
  });

  it("names the file by today's UTC date by default", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-14T22:30:00-03:00"));
    expect(cardFileName("cvn-01")).toBe("cvn-01-2026-12-15.cvn");
  });

  it.each([
    ["/home/u/card", "/home/u/card.cvn"],
    ["/home/u/card.CVN", "/home/u/card.CVN"],
    ["/home/u/card.json", "/home/u/card.json.cvn"],
  ])("a save-dialog answer %s is written to %s", (chosen, target) => {
    expect(saveTarget(chosen)).toBe(target);
  });

  it.each([
    ["https://cards.example/shared/", "Remote CVN"],
    ["https://cards.example/shared/Jx%20Bakery%20%E2%9C%A8.cvn?x=1", "Jx Bakery \u2728.cvn"],
    ["http://203.0.113.7:8080/a/b.cvn#frag", "b.cvn"],
  ])("%s imports under the name %s", (address, name) => {
    expect(remoteCardName(cardAddress(address))).toBe(name);
  });

  it("refuses a path segment that cannot be percent-decoded", () => {
    expect(() => remoteCardName(cardAddress("https://cards.example/%E2%9C.cvn"))).toThrow(URIError);
  });

  it.each(["ftp://cards.example/a.cvn", "file:///tmp/a.cvn", "javascript:alert(1)"])("refuses %s", (address) => {
    expect(() => cardAddress(address)).toThrow("Use an http:// or https:// URL");
  });

  it("gives the URL reader's own message for an address it cannot read", () => {
    expect(() => cardAddress("not a url")).toThrow(TypeError);
  });
});

describe("decodedFromPlainBase64", () => {
  // Every text the forgiving decoder reads; the lengths tell plain base64 as the pattern does.
  it.each(["", "TWVudQ==", "TWVudSE=", "TWVu", "TWVudQ", "TWVudSE", " TWVu\ndQ", "TWVu dQ==", "TWVudQ== ", "TW Vu", "TWVudQ=\n="])(
    "%j",
    (text) => {
      expect(decodedFromPlainBase64(text, base64ToBytes(text).length)).toBe(isBase64Text(text));
    },
  );
});

describe("isBase64DataUrl", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:application/pdf;base64,", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", true],
    ['data:image/png;base64,AAAA" onerror="x', false],
    ["data:image/png;base64,AAA", false],
    ["data:image/png;base64,AA AA", false],
    ["data:text/html,<script>", false],
    ['data:image/png" x=";base64,AAAA', false],
    ["data:image;base64,AAAA", false],
    ["javascript:alert(1)//;base64,AAAA", false],
    [42, false],
  ])("%j is %s", (value, expected) => {
    expect(isBase64DataUrl(value)).toBe(expected);
  });
});
