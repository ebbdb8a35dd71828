// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CREDENTIALS_REFUSED, NOT_ALLOWED, openAddress, openExternal } from "../src/address-policy/link-gate";
import { state } from "../src/project/app-state";
import { loadPage } from "./page-fixture";

let opened: unknown[][];

function toasts(): [string, string, boolean][] {
  return [...document.querySelectorAll("#toast-stack > .toast")].map((toast) => [
    toast.querySelector("strong")!.textContent!,
    toast.querySelector("span")!.textContent!,
    toast.classList.contains("error"),
  ]);
}

beforeEach(() => {
  loadPage();
  opened = [];
  vi.spyOn(window, "open").mockImplementation((...args: unknown[]) => {
    opened.push(args);
    return null;
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  globalThis.__CORVANE_BRIDGE__ = undefined;
});

const NOT_OPENED: [string, string, boolean] = [
  "Address not opened",
  "Studio only opens Tandora, the developer site, or a local Corvane address.",
  true,
];
const couldNotOpen = (body: string): [string, string, boolean] => ["Could not open address", body, true];

describe("the first stage", () => {
  test.each([
    ["the device host", "corvane.local", "http://corvane.local/"],
    ["an entry without scheme, trailing slashes dropped", " 192.168.1.40/// ", "http://192.168.1.40/"],
    ["10/8", "http://10.1.2.3:8080/setup", "http://10.1.2.3:8080/setup"],
    ["172.16/12", "http://172.20.0.9", "http://172.20.0.9/"],
    ["a maker host over https with an explicit port", "https://tandora.example:8443/a?b=1", "https://tandora.example:8443/a?b=1"],
    ["a maker host with www", "https://www.quillmarsh.example/corvane", "https://www.quillmarsh.example/corvane"],
  ])("opens %s", async (_, text, url) => {
    await openAddress(text);
    expect(opened).toEqual([[url, "_blank", "noopener,noreferrer"]]);
    expect(toasts()).toEqual([]);
  });

  test.each([
    ["a maker host over http", "http://tandora.example"],
    ["a public address", "http://8.8.8.8"],
    ["loopback", "http://127.0.0.1"],
    ["172.32", "http://172.32.0.1"],
    ["a three-digit second part", "http://172.016.0.1"],
    ["an https device address", "https://192.168.4.1"],
    ["another https site", "https://example.com"],
    ["a file URL behind the default scheme", "file:///etc/passwd"],
  ])("refuses %s with its toast", async (_, text) => {
    await openAddress(text);
    expect(opened).toEqual([]);
    expect(toasts()).toEqual([NOT_OPENED]);
  });

  test.each(["http://", "   ", "http://exa mple"])("%j is not an address", async (text) => {
    await openAddress(text);
    expect(opened).toEqual([]);
    expect(toasts()).toEqual([couldNotOpen("Enter a valid Corvane address first.")]);
  });

  test.each([
    ["a host name that only begins like 10/8", "http://10.example.com", NOT_ALLOWED],
    ["a name beginning like 192.168", "http://192.168.example", NOT_ALLOWED],
    ["credentials on an admitted host", "http://user@192.168.4.1/", CREDENTIALS_REFUSED],
    ["a password on a maker host", "https://a:b@tandora.example/", CREDENTIALS_REFUSED],
  ])("passes %s on to the final stage, which refuses it", async (_, text, message) => {
    await openAddress(text);
    expect(opened).toEqual([]);
    expect(toasts()).toEqual([couldNotOpen(message)]);
  });

  test("admits the connected device's ip as given; the final stage refuses a public one", async () => {
    state.device = { ip: "203.0.113.9" };
    await openAddress("http://203.0.113.9");
    expect(toasts()).toEqual([couldNotOpen(NOT_ALLOWED)]);
    state.device = { ip: "192.168.7.20" };
    await openAddress("http://192.168.7.20");
    expect(opened).toEqual([["http://192.168.7.20/", "_blank", "noopener,noreferrer"]]);
  });
});

describe("the final stage", () => {
  test.each([
    "http://corvane.local:8080/x?y=1",
    "http://CORVANE.LOCAL/",
    "http://10.0.0.1/",
    "https://tandora.example/",
    "https://www.tandora.example/path",
  ])("opens %s", async (url) => {
    await openExternal(url);
    expect(opened).toEqual([[new URL(url).href, "_blank", "noopener,noreferrer"]]);
  });

  test.each([
    ["http://u:p@10.0.0.1/", CREDENTIALS_REFUSED],
    ["http://:p@corvane.local/", CREDENTIALS_REFUSED],
    ["http://tandora.example/", NOT_ALLOWED],
    ["https://corvane.local/", NOT_ALLOWED],
    ["http://10.example.com/", NOT_ALLOWED],
    ["http://127.0.0.1/", NOT_ALLOWED],
    ["mailto:someone@tandora.example", NOT_ALLOWED],
  ])("refuses %s", async (url, message) => {
    await expect(openExternal(url)).rejects.toThrow(message);
    expect(opened).toEqual([]);
  });

  test("in host mode it hands the URL to link_open and opens no window", async () => {
    const sent: unknown[] = [];
    globalThis.__CORVANE_BRIDGE__ = {
      tell: () => undefined,
      invoke: async (command: string, payload: unknown) => {
        sent.push([command, payload]);
        if (sent.length > 1) throw new Error("No application for http");
        return null;
      },
    };
    await openAddress("https://tandora.example");
    await openAddress("http://corvane.local");
    expect(sent).toEqual([
      ["link_open", { url: "https://tandora.example/" }],
      ["link_open", { url: "http://corvane.local/" }],
    ]);
    expect(opened).toEqual([]);
    expect(toasts()).toEqual([couldNotOpen("No application for http")]);
  });

  test("an opening that fails without a message gets the fallback text", async () => {
    vi.spyOn(window, "open").mockImplementation(() => {
      throw new Error("");
    });
    await openAddress("http://corvane.local");
    expect(toasts()).toEqual([couldNotOpen("The system browser did not accept this address.")]);
  });
});
