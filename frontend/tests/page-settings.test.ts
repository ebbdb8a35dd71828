import { describe, expect, it } from "vitest";
import { platformName } from "../src/page-settings";

describe("platformName", () => {
  it.each([
    ["Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/140.0", "Windows"],
    ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15", "macOS"],
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux"],
    ["", "", "Linux"],
  ])("%s gives %s", (platform, userAgent, expected) => {
    expect(platformName(platform, userAgent)).toBe(expected);
  });
});
