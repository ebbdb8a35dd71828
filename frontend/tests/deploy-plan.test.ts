// @vitest-environment happy-dom
// How a deploy names and chooses the files it uploads, and the percentages it shows.

import { describe, expect, test } from "vitest";
import { missingFileMessage, planDeploy, uploadPercent } from "../src/device/deploy-plan";
import { backupPercent, backupStem } from "../src/device/backup";
import { contentHashPath } from "../src/media/content-hash";
import { defaultConfig, emptyMedia, type MediaItem } from "../src/project/project-model";

const DEVICE = "CORVANE-3F2A";

function item(bytes: string, fields: Partial<MediaItem> = {}): MediaItem {
  const blob = new Blob([bytes], { type: "image/png" });
  return {
    blob,
    dataUrl: "",
    width: 1,
    height: 1,
    originalSize: blob.size,
    name: "logo.png",
    mime: "image/png",
    path: "/logo0-stored.png",
    needsUpload: false,
    deviceId: DEVICE,
    ...fields,
  };
}

function projectWithLogo(logo: MediaItem | null, logoPath = "") {
  const config = defaultConfig();
  config.profiles[0]!.logoPath = logoPath;
  const media = emptyMedia();
  media[0]!.logo = logo;
  return { config, media };
}

describe("the deploy plan", () => {
  test.each<[string, Partial<MediaItem>, string[], "kept" | "hashed", boolean]>([
    ["stored on this device and still listed", {}, ["/logo0-stored.png"], "kept", false],
    ["stored on this device but no longer listed", {}, [], "hashed", true],
    ["stored on another device", { deviceId: "CORVANE-OTHER" }, ["/logo0-stored.png"], "hashed", true],
    ["needing an upload", { needsUpload: true }, ["/logo0-stored.png"], "hashed", true],
    ["without a needsUpload flag", { needsUpload: undefined as unknown as boolean }, ["/logo0-stored.png"], "hashed", true],
  ])("an item %s", async (_, fields, listed, expected, uploaded) => {
    const logo = item("logo bytes", fields);
    const { config, media } = projectWithLogo(logo, logo.path);
    const plan = await planDeploy(config, media, DEVICE, new Set(listed));
    const hashPath = await contentHashPath(logo.blob, "logo", 0);
    const path = expected === "kept" ? logo.path : hashPath;
    expect(plan.config.profiles[0]!.logoPath).toBe(path);
    expect(plan.resolutions).toEqual([{ item: logo, path }]);
    expect(plan.uploads.map((upload) => upload.path)).toEqual(uploaded ? [path] : []);
  });

  test("an item of another device whose content path this device lists is not uploaded", async () => {
    const logo = item("shared bytes", { deviceId: "CORVANE-OTHER" });
    const hashPath = await contentHashPath(logo.blob, "logo", 0);
    const { config, media } = projectWithLogo(logo, logo.path);
    const plan = await planDeploy(config, media, DEVICE, new Set([hashPath]));
    expect(plan.config.profiles[0]!.logoPath).toBe(hashPath);
    expect(plan.uploads).toEqual([]);
  });

  test("a path without an item stays when the device lists it and stops the plan when it does not", async () => {
    const { config, media } = projectWithLogo(null, "/logo0-elsewhere.png");
    const plan = await planDeploy(config, media, DEVICE, new Set(["/logo0-elsewhere.png"]));
    expect(plan.config.profiles[0]!.logoPath).toBe("/logo0-elsewhere.png");
    expect(plan.uploads).toEqual([]);
    await expect(planDeploy(config, media, DEVICE, new Set())).rejects.toThrow(
      "Profile 1 references /logo0-elsewhere.png, but that file is not loaded in Studio or stored on this Corvane",
    );
  });

  test("uploads follow profile order, then logo, QR image, document; the project stays as it was", async () => {
    const config = defaultConfig();
    const media = emptyMedia();
    media[2]!.document = item("doc", { needsUpload: true });
    media[2]!.logo = item("logo two", { needsUpload: true });
    media[0]!.qr = item("qr zero", { needsUpload: true });
    const before = structuredClone(config);
    const plan = await planDeploy(config, media, DEVICE, new Set());
    expect(plan.uploads.map(({ profileIndex, kind }) => `${profileIndex}:${kind}`)).toEqual(["0:qr", "2:logo", "2:document"]);
    expect(config).toEqual(before);
    expect(media[0]!.qr!.path).toBe("/logo0-stored.png");
  });

  test("the first missing file names its profile by number", () => {
    expect(missingFileMessage(3, "/qr3-x.png")).toBe(
      "Profile 4 references /qr3-x.png, but that file is not loaded in Studio or stored on this Corvane",
    );
  });
});

describe("progress", () => {
  test.each<[number, number[]]>([
    [1, [43]],
    [3, [29, 43, 56]],
  ])("%i uploads show %j", (count, series) => {
    expect(Array.from({ length: count }, (_, k) => uploadPercent(k + 1, count))).toEqual(series);
  });

  test.each<[number, number[]]>([
    [1, [90]],
    [4, [38, 55, 73, 90]],
  ])("a back-up of %i files shows %j", (count, series) => {
    expect(Array.from({ length: count }, (_, k) => backupPercent(k + 1, count))).toEqual(series);
  });
});

test.each<[unknown, string]>([
  ["CORVANE-3F2A", "corvane-3f2a"],
  [undefined, "corvane"],
  ["", "corvane"],
])("a back-up of device %j is named from %s", (id, stem) => {
  expect(backupStem(id)).toBe(stem);
});
