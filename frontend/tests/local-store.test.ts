// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createInitialState, state } from "../src/project/app-state";
import {
  bindLocalStore,
  buildSnapshot,
  DRAFT_KEY,
  markChanged,
  mediaFromSnapshot,
  restoreProject,
  SNAPSHOT_KEY,
} from "../src/project/local-store";
import { base64ToBlob, defaultConfig, type MediaItem } from "../src/project/project-model";
import { storageText } from "../src/project/storage-text";

const PNG_URL = "data:image/png;base64,iVBORw0KGgo=";

function storedItem(overrides: Record<string, unknown> = {}) {
  return {
    dataUrl: PNG_URL,
    width: 120,
    height: 80,
    originalSize: 4096,
    name: "logo.png",
    mime: "image/png",
    path: "/media/p0-logo-abc.png",
    needsUpload: false,
    deviceId: "CVN-01",
    ...overrides,
  };
}

function snapshot(overrides: Record<string, unknown> = {}) {
  return {
    version: 2,
    config: { profiles: [{ title: "From snapshot", logoPath: "/media/p0-logo-abc.png" }] },
    activeProfile: 2,
    media: [{ logo: storedItem(), qr: null, document: null }],
    ...overrides,
  };
}

function store(key: string, value: unknown): void {
  localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
}

function saveStateText(): string | null | undefined {
  return document.getElementById("save-state")?.textContent;
}

function toastTexts(): { className: string; texts: string[] }[] {
  return [...document.querySelectorAll("#toast-stack .toast")].map((toast) => ({
    className: toast.className,
    texts: [...toast.children].map((child) => child.textContent ?? ""),
  }));
}

function mediaItem(): MediaItem {
  return {
    blob: base64ToBlob("iVBORw0KGgo=", "image/png"),
    dataUrl: PNG_URL,
    width: 64,
    height: 64,
    originalSize: 900,
    name: "qr.png",
    mime: "image/png",
    path: "/media/p1-qr-def.png",
    needsUpload: true,
    deviceId: "",
  };
}

beforeEach(() => {
  Object.assign(state, createInitialState());
  localStorage.clear();
  document.body.innerHTML = `<span id="save-state">Saved locally</span><div id="toast-stack" aria-live="polite"></div>`;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("restoring the project", () => {
  test("with both keys the snapshot wins and the older draft is ignored", () => {
    store(SNAPSHOT_KEY, snapshot());
    store(DRAFT_KEY, { profiles: [{ title: "From draft" }] });
    restoreProject();
    expect(state.config.profiles[0]!.title).toBe("From snapshot");
    expect(state.media[0]!.logo).toMatchObject({ path: "/media/p0-logo-abc.png", deviceId: "CVN-01" });
    expect(state.activeProfile).toBe(2);
    expect(state.hasLocalProject).toBe(true);
  });

  test("with only the older draft the configuration comes back without media on profile 0", () => {
    store(DRAFT_KEY, { profiles: [{ title: "From draft" }, { title: "Two" }], custom: 1 });
    restoreProject();
    expect(state.config.profiles.map((profile) => profile.title)).toEqual([
      "From draft", "Two", "Profile 3", "Profile 4",
    ]);
    expect(state.config.custom).toBe(1);
    expect(state.media).toEqual(createInitialState().media);
    expect(state.activeProfile).toBe(0);
    expect(state.hasLocalProject).toBe(true);
  });

  test.each([
    ["nothing is stored", null],
    ["the snapshot is empty text", ""],
  ])("when %s the start values stand", (_, stored) => {
    if (stored !== null) store(SNAPSHOT_KEY, stored);
    restoreProject();
    expect(state.config).toEqual(defaultConfig());
    expect(state.hasLocalProject).toBe(false);
  });

  test("a corrupt snapshot warns, keeps the start values and does not fall back to the draft", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    store(SNAPSHOT_KEY, "{not json");
    store(DRAFT_KEY, { profiles: [{ title: "From draft" }] });
    restoreProject();
    expect(warn).toHaveBeenCalledWith("Could not restore local draft", expect.any(SyntaxError));
    expect(state.config).toEqual(defaultConfig());
    expect(state.hasLocalProject).toBe(false);
  });

  test("a document payload that is not base64 keeps the restored configuration and nothing after it", () => {
    // (Such an image is only dropped: see "a stored image's data URL".)
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    store(SNAPSHOT_KEY, snapshot({ media: [{ document: storedItem({ dataUrl: "data:text/plain;base64,***" }) }] }));
    restoreProject();
    expect(warn).toHaveBeenCalledWith("Could not restore local draft", expect.anything());
    expect(state.config.profiles[0]!.title).toBe("From snapshot");
    expect(state.media[0]!.document).toBeNull();
    expect(state.activeProfile).toBe(0);
    expect(state.hasLocalProject).toBe(false);
  });

  test("an item whose data URL lacks the base64 mark is dropped while the path field stays", () => {
    store(SNAPSHOT_KEY, snapshot({ media: [{ logo: storedItem({ dataUrl: "data:image/png,plain" }) }] }));
    restoreProject();
    expect(state.media[0]!.logo).toBeNull();
    expect(state.config.profiles[0]!.logoPath).toBe("/media/p0-logo-abc.png");
    expect(state.hasLocalProject).toBe(true);
  });

  test.each([
    ["a numeric text", "3", 3],
    ["above the last profile", 7, 3],
    ["below zero", -2, 0],
    ["no number", "two", 0],
    ["null", null, 0],
    ["a fraction", 1.6, 1],
  ])("a stored active profile of %s (%j) gives %i", (_, activeProfile, expected) => {
    store(SNAPSHOT_KEY, snapshot({ activeProfile }));
    restoreProject();
    expect(state.activeProfile).toBe(expected);
  });
});

describe("media from a snapshot", () => {
  test.each([
    ["the data URL's type", {}, "image/png"],
    ["the stored mime without a type in the data URL", { dataUrl: "data:;base64,aGk=", mime: "image/webp" }, "image/webp"],
    ["the stored path's ending next", { dataUrl: "data:;base64,aGk=", mime: "", path: "/m/doc.PDF" }, "application/pdf"],
    ["the stored name's ending then", { dataUrl: "data:;base64,aGk=", mime: "", path: "", name: "a.gif" }, "image/gif"],
    ["JPEG when nothing tells", { dataUrl: "data:;base64,aGk=", mime: "", path: "", name: "" }, "image/jpeg"],
  ])("the type is %s", (_, overrides, mime) => {
    // A document: an image without a plain type/subtype is not kept at all (below).
    const item = mediaFromSnapshot([{ document: storedItem(overrides) }])[0]!.document!;
    expect(item.mime).toBe(mime);
    expect(item.blob.type).toBe(mime);
  });

  test("missing entries fall back to their defaults", () => {
    const item = mediaFromSnapshot([{ document: { dataUrl: "data:text/plain;base64,aGk=", path: "/docs/menu.txt" } }])[0]!
      .document!;
    expect(item).toMatchObject({
      width: 0,
      height: 0,
      originalSize: 0,
      name: "menu.txt",
      mime: "text/plain",
      path: "/docs/menu.txt",
      needsUpload: true,
      deviceId: "",
    });
  });

  test.each([
    ["false", false, false],
    ["true", true, true],
    ["the text false", "false", true],
    ["missing", undefined, true],
  ])("needsUpload stored as %s (%j) gives %j", (_, needsUpload, expected) => {
    expect(mediaFromSnapshot([{ qr: storedItem({ needsUpload }) }])[0]!.qr!.needsUpload).toBe(expected);
  });

  test.each([
    ["not a list", { 0: { logo: storedItem() } }],
    ["a list of non-records", ["logo", 3, null]],
  ])("a media value that is %s gives four empty records", (_, media) => {
    expect(mediaFromSnapshot(media)).toEqual(createInitialState().media);
  });

  test("the bytes come from the data URL", async () => {
    const item = mediaFromSnapshot([{ document: storedItem({ dataUrl: "data:text/plain;base64,aGk" }) }])[0]!
      .document!;
    expect(await item.blob.text()).toBe("hi");
    expect(item.dataUrl).toBe("data:text/plain;base64,aGk");
  });
});

describe("a stored image's data URL", () => {
  test.each([
    ["a quote in its type", 'data:image/png" onerror="alert(1);base64,iVBORw0KGgo='],
    ["markup in its payload", 'data:image/png;base64,iVBO"><script>x</script>'],
    ["no type", "data:;base64,iVBORw0KGgo="],
    ["a type without a subtype", "data:image;base64,iVBORw0KGgo="],
    ["parameters", "data:image/png;charset=x;base64,iVBORw0KGgo="],
    ["white space in the payload", "data:image/png;base64,iVBO Rw0KGgo="],
    ["a payload cut short", "data:image/png;base64,iVBORw0KGg"],
    ["another scheme", "javascript:image/png;base64,iVBORw0KGgo="],
  ])("with %s is dropped on restore, the rest of the project kept", (_, dataUrl) => {
    const document = { dataUrl: "data:text/plain;charset=utf-8;base64,aGk=", path: "/m/menu.txt" };
    store(
      SNAPSHOT_KEY,
      snapshot({ media: [{ logo: storedItem({ dataUrl }), qr: storedItem({ dataUrl }), document }, { qr: storedItem() }] }),
    );
    restoreProject();
    expect(state.media[0]!.logo).toBeNull();
    expect(state.media[0]!.qr).toBeNull();
    expect(state.media[0]!.document!.dataUrl).toBe(document.dataUrl);
    expect(state.media[1]!.qr!.dataUrl).toBe(PNG_URL);
    expect(state.config.profiles[0]!.title).toBe("From snapshot");
    expect(state.config.profiles[0]!.logoPath).toBe("/media/p0-logo-abc.png");
    expect(state.activeProfile).toBe(2);
    expect(state.hasLocalProject).toBe(true);
  });
});

describe("the snapshot", () => {
  test("is written with its keys and stored items in order and restores the same project", () => {
    state.config.profiles[1]!.title = "Alternate";
    state.media[1]!.qr = mediaItem();
    state.activeProfile = 1;
    const text = JSON.stringify(buildSnapshot());
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(["version", "config", "activeProfile", "media"]);
    expect(parsed.version).toBe(2);
    expect(parsed.media).toHaveLength(4);
    expect(Object.keys(parsed.media[1])).toEqual(["logo", "qr", "document"]);
    expect(Object.keys(parsed.media[1].qr)).toEqual([
      "dataUrl", "width", "height", "originalSize", "name", "mime", "path", "needsUpload", "deviceId",
    ]);

    const saved = { config: state.config, media: state.media };
    Object.assign(state, createInitialState());
    store(SNAPSHOT_KEY, text);
    restoreProject();
    expect(state.config).toEqual(saved.config);
    expect(state.activeProfile).toBe(1);
    expect({ ...state.media[1]!.qr, blob: null }).toEqual({ ...saved.media[1]!.qr, blob: null });
  });
});

describe("saving after a change", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  test("shows Saving… until the save 350 ms later, then Saved locally", () => {
    markChanged();
    expect(state.hasLocalProject).toBe(true);
    expect(saveStateText()).toBe("Saving…");
    vi.advanceTimersByTime(349);
    expect(localStorage.getItem(SNAPSHOT_KEY)).toBeNull();
    vi.advanceTimersByTime(1);
    expect(saveStateText()).toBe("Saved locally");
    // The snapshot's compact JSON, in the form that counts least against the quota.
    expect(localStorage.getItem(SNAPSHOT_KEY)).toBe(storageText(buildSnapshot()));
  });

  test("ten changes within 350 ms of each other give one write, 350 ms after the last", () => {
    const setItem = vi.spyOn(localStorage, "setItem");
    for (let change = 0; change < 10; change += 1) {
      markChanged();
      vi.advanceTimersByTime(300);
    }
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(setItem).toHaveBeenCalledTimes(1);
  });

  test("the save holds changes made while it was pending", () => {
    markChanged();
    state.config.profiles[0]!.title = "Typed later";
    state.activeProfile = 3;
    vi.advanceTimersByTime(350);
    const stored = JSON.parse(localStorage.getItem(SNAPSHOT_KEY)!);
    expect(stored.config.profiles[0].title).toBe("Typed later");
    expect(stored.activeProfile).toBe(3);
  });

  test("a successful save removes the older draft", () => {
    store(DRAFT_KEY, { profiles: [] });
    restoreProject();
    markChanged();
    vi.advanceTimersByTime(350);
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    expect(localStorage.getItem(SNAPSHOT_KEY)).not.toBeNull();
  });

  test("an exceeded quota reports the failure and leaves the project and the draft alone", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const quota = new DOMException("The quota has been exceeded.", "QuotaExceededError");
    store(DRAFT_KEY, { profiles: [{ title: "Draft" }] });
    restoreProject();
    state.media[0]!.logo = mediaItem();
    const config = state.config;
    const setItem = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw quota;
    });

    markChanged();
    vi.advanceTimersByTime(350);

    expect(warn).toHaveBeenCalledWith("Could not save local project", quota);
    expect(saveStateText()).toBe("Local save failed");
    expect(toastTexts()).toEqual([
      {
        className: "toast error",
        texts: [
          "Could not save project",
          "The project remains open, but its images may exceed local storage. Export a CVN before closing Studio.",
        ],
      },
    ]);
    expect(state.config).toBe(config);
    expect(state.config.profiles[0]!.title).toBe("Draft");
    expect(state.media[0]!.logo).not.toBeNull();
    expect(state.hasLocalProject).toBe(true);
    expect(localStorage.getItem(DRAFT_KEY)).not.toBeNull();

    vi.advanceTimersByTime(5000);
    expect(setItem).toHaveBeenCalledTimes(1);
    setItem.mockRestore();
    markChanged();
    vi.advanceTimersByTime(350);
    expect(saveStateText()).toBe("Saved locally");
  });
});

describe("the host and the page going", () => {
  let notes: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    notes = [];
    globalThis.__CORVANE_BRIDGE__ = {
      invoke: async () => null,
      tell: (note) => notes.push(note),
    };
  });

  afterEach(() => {
    globalThis.__CORVANE_BRIDGE__ = undefined;
  });

  const quotaExceeded = () =>
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });

  const save = () => {
    markChanged();
    vi.advanceTimersByTime(350);
  };

  test("the host is told when saves start failing and when one succeeds again, once each", () => {
    save();
    expect(notes).toEqual([]);
    const setItem = quotaExceeded();
    save();
    save();
    expect(notes).toEqual(["local-save-failed"]);
    setItem.mockRestore();
    save();
    save();
    expect(notes).toEqual(["local-save-failed", "local-save-ok"]);
  });

  test.each(["beforeunload", "pagehide"])("a save still pending runs at once on %s", (event) => {
    bindLocalStore();
    markChanged();
    state.config.profiles[0]!.title = "Typed just before closing";
    window.dispatchEvent(new Event(event));
    expect(JSON.parse(localStorage.getItem(SNAPSHOT_KEY)!).config.profiles[0].title).toBe("Typed just before closing");
    expect(saveStateText()).toBe("Saved locally");
    // The timer is gone with it: nothing is written a second time.
    const setItem = vi.spyOn(localStorage, "setItem");
    vi.advanceTimersByTime(350);
    expect(setItem).not.toHaveBeenCalled();
  });

  test("with nothing pending the page goes without a write", () => {
    bindLocalStore();
    const setItem = vi.spyOn(localStorage, "setItem");
    window.dispatchEvent(new Event("pagehide"));
    expect(setItem).not.toHaveBeenCalled();
  });
});
