// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { showToast } from "../src/ui/toasts";

function toasts() {
  return [...document.querySelectorAll("#toast-stack > .toast")].map((toast) => ({
    className: toast.className,
    title: toast.querySelector("strong")?.textContent,
    body: toast.lastElementChild?.textContent,
  }));
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = `<div id="toast-stack" class="toast-stack" aria-live="polite"></div>`;
});

afterEach(() => {
  vi.useRealTimers();
});

test.each([
  ["a success", ["CVN exported", "Saved."], "toast", "Saved."],
  ["a failure", ["Backup failed", "Timed out", true], "toast error", "Timed out"],
  ["a title alone", ["Corvane found"], "toast", ""],
])("%s shows its title in bold over its body", (_, args, className, body) => {
  showToast(...(args as [string, string?, boolean?]));
  expect(toasts()).toEqual([{ className, title: args[0], body }]);
});

test("texts are shown as plain text, never as markup", () => {
  showToast("<b>Title</b>", "<img src=x onerror=alert(1)>", true);
  expect(document.querySelector("#toast-stack img, #toast-stack b")).toBeNull();
  expect(toasts()[0]).toMatchObject({ title: "<b>Title</b>", body: "<img src=x onerror=alert(1)>" });
});

test("two toasts 1 s apart stack newest last and each leaves 5200 ms after it came", () => {
  showToast("First", "");
  vi.advanceTimersByTime(1000);
  showToast("Second", "");
  expect(toasts().map((toast) => toast.title)).toEqual(["First", "Second"]);
  vi.advanceTimersByTime(4199);
  expect(toasts()).toHaveLength(2);
  vi.advanceTimersByTime(1);
  expect(toasts().map((toast) => toast.title)).toEqual(["Second"]);
  vi.advanceTimersByTime(1000);
  expect(toasts()).toHaveLength(0);
});
