import { describe, expect, it } from "vitest";
import { defaultProfile } from "../src/project/project-model";
import { profileDisplayName } from "../src/editor/profile-name";

describe("profileDisplayName", () => {
  it.each([
    ["the default broadcast name of profile 1", defaultProfile(0).ssidName, 0, "Profile 1"],
    ["the default broadcast name of profile 4", defaultProfile(3).ssidName, 3, "Profile 4"],
    ["only emoji and spaces", " 🎉 🛜  ✨ ", 2, "Profile 3"],
    ["a leading emoji and its space go, the trailing one stays", "🎉 Bakery 🎉", 0, "Bakery 🎉"],
    ["emoji inside the name stay", "Cafe ☕ Corner", 0, "Cafe ☕ Corner"],
    ["a keycap stops the run", "1️⃣ First stop", 0, "1️⃣ First stop"],
    ["a keycap after a leading emoji stays", "🎉 #️⃣ Tags", 1, "#️⃣ Tags"],
    ["a skin-tone modifier and joiner sequence", "👩🏽‍💻 Dev desk", 0, "Dev desk"],
    ["a variation selector after a text-style symbol", "❤️Love", 0, "Love"],
    ["a flag of regional indicators", "🇺🇸 Diner", 0, "Diner"],
    ["white space around a plain name", "  Shop  ", 0, "Shop"],
    ["an empty name", "", 1, "Profile 2"],
    ["a missing name", undefined, 3, "Profile 4"],
    ["a non-text name", 42, 0, "42"],
  ])("%s", (_case, name, index, expected) => {
    expect(profileDisplayName(name, index)).toBe(expected);
  });
});
