// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { state } from "../src/project/app-state";
import { applyControl, fillControl, type BoundControl } from "../src/editor/form-binding";
import { renderEditor, resetProfileColors, selectProfile } from "../src/editor/editor";
import { loadPage } from "./page-fixture";

function control(selector: string): BoundControl {
  return document.querySelector<BoundControl>(selector)!;
}

beforeEach(() => {
  vi.useFakeTimers();
  loadPage();
  renderEditor();
});

describe("fillControl", () => {
  it.each([
    ['[data-field="showQrCode"]', "yes", "checked", true],
    ['[data-field="showQrCode"]', 0, "checked", false],
    ['[data-field="title"]', null, "value", ""],
    ['[data-field="title"]', undefined, "value", ""],
    ['[data-field="title"]', 42, "value", "42"],
    ['[data-field="bodyTextFontSize"]', 40, "value", "32"],
    ['[data-field="bodyTextFontSize"]', 3, "value", "8"],
  ] as const)("%s given %j has %s %j", (selector, value, property, expected) => {
    const element = control(selector);
    fillControl(element, value);
    expect((element as HTMLInputElement)[property]).toBe(expected);
  });

  it("leaves the layout select without a choice for an unknown layout", () => {
    const layout = control('[data-field="templateFile"]') as HTMLSelectElement;
    fillControl(layout, "/templates/custom.html");
    expect(layout.selectedIndex).toBe(-1);
  });
});

describe("applyControl", () => {
  const read = {
    profile: (key: string) => state.config.profiles[state.activeProfile]![key],
    global: (key: string) => state.config.global[key],
    custom: (key: string) => state.config.profiles[state.activeProfile]!.custom[key],
  };

  it.each([
    ['[data-field="title"]', (e: BoundControl) => (e.value = "Dock"), () => read.profile("title"), "Dock"],
    ['[data-field="bodyTextFontSize"]', (e: BoundControl) => (e.value = "21"), () => read.profile("bodyTextFontSize"), 21],
    ['[data-field="showQrCode"]', (e: BoundControl) => ((e as HTMLInputElement).checked = false), () => read.profile("showQrCode"), false],
    ['[data-global="nodeModeEnabled"]', (e: BoundControl) => ((e as HTMLInputElement).checked = true), () => read.global("nodeModeEnabled"), true],
    ['[data-global="nodeSsid"]', (e: BoundControl) => (e.value = "Shop"), () => read.global("nodeSsid"), "Shop"],
    ['[data-custom="INIT_TEXT"]', (e: BoundControl) => (e.value = "BOOT"), () => read.custom("INIT_TEXT"), "BOOT"],
  ])("%s writes its value with its type", (selector, edit, stored, expected) => {
    selectProfile(2);
    const element = control(selector);
    edit(element);
    applyControl(element);
    expect(stored()).toBe(expected);
    expect(state.config.profiles[0]!.title).toBe("Your Name");
  });

  it("writes into the active profile and names it in the sidebar and the title", () => {
    selectProfile(1);
    const name = control('[data-field="ssidName"]');
    name.value = "🎉 Bakery 🎉";
    applyControl(name);
    expect(state.config.profiles[1]!.ssidName).toBe("🎉 Bakery 🎉");
    expect(document.querySelector('[data-profile="1"] .profile-name')!.textContent).toBe("Bakery 🎉");
    expect(document.getElementById("editor-title")!.textContent).toBe("Bakery 🎉");
    expect(document.getElementById("save-state")!.textContent).toBe("Saving…");
  });
});

describe("a keystroke", () => {
  // Every change to the page's tree, text and attributes while the edits run.
  function changesWhile(edits: () => void): MutationRecord[] {
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    edits();
    const changes = observer.takeRecords();
    observer.disconnect();
    return changes;
  }

  function typeInto(selector: string, texts: string[]): void {
    const field = control(selector);
    for (const text of texts) {
      field.value = text;
      applyControl(field);
    }
  }

  // The frame has loaded the card it was given, as it does between a user's keystrokes.
  const loaded = () => document.getElementById("card-preview")!.dispatchEvent(new Event("load"));

  beforeEach(() => {
    document.body.insertAdjacentHTML("beforeend", '<iframe id="card-preview" sandbox="" srcdoc=""></iframe>');
    renderEditor();
    loaded();
    typeInto('[data-field="title"]', ["D"]);
    loaded();
  });

  it.each(["Do", "Doc", "Dock"])("in Headline shows %j in the preview and changes nothing else", (text) => {
    const frame = document.getElementById("card-preview") as HTMLIFrameElement;
    const changes = changesWhile(() => typeInto('[data-field="title"]', [text]));
    expect(changes.map((change) => [change.type, change.target, change.attributeName])).toEqual([["attributes", frame, "srcdoc"]]);
    expect(frame.srcdoc).toContain(`<h1>${text}</h1>`);
  });

  it("in a field the card does not show leaves the preview as it is", () => {
    const changes = changesWhile(() => typeInto('[data-global="nodeSsid"]', ["S", "Sh", "Shop"]));
    expect(changes).toEqual([]);
    expect(state.config.global.nodeSsid).toBe("Shop");
  });
});

describe("selectProfile", () => {
  it.each([
    [-1, 0],
    [7, 3],
    ["2", 2],
    ["not a number", 0],
  ])("%j selects profile %i", (index, expected) => {
    selectProfile(index);
    expect(state.activeProfile).toBe(expected);
    expect(document.querySelector(".profile-item.active")!.getAttribute("data-profile")).toBe(String(expected));
  });
});

describe("resetProfileColors", () => {
  it("takes back only the six colours, with the profile's own light colour", () => {
    selectProfile(3);
    const profile = state.config.profiles[3]!;
    Object.assign(profile, { bgColor: "#000000", profileLedColor: "#111111", footerTextColor: "red", title: "Kept" });
    resetProfileColors();
    expect([profile.bgColor, profile.profileLedColor, profile.footerTextColor]).toEqual(["#FFFFFF", "#5D8DE5", "#FFFFFF"]);
    expect(profile.title).toBe("Kept");
    expect(document.querySelector('[data-color-output="profileLedColor"]')!.textContent).toBe("#5D8DE5");
  });
});
