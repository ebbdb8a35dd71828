// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  bindDialogs,
  closeDialogsOnEscape,
  focusAfterOpen,
  isDialogOpen,
  openDialog,
  type DialogId,
} from "../src/ui/dialogs";
import { hideProgress, showProgress } from "../src/ui/progress";

const DIALOGS: DialogId[] = [
  "progress-modal",
  "url-import-modal",
  "load-corvane-modal",
  "deployment-complete-modal",
  "about-modal",
  "hardware-pin-modal",
  "production-modal",
  "hardware-confirm-modal",
];

function buildPage(): void {
  document.body.innerHTML = DIALOGS.map(
    (id) => `<div id="${id}" class="modal-backdrop" hidden><div class="box"><p>Text</p><input id="${id}-field"></div></div>`,
  ).join("");
  const progressBox = document.querySelector("#progress-modal .box")!;
  progressBox.innerHTML = `<h2 id="progress-title">Working…</h2><p id="progress-message">Preparing your Corvane.</p>
    <div class="progress-track"><div id="progress-bar"></div></div>`;
}

function openDialogs(): DialogId[] {
  return DIALOGS.filter(isDialogOpen);
}

let ownerCalls: string[];

beforeEach(() => {
  buildPage();
  ownerCalls = [];
  const owner = (id: DialogId) => (open: boolean) => {
    ownerCalls.push(`${id}:${open}`);
    document.getElementById(id)!.hidden = !open;
  };
  bindDialogs({ "hardware-pin-modal": owner("hardware-pin-modal"), "production-modal": owner("production-modal") });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("Escape", () => {
  test.each<[string, DialogId[], DialogId[]]>([
    ["closes the URL import and the about dialog at once", ["url-import-modal", "about-modal"], []],
    [
      "closes all five independent dialogs and the mapper",
      ["url-import-modal", "load-corvane-modal", "deployment-complete-modal", "about-modal", "hardware-pin-modal", "production-modal"],
      [],
    ],
    ["closes only the confirmation above the mapper", ["production-modal", "hardware-confirm-modal"], ["production-modal"]],
    ["leaves the progress dialog on screen", ["progress-modal", "deployment-complete-modal"], ["progress-modal"]],
  ])("%s", (_, opened, remaining) => {
    opened.forEach(openDialog);
    closeDialogsOnEscape();
    expect(openDialogs()).toEqual(remaining);
  });

  test("a second Escape closes the mapper through its owner", () => {
    openDialog("production-modal");
    openDialog("hardware-confirm-modal");
    closeDialogsOnEscape();
    expect(ownerCalls).toEqual([]);
    closeDialogsOnEscape();
    expect(ownerCalls).toEqual(["production-modal:false"]);
    expect(openDialogs()).toEqual([]);
  });

  test("closes the PIN dialog through its owner", () => {
    openDialog("hardware-pin-modal");
    closeDialogsOnEscape();
    expect(ownerCalls).toEqual(["hardware-pin-modal:false"]);
  });
});

describe("clicks on a backdrop", () => {
  test.each<[DialogId, boolean]>([
    ["url-import-modal", true],
    ["about-modal", true],
    ["hardware-confirm-modal", true],
    ["progress-modal", false],
  ])("a click beside the box of %s closes it: %s", (id, closes) => {
    openDialog(id);
    document.getElementById(id)!.click();
    expect(isDialogOpen(id)).toBe(!closes);
  });

  test.each<[DialogId, string]>([
    ["about-modal", ".box"],
    ["about-modal", "p"],
    ["url-import-modal", "input"],
  ])("a click inside the box of %s (%s) leaves it open", (id, selector) => {
    openDialog(id);
    document.querySelector<HTMLElement>(`#${id} ${selector}`)!.click();
    expect(isDialogOpen(id)).toBe(true);
  });

  test("the mapper's backdrop closes it through its owner", () => {
    openDialog("production-modal");
    document.getElementById("production-modal")!.click();
    expect(ownerCalls).toEqual(["production-modal:false"]);
  });
});

test("the field gets the focus on the next turn, not at once", () => {
  vi.useFakeTimers();
  openDialog("url-import-modal");
  focusAfterOpen("url-import-modal-field");
  expect(document.activeElement?.id).not.toBe("url-import-modal-field");
  vi.advanceTimersByTime(0);
  expect(document.activeElement?.id).toBe("url-import-modal-field");
});

describe("the progress dialog", () => {
  test.each([
    [150, "100%"],
    [-20, "0%"],
    [42.5, "42.5%"],
    [0, "0%"],
  ])("%j percent gives a bar %s wide", (percent, width) => {
    showProgress("Deploying card", "Uploading.", percent);
    expect(document.getElementById("progress-bar")!.style.width).toBe(width);
  });

  test("shows its title and message without a figure and hides again", () => {
    showProgress("Opening CVN", "Reading media.", 65);
    const dialog = document.getElementById("progress-modal")!;
    expect(isDialogOpen("progress-modal")).toBe(true);
    expect(document.getElementById("progress-title")!.textContent).toBe("Opening CVN");
    expect(document.getElementById("progress-message")!.textContent).toBe("Reading media.");
    expect(dialog.textContent).not.toContain("65");
    hideProgress();
    hideProgress();
    expect(isDialogOpen("progress-modal")).toBe(false);
  });
});
