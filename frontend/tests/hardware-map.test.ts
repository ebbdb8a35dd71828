// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, test } from "vitest";
import settings from "../../config/settings.json";
import { state } from "../src/project/app-state";
import {
  BOARD_PRESETS,
  detectPreset,
  hardwareMapBody,
  hardwareMapFrom,
  hardwareSummary,
  pinLabel,
  type HardwareMap,
} from "../src/hardware-mapper/hardware-map";
import { fillPinLists, showHardwareMap, takePinSelects, validateHardwareMap } from "../src/hardware-mapper/hardware-map-view";
import { isProductionPin } from "../src/hardware-mapper/hardware-production-pin";
import { mapperState } from "../src/hardware-mapper/mapper-state";
import { loadPage } from "./page-fixture";

const V2 = BOARD_PRESETS.v2;
const OTHER_VALID: HardwareMap = { pinBtnMain: 2, pinBtnColor: 4, pinBtnAux: 6, pinNeoPixel: 21, pinAuxLed: 20 };

const NOT_LOADED = "Connect in setup mode to read the current map.";
const NOT_APPROVED = "One or more selections is not an approved production pin.";
const DUPLICATE = "Each function needs its own pin. Resolve the duplicate assignment before saving.";
const BOOT_OUTPUT = "GPIO9 is reserved as the permanent BOOT recovery input and cannot drive an output.";
const BOOT_COLOR = "GPIO9 is reserved for BOOT recovery and cannot be the Color / Node-mode button.";
const READY = "Mapping is valid and ready to save.";
const MATCHES = "This matches the hardware map currently stored on the Corvane.";

function validation() {
  const line = document.getElementById("mapping-validation")!;
  const save = document.querySelector<HTMLButtonElement>("#save-hardware-map")!;
  return { text: line.textContent, className: line.className, saveEnabled: !save.disabled };
}

function activePresets(): string[] {
  return [...document.querySelectorAll<HTMLElement>("[data-hardware-preset].active")].map(
    (button) => button.dataset.hardwarePreset!,
  );
}

function selectValues(): string[] {
  return [...document.querySelectorAll<HTMLSelectElement>("select[data-hardware-pin]")].map((select) =>
    select.selectedIndex < 0 ? "none" : select.value,
  );
}

function loadMapper(): void {
  loadPage();
  fillPinLists();
  state.device = { deviceId: "CORVANE-3F2A", mode: "setup" };
  mapperState.loadedHardwareMap = { ...V2 };
}

describe("validateHardwareMap", () => {
  beforeEach(loadMapper);

  test.each<[string, Partial<HardwareMap>, string, boolean]>([
    ["a pin outside the table", { pinAuxLed: 11 }, NOT_APPROVED, false],
    ["not a number", { pinBtnMain: Number.NaN }, NOT_APPROVED, false],
    ["an empty select (0)", { pinBtnColor: 0 }, NOT_APPROVED, false],
    ["a pin used twice", { pinBtnColor: 8 }, DUPLICATE, false],
    ["light and colour button both on GPIO9: the duplicate wins", { pinBtnAux: 2, pinNeoPixel: 9, pinBtnColor: 9 }, DUPLICATE, false],
    ["accessory output and auxiliary button on GPIO9: the duplicate wins", { pinAuxLed: 9 }, DUPLICATE, false],
    ["the light on GPIO9", { pinBtnAux: 2, pinNeoPixel: 9 }, BOOT_OUTPUT, false],
    ["the accessory output on GPIO9", { pinBtnAux: 2, pinAuxLed: 9 }, BOOT_OUTPUT, false],
    ["the colour button on GPIO9", { pinBtnAux: 2, pinBtnColor: 9 }, BOOT_COLOR, false],
    ["the main button on GPIO9", { pinBtnAux: 2, pinBtnMain: 9, pinBtnColor: 8 }, READY, true],
    ["the map as loaded", {}, MATCHES, false],
  ])("%s", (_, change, text, saveEnabled) => {
    mapperState.hardwareMap = { ...V2, ...change };
    const valid = text === READY || text === MATCHES;
    expect(validateHardwareMap()).toBe(valid);
    expect(validation()).toEqual({ text, className: `mapping-validation ${valid ? "valid" : "invalid"}`, saveEnabled });
  });

  test.each([
    ["v1", BOARD_PRESETS.v1, READY, true],
    ["v2", BOARD_PRESETS.v2, MATCHES, false],
    ["a valid custom map", OTHER_VALID, READY, true],
  ])("preset %s is valid", (_, map, text, saveEnabled) => {
    mapperState.hardwareMap = { ...map };
    expect(validateHardwareMap()).toBe(true);
    expect(validation()).toEqual({ text, className: "mapping-validation valid", saveEnabled });
  });

  test("without a map: the hint alone, no saving, no preset", () => {
    mapperState.hardwareMap = { ...V2 };
    validateHardwareMap();
    mapperState.hardwareMap = null;
    expect(validateHardwareMap()).toBe(false);
    expect(validation()).toEqual({ text: NOT_LOADED, className: "mapping-validation", saveEnabled: false });
    expect(activePresets()).toEqual([]);
  });

  test.each([
    ["locked mode", { deviceId: "CORVANE-3F2A", mode: "locked" }],
    ["no device", null],
  ])("a valid changed map cannot be saved in %s", (_, device) => {
    state.device = device;
    mapperState.hardwareMap = { ...OTHER_VALID };
    expect(validateHardwareMap()).toBe(true);
    expect(validation().saveEnabled).toBe(false);
  });
});

test.each<[string, Partial<HardwareMap>, string]>([
  ["v1", BOARD_PRESETS.v1, "v1"],
  ["v2", BOARD_PRESETS.v2, "v2"],
  ["v2 with one role moved", { ...BOARD_PRESETS.v2, pinAuxLed: 2 }, "custom"],
  ["v1 as decimal texts", hardwareMapFrom({ pinBtnMain: "9", pinBtnColor: "7", pinBtnAux: "5", pinNeoPixel: "10", pinAuxLed: "3" }), "v1"],
  ["a map with a missing role", hardwareMapFrom({ pinBtnMain: 8, pinBtnColor: 20, pinBtnAux: 9, pinNeoPixel: 10 }), "custom"],
])("detectPreset: %s", (_, map, preset) => {
  expect(detectPreset(map as HardwareMap)).toBe(preset);
});

test.each([
  [2, "D0 (GPIO2)"],
  ["21", "D6 (GPIO21)"],
  [20, "D7 (GPIO20)"],
  [9, "D9 / BOOT (GPIO9)"],
  [10, "D10 (GPIO10)"],
  [11, "GPIO11"],
  [0, "GPIO0"],
])("pinLabel(%s) is %s", (value, label) => {
  expect(pinLabel(value)).toBe(label);
});

test("hardwareMapFrom: decimal texts count, anything else is not a pin", () => {
  const map = hardwareMapFrom({ pinBtnMain: "8", pinBtnColor: 20, pinBtnAux: "x9", pinNeoPixel: null, extra: 1 });
  expect(map).toEqual({ pinBtnMain: 8, pinBtnColor: 20, pinBtnAux: Number.NaN, pinNeoPixel: Number.NaN, pinAuxLed: Number.NaN });
  expect(Object.values(hardwareMapFrom(null)).every(Number.isNaN)).toBe(true);
});

test("the save body of V2 PCB lists the roles in order, in decimal", () => {
  expect(hardwareMapBody(V2).toString()).toBe("pinBtnMain=8&pinBtnColor=20&pinBtnAux=9&pinNeoPixel=10&pinAuxLed=3");
});

test("the save summary names every role's pin", () => {
  expect(hardwareSummary(V2)).toBe(
    "Main D8 (GPIO8) · Color / Node mode D7 (GPIO20) · Auxiliary D9 / BOOT (GPIO9) · RGB light D10 (GPIO10) · " +
      "Accessory output D1 (GPIO3). The Corvane will reboot after saving.",
  );
});

describe("the pin selects", () => {
  beforeEach(loadMapper);

  test("every select offers the eleven pins in table order", () => {
    const lists = [...document.querySelectorAll<HTMLSelectElement>("select[data-hardware-pin]")].map((select) =>
      [...select.options].map((option) => `${option.value}:${option.text}`),
    );
    expect(lists).toHaveLength(5);
    for (const list of lists) {
      expect(list).toEqual([
        "2:D0 (GPIO2)", "3:D1 (GPIO3)", "4:D2 (GPIO4)", "5:D3 (GPIO5)", "6:D4 (GPIO6)", "7:D5 (GPIO7)",
        "21:D6 (GPIO21)", "20:D7 (GPIO20)", "8:D8 (GPIO8)", "9:D9 / BOOT (GPIO9)", "10:D10 (GPIO10)",
      ]);
    }
  });

  test("a device pin without an option shows no selection and names Custom; a change makes it 0", () => {
    mapperState.hardwareMap = { ...V2, pinAuxLed: 11 };
    mapperState.loadedHardwareMap = { ...mapperState.hardwareMap };
    showHardwareMap();
    expect(selectValues()).toEqual(["8", "20", "9", "10", "none"]);
    expect(activePresets()).toEqual(["custom"]);
    expect(validation().text).toBe(NOT_APPROVED);

    const color = document.querySelector<HTMLSelectElement>('select[data-hardware-pin="pinBtnColor"]')!;
    color.value = "21";
    takePinSelects();
    expect(mapperState.hardwareMap).toEqual({ ...V2, pinBtnColor: 21, pinAuxLed: 0 });
    expect(validation().text).toBe(NOT_APPROVED);
  });

  test("the selects show the map and the preset it matches", () => {
    mapperState.hardwareMap = { ...BOARD_PRESETS.v1 };
    showHardwareMap();
    expect(selectValues()).toEqual(["9", "7", "5", "10", "3"]);
    expect(activePresets()).toEqual(["v1"]);
  });
});

describe("the production PIN", () => {
  const pin = (JSON.parse(readFileSync(join(import.meta.dirname, "../../config/settings.json"), "utf8")) as {
    productionPin: string;
  }).productionPin;

  test("the page's settings never carry it", () => {
    expect(settings).not.toHaveProperty("productionPin");
    expect(JSON.stringify(settings)).not.toContain(pin);
  });

  test.each([
    [pin, true],
    [`${pin} `, false],
    [pin.slice(0, 3), false],
    [String((Number(pin) + 1) % 10000).padStart(4, "0"), false],
  ])("%j is the production PIN: %s", async (text, correct) => {
    expect(await isProductionPin(text)).toBe(correct);
  });
});
