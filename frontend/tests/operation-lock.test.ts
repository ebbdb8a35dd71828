// @vitest-environment happy-dom
// One operation at a time, and the progress dialog that an operation holds the page under.

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { beginOperation, exclusive, isOperationRunning, runOperation } from "../src/ui/operation-lock";
import { hideProgress, hideProgressAfter, showProgress } from "../src/ui/progress";
import { loadPage } from "./page-fixture";

// A task that runs until the test lets it end.
function heldTask(): { task: () => Promise<void>; release: () => void; runs: () => number } {
  let runs = 0;
  let release = () => {};
  return {
    task: () => {
      runs += 1;
      return new Promise<void>((resolve) => (release = resolve));
    },
    release: () => release(),
    runs: () => runs,
  };
}

describe("the operation lock", () => {
  test("refuses a second operation while one runs, and takes the next once it ended", async () => {
    const first = heldTask();
    const second = vi.fn(() => Promise.resolve());
    const running = runOperation(first.task);
    expect(isOperationRunning()).toBe(true);
    await runOperation(second);
    expect(second).not.toHaveBeenCalled();
    first.release();
    await running;
    expect(isOperationRunning()).toBe(false);
    await runOperation(second);
    expect(second).toHaveBeenCalledOnce();
  });

  test("a failing task ends its operation and passes its failure on", async () => {
    await expect(runOperation(() => Promise.reject(new Error("device gone")))).rejects.toThrow("device gone");
    expect(isOperationRunning()).toBe(false);
  });

  test("an operation ended twice, or after another began, leaves the other running", () => {
    const first = beginOperation()!;
    expect(beginOperation()).toBeNull();
    first.end();
    const second = beginOperation()!;
    first.end();
    expect(isOperationRunning()).toBe(true);
    second.end();
    expect(isOperationRunning()).toBe(false);
  });

  test("an action made exclusive hands its arguments on and runs once at a time", async () => {
    const held = heldTask();
    const seen: string[] = [];
    const action = exclusive((name: string) => {
      seen.push(name);
      return held.task();
    });
    const running = action("first");
    await action("second");
    held.release();
    await running;
    expect(seen).toEqual(["first"]);
  });
});

describe("the progress dialog", () => {
  beforeEach(() => {
    loadPage();
    vi.useFakeTimers();
  });
  afterEach(() => {
    hideProgress();
    vi.useRealTimers();
  });

  const inertOf = () =>
    [...document.body.children].filter((element) => (element as HTMLElement).inert).map((element) => element.id);

  test("holds the shell and every other dialog inert while it shows; the toasts stay live", () => {
    showProgress("Deploying card", "Clearing the previous staging area…", 8);
    expect(inertOf()).toContain("app-shell");
    expect(inertOf()).toContain("url-import-modal");
    expect(inertOf()).not.toContain("progress-modal");
    expect(inertOf()).not.toContain("toast-stack");
    hideProgress();
    expect(inertOf()).toEqual([]);
  });

  test("a hold hides its own final step, and not a dialog shown after it", async () => {
    showProgress("Image ready", "Reduced 90 KB to 40 KB.", 100);
    const first = hideProgressAfter(320);
    vi.advanceTimersByTime(100);
    showProgress("Backing up Corvane", "Reading configuration…", 10);
    vi.advanceTimersByTime(300);
    await first;
    expect(document.getElementById("progress-modal")!.hidden).toBe(false);
    expect(document.getElementById("progress-title")!.textContent).toBe("Backing up Corvane");

    const second = hideProgressAfter(260);
    vi.advanceTimersByTime(260);
    await second;
    expect(document.getElementById("progress-modal")!.hidden).toBe(true);
    expect(inertOf()).toEqual([]);
  });
});
