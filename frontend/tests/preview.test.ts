// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from "vitest";
import { state } from "../src/project/app-state";
import { bindPreviewToggle, renderPreview } from "../src/preview/preview";
import { escapeHtml, previewDocument } from "../src/preview/preview-document";
import { checkColor, defaultProfile, emptyMediaRecord, type MediaItem, type MediaRecord, type ProfileRecord } from "../src/project/project-model";
import { LAYOUT_NAMES } from "./layout-names";

const LOGO_URL = "data:image/png;base64,TE9HTw==";
const QR_URL = "data:image/png;base64,UVI=";

function item(dataUrl: string, mime = "image/png"): MediaItem {
  return {
    blob: new Blob(["x"], { type: mime }),
    dataUrl,
    width: 10,
    height: 10,
    originalSize: 0,
    name: "file",
    mime,
    path: "/file",
    needsUpload: true,
    deviceId: "",
  };
}

function profileWith(changes: Record<string, unknown>): ProfileRecord {
  return { ...defaultProfile(0), ...changes } as ProfileRecord;
}

function mediaWith(changes: Partial<MediaRecord> = {}): MediaRecord {
  return { ...emptyMediaRecord(), ...changes };
}

function parse(profile: ProfileRecord, media = mediaWith()): Document {
  return new DOMParser().parseFromString(previewDocument(profile, media), "text/html");
}

function wrapper(profile: ProfileRecord, media = mediaWith()): Element {
  return parse(profile, media).body.firstElementChild!;
}

// Each child as tag plus classes, e.g. "div.logo.placeholder".
function outline(element: Element): string[] {
  return [...element.children].map((child) =>
    [child.tagName.toLowerCase(), ...child.classList].join("."),
  );
}

function texts(root: ParentNode, selector: string): string[] {
  return [...root.querySelectorAll(selector)].map((element) => element.textContent ?? "");
}

function styleOf(profile: ProfileRecord): string {
  return parse(profile).querySelector("style")!.textContent ?? "";
}

describe("escaping", () => {
  test.each([
    ["&", "&amp;"],
    ["<", "&lt;"],
    [">", "&gt;"],
    ["'", "&#39;"],
    ['"', "&quot;"],
    [`<b class="x">Tom & Jerry's</b>`, "&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;"],
    [null, ""],
    [undefined, ""],
    [42, "42"],
  ])("%j is written as %j", (value, written) => {
    expect(escapeHtml(value)).toBe(written);
  });

  test.each([
    ["title", "h1"],
    ["bodyText", "p.body-copy"],
    ["email", ".contact"],
    ["footerText", "footer"],
    ["blinkLinkText", ".blink-link"],
  ])("markup typed into %s shows as literal text", (field, selector) => {
    const typed = `<img src=x onerror="alert(1)"> & 'quotes'`;
    const card = wrapper(profileWith({ [field]: typed, blinkLinkEnabled: true }));
    expect(card.querySelector(selector)!.textContent).toBe(typed);
    expect(card.querySelectorAll("img")).toHaveLength(0);
  });

  test.each([
    ["one\ntwo", ["one", "two"]],
    ["a\n\nb", ["a", "", "b"]],
    ["single line", ["single line"]],
  ])("message %j shows one line break per line feed", (bodyText, lines) => {
    const message = wrapper(profileWith({ bodyText })).querySelector("p.body-copy")!;
    expect(message.querySelectorAll("br")).toHaveLength(lines.length - 1);
    expect(message.innerHTML.split("<br>")).toEqual(lines);
  });
});

describe("colours", () => {
  test.each([
    ["#FFFFFF", "#FFFFFF"],
    ["#ffffff", "#ffffff"],
    ["#AbCd09", "#AbCd09"],
    ["#fff", "#000001"],
    ["white", "#000001"],
    ["", "#000001"],
    ["#1234567", "#000001"],
    [" #123456", "#000001"],
    [123456, "#000001"],
    [null, "#000001"],
  ])("%j is used as %j", (value, used) => {
    expect(checkColor(value, "#000001")).toBe(used);
  });

  // Every other role gets a distinct colour so only the fallback can supply the expected value.
  const DISTINCT = {
    bgColor: "#101010",
    titleColor: "#202020",
    textColor: "#303030",
    footerBgColor: "#404040",
    footerTextColor: "#505050",
  };

  test.each([
    ["bgColor", "#ffffff"],
    ["titleColor", "#171c2b"],
    ["textColor", "#4d586c"],
    ["footerBgColor", "#6957e8"],
    ["footerTextColor", "#ffffff"],
  ])("an invalid %s falls back to %s", (field, fallback) => {
    const style = styleOf(profileWith({ ...DISTINCT, [field]: "#abc" }));
    expect(style).toContain(fallback);
    expect(style).not.toContain("#abc");
    expect(style).not.toContain(DISTINCT[field as keyof typeof DISTINCT]);
  });

  test("valid colours of either case are written as stored", () => {
    const style = styleOf(profileWith({ bgColor: "#ABCDEF", titleColor: "#a1b2c3" }));
    expect(style).toContain("background:#ABCDEF");
    expect(style).toContain("color:#a1b2c3");
  });

  test.each([
    [22, "22px"],
    ["18", "18px"],
    [0, "15px"],
    ["", "15px"],
    ["large", "15px"],
    [null, "15px"],
  ])("text size %j renders at %s", (bodyTextFontSize, size) => {
    expect(styleOf(profileWith({ bodyTextFontSize }))).toContain(`font-size:${size};line-height:1.45`);
  });
});

describe("document", () => {
  test("is a whole page with one style element and the layout wrapper in its body", () => {
    const html = previewDocument(defaultProfile(0), mediaWith());
    expect(html.startsWith("<!doctype html><html><head><meta charset=\"utf-8\"><style>")).toBe(true);
    const page = parse(defaultProfile(0));
    expect(page.querySelectorAll("style")).toHaveLength(1);
    expect(page.querySelectorAll("script")).toHaveLength(0);
    expect(page.body.children).toHaveLength(1);
  });

  test.each([
    ["with a logo, an img with the data URL", mediaWith({ logo: item(LOGO_URL) }), "img.logo", LOGO_URL],
    ["without one, the lettered placeholder", mediaWith(), "div.logo.placeholder", null],
  ])("logo %s", (_, media, selector, src) => {
    const logo = wrapper(defaultProfile(0), media).querySelector(".logo")!;
    expect(logo.matches(selector)).toBe(true);
    expect(logo.getAttribute("src")).toBe(src);
    if (src) expect(logo.getAttribute("alt")).toBe("");
    else expect(logo.textContent).toBe("C");
  });

  test.each([
    ["on, with an image", true, mediaWith({ qr: item(QR_URL) }), ["img.qr"]],
    ["on, without an image", true, mediaWith(), ["div.qr.placeholder"]],
    ["off, with an image", false, mediaWith({ qr: item(QR_URL) }), []],
    ["off, without an image", false, mediaWith(), []],
  ])("QR %s", (_, showQrCode, media, shown) => {
    const qr = [...wrapper(profileWith({ showQrCode }), media).querySelectorAll(".qr")];
    expect(qr.map((element) => [element.tagName.toLowerCase(), ...element.classList].join("."))).toEqual(shown);
  });

  test.each([
    ["both", "a@b.example", "555", ["a@b.example", "555"]],
    ["e-mail only", "a@b.example", "", ["a@b.example"]],
    ["phone only", "", "555", ["555"]],
    ["none", "", "", []],
  ])("contacts: %s", (_, email, phone, shown) => {
    expect(texts(wrapper(profileWith({ email, phone })), ".contact")).toEqual(shown);
  });
});

const EVERYTHING = {
  title: "Ada",
  bodyText: "Hello",
  email: "ada@example.org",
  phone: "555",
  footerText: "Menu",
  logoLink: "https://example.org",
  blinkLinkEnabled: true,
  textFilePath: "/document0-a.pdf",
};

describe("layout bodies", () => {
  test.each([
    ["/templates/standard.html", "classic-wrap", [
      "div.logo.placeholder", "h1", "p.body-copy", "div.contact", "div.contact", "div.preview-spacer",
      "div.qr.placeholder", "div.blink-link", "footer",
    ]],
    ["unknown.html", "classic-wrap", [
      "div.logo.placeholder", "h1", "p.body-copy", "div.contact", "div.contact", "div.preview-spacer",
      "div.qr.placeholder", "div.blink-link", "footer",
    ]],
    ["/templates/linktree.html", "link-wrap", [
      "div.logo.placeholder", "h1", "p", "div.link-pill", "div.link-pill", "div.link-pill",
      "div.qr.placeholder", "div.document-link",
    ]],
    ["/templates/menu.html", "menu-wrap", [
      "div.menu-top", "p", "div.menu-line", "div.menu-line", "div.menu-line", "div.qr.placeholder",
      "div.document-link",
    ]],
    ["/templates/event.html", "event-wrap", [
      "div.event-hero", "p", "div.event-card", "div.qr.placeholder", "div.document-link",
    ]],
    ["/templates/retro.html", "retro-wrap", [
      "div.terminal-bar", "p.prompt", "p.prompt", "div.retro-logo", "h1", "p", "div.contact", "div.contact",
      "p.prompt.blink", "div.qr.placeholder", "div.document-link",
    ]],
  ])("%s renders the %s body in order", (templateFile, wrapperClass, children) => {
    const card = wrapper(profileWith({ ...EVERYTHING, templateFile }));
    expect(card.className).toBe(wrapperClass);
    expect(outline(card)).toEqual(children);
  });

  test.each([
    ["/templates/linktree.html", ".link-pill", ["ada@example.org", "555", "Visit my website"]],
    ["/templates/menu.html", ".menu-line", ["Connect→", "ada@example.org→", "555→"]],
    ["/templates/menu.html", ".menu-top", ["CFEATUREDAda"]],
    ["/templates/event.html", ".event-hero", ["CYOU'RE INVITEDAda"]],
    ["/templates/event.html", ".event-card", ["Connect with usada@example.org555"]],
    ["/templates/retro.html", ".prompt", ["> INITIALIZING PROFILE...", "> IDENTITY VOLUME MOUNTED", "_ awaiting connection"]],
    ["/templates/retro.html", "h1", ["> Ada"]],
    ["/templates/retro.html", ".retro-logo > .logo", ["C"]],
  ])("%s shows %s as %j", (templateFile, selector, shown) => {
    expect(texts(wrapper(profileWith({ ...EVERYTHING, templateFile })), selector)).toEqual(shown);
  });

  test("retro with its texts, title and message emptied shows every default", () => {
    const card = wrapper(profileWith({
      templateFile: "/templates/retro.html",
      title: "",
      bodyText: "",
      custom: { SYS_HEADER: "", INIT_TEXT: "", MOUNT_TEXT: "" },
    }));
    expect(texts(card, ".terminal-bar")).toEqual(["CORVANE-T PRO TERMINAL"]);
    expect(texts(card, ":scope > p")).toEqual([
      "> INITIALIZING PROFILE...", "> IDENTITY VOLUME MOUNTED", "READY.", "_ awaiting connection",
    ]);
    expect(texts(card, "h1")).toEqual(["> UNTITLED"]);
    expect(card.querySelector(".blink")!.textContent).toBe("_ awaiting connection");
  });

  test("retro texts are escaped and shown in place of the defaults", () => {
    const card = wrapper(profileWith({
      templateFile: "/templates/retro.html",
      custom: { SYS_HEADER: "<SYS>", INIT_TEXT: "boot & go", MOUNT_TEXT: "vol 'A'" },
    }));
    expect(texts(card, ".terminal-bar")).toEqual(["<SYS>"]);
    expect(texts(card, ".prompt").slice(0, 2)).toEqual(["> boot & go", "> vol 'A'"]);
  });

  test.each([
    ["link hub with only a logo link", "/templates/linktree.html", ".link-pill", ["Visit my website"]],
    ["menu", "/templates/menu.html", ".menu-line span", ["Connect", "Learn more", "Contact"]],
    ["event", "/templates/event.html", ".event-card", ["Connect with usOpen this card for details"]],
  ])("%s without e-mail and phone", (_, templateFile, selector, shown) => {
    const card = wrapper(profileWith({ templateFile, email: "", phone: "", logoLink: "https://example.org" }));
    expect(texts(card, selector)).toEqual(shown);
  });

  test("link hub without contacts or logo link shows no pill", () => {
    const card = wrapper(profileWith({ templateFile: "/templates/linktree.html", logoLink: "" }));
    expect(card.querySelectorAll(".link-pill")).toHaveLength(0);
  });

  test.each([
    ["on with text", true, "Blink!", ["Blink!"]],
    ["on with no text", true, "", [""]],
    ["off", false, "Blink!", []],
  ])("classic blink link %s", (_, blinkLinkEnabled, blinkLinkText, shown) => {
    expect(texts(wrapper(profileWith({ blinkLinkEnabled, blinkLinkText })), ".blink-link")).toEqual(shown);
  });
});

describe("images", () => {
  test.each([
    'data:image/png" onload="x;base64,TE9HTw==',
    "data:image/png;base64,TE9H\"Tw==",
    "data:;base64,TE9HTw==",
    "blob:http://127.0.0.1/abc",
    "http://192.168.4.1/api/v1/file?path=%2Flogo.png",
  ])("%s is no image source: the placeholder shows and nothing rides along", (dataUrl) => {
    const page = parse(profileWith({ showQrCode: true }), mediaWith({ logo: item(dataUrl), qr: item(dataUrl) }));
    expect(page.querySelectorAll("img")).toHaveLength(0);
    expect(page.querySelector(".logo.placeholder")?.textContent).toBe("C");
    expect(page.querySelector(".qr.placeholder")?.textContent).toBe("QR");
    expect(page.querySelectorAll("[onload]")).toHaveLength(0);
  });

  test("a plain base64 data URL is the image's source", () => {
    const page = parse(profileWith({ showQrCode: true }), mediaWith({ logo: item(LOGO_URL), qr: item(QR_URL) }));
    expect([...page.querySelectorAll("img")].map((image) => [image.className, image.getAttribute("src")])).toEqual([
      ["logo", LOGO_URL],
      ["qr", QR_URL],
    ]);
  });
});

describe("footer and document link", () => {
  const DOC = mediaWith({ document: item("data:application/pdf;base64,JVBERg==", "application/pdf") });

  test.each([
    ["classic, footer text and a document: only the band", "/templates/standard.html", "Menu", DOC, "", ["Menu"], []],
    ["classic, footer text, no document: the band", "/templates/standard.html", "Menu", mediaWith(), "", ["Menu"], []],
    ["classic, no footer text, a document", "/templates/standard.html", "", DOC, "", [], ["Open document"]],
    ["classic, a path without a loaded document", "/templates/standard.html", "", mediaWith(), "/d.txt", [], ["Open document"]],
    ["classic, neither", "/templates/standard.html", "", mediaWith(), "", [], []],
    ["menu, footer text and a document", "/templates/menu.html", "Menu", DOC, "", [], ["Menu"]],
    ["menu, a path with footer text", "/templates/menu.html", "Menu", mediaWith(), "/d.txt", [], ["Menu"]],
    ["event, no footer text, a document", "/templates/event.html", "", DOC, "", [], ["Open document"]],
  ])("%s", (_, templateFile, footerText, media, textFilePath, band, link) => {
    const card = wrapper(profileWith({ templateFile, footerText, textFilePath }), media);
    expect(texts(card, "footer")).toEqual(band);
    expect(texts(card, ".document-link")).toEqual(link);
  });

  test.each(["/templates/linktree.html", "/templates/menu.html", "/templates/event.html", "/templates/retro.html"])(
    "%s without a document never shows the footer text",
    (templateFile) => {
      const card = wrapper(profileWith({ templateFile, footerText: "Secret footer" }));
      expect(card.textContent).not.toContain("Secret footer");
    },
  );
});

// The frame starts with an empty srcdoc so the test DOM never tries to load about:blank.
const PANE = `
  <strong id="preview-name">Classic business card</strong>
  <button class="active" data-preview-size="phone">Phone</button>
  <button data-preview-size="desktop">Desktop</button>
  <div id="preview-frame" class="phone-frame"><iframe id="card-preview" sandbox="" srcdoc=""></iframe></div>
  <span id="preview-size">390 × 690</span>`;

function frame(): HTMLIFrameElement {
  return document.getElementById("card-preview") as HTMLIFrameElement;
}

describe("preview pane", () => {
  beforeEach(() => {
    document.body.innerHTML = PANE;
    state.config.profiles[1] = profileWith({ title: "Second" });
    state.media[1] = mediaWith({ logo: item(LOGO_URL) });
    state.activeProfile = 1;
  });

  test.each(LAYOUT_NAMES)("renders the active profile of %s and names it %j", (templateFile, label) => {
    state.config.profiles[1]!.templateFile = templateFile;
    renderPreview();
    expect(document.getElementById("preview-name")!.textContent).toBe(label);
    expect(frame().srcdoc).toBe(previewDocument(state.config.profiles[1]!, state.media[1]!));
    expect(frame().srcdoc).toContain(LOGO_URL);
  });

  // What the frame's srcdoc was given, one entry per assignment.
  function assignments(run: () => void): string[] {
    const watcher = new MutationObserver(() => undefined);
    watcher.observe(frame(), { attributeFilter: ["srcdoc"] });
    run();
    const titles = watcher.takeRecords().map(() => /<h1>(.*?)<\/h1>/.exec(frame().srcdoc)?.[1] ?? "");
    watcher.disconnect();
    return titles;
  }

  const loaded = () => frame().dispatchEvent(new Event("load"));

  test("loads an unchanged card only once", () => {
    renderPreview();
    loaded();
    expect(
      assignments(() => {
        renderPreview();
        state.config.profiles[1]!.title = "Changed";
        renderPreview();
      }),
    ).toEqual(["Changed"]);
  });

  // One card in flight: while the frame loads, later cards wait, and only the newest follows.
  test.each([
    ["nothing", [], []],
    ["one card", ["One"], ["One"]],
    ["two cards", ["One", "Two"], ["Two"]],
    ["the card in flight again", ["Second"], []],
  ])("after %s typed during a load, the frame is given %j", (_, titles, given) => {
    renderPreview();
    const during = assignments(() => {
      for (const title of titles) {
        state.config.profiles[1]!.title = title;
        renderPreview();
      }
    });
    expect(during).toEqual([]);
    expect(assignments(loaded)).toEqual(given);
    expect(frame().srcdoc).toContain(`<h1>${titles.at(-1) ?? "Second"}</h1>`);
  });

  // An item's URL is checked once; a URL put in its place is checked afresh.
  test.each([
    ["another image", "data:image/png;base64,TkVX", "data:image/png;base64,TkVX"],
    ["markup", 'data:text/html,"><script>alert(1)</script>', "logo placeholder"],
  ])("shows %s written over an item's data URL as it is checked", (_, replaced, shown) => {
    renderPreview();
    loaded();
    state.media[1]!.logo!.dataUrl = replaced;
    renderPreview();
    expect(frame().srcdoc).toContain(shown);
    expect(frame().srcdoc).not.toContain(LOGO_URL);
    expect(frame().srcdoc).not.toContain("<script>");
  });

  test.each([
    ["desktop", true, "Responsive desktop"],
    ["phone", false, "390 × 690"],
  ])("the %s button sets the frame and its label without rebuilding the card", (size, desktop, label) => {
    bindPreviewToggle();
    renderPreview();
    const card = frame().srcdoc;
    document.querySelector<HTMLElement>('[data-preview-size="desktop"]')!.click();
    document.querySelector<HTMLElement>(`[data-preview-size="${size}"]`)!.click();
    expect(document.getElementById("preview-frame")!.classList.contains("desktop")).toBe(desktop);
    expect(document.getElementById("preview-size")!.textContent).toBe(label);
    const active = [...document.querySelectorAll<HTMLElement>("[data-preview-size].active")];
    expect(active.map((button) => button.dataset.previewSize)).toEqual([size]);
    expect(frame().srcdoc).toBe(card);
  });
});
