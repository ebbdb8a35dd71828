// The board's hardware pin map: the production pins, the board presets, the
// rules a map must pass before it is saved, and its wire forms.

export const HARDWARE_ROLES = ["pinBtnMain", "pinBtnColor", "pinBtnAux", "pinNeoPixel", "pinAuxLed"] as const;
export type HardwareRole = (typeof HARDWARE_ROLES)[number];
export type HardwareMap = Record<HardwareRole, number>;

interface ProductionPin {
  pin: number;
  label: string;
}

// Table order is the order of every pin list; 21 stands before 20 on the board.
export const PIN_TABLE: readonly ProductionPin[] = [
  { pin: 2, label: "D0 (GPIO2)" },
  { pin: 3, label: "D1 (GPIO3)" },
  { pin: 4, label: "D2 (GPIO4)" },
  { pin: 5, label: "D3 (GPIO5)" },
  { pin: 6, label: "D4 (GPIO6)" },
  { pin: 7, label: "D5 (GPIO7)" },
  { pin: 21, label: "D6 (GPIO21)" },
  { pin: 20, label: "D7 (GPIO20)" },
  { pin: 8, label: "D8 (GPIO8)" },
  { pin: 9, label: "D9 / BOOT (GPIO9)" },
  { pin: 10, label: "D10 (GPIO10)" },
];

// The permanent BOOT recovery input: never an output, never the colour button.
const BOOT_PIN = 9;

type BoardPreset = "v1" | "v2";
type DetectedPreset = BoardPreset | "custom";

// Detection order: the first preset equal in all roles names the map.
export const BOARD_PRESETS: Readonly<Record<BoardPreset, Readonly<HardwareMap>>> = {
  v1: { pinBtnMain: 9, pinBtnColor: 7, pinBtnAux: 5, pinNeoPixel: 10, pinAuxLed: 3 },
  v2: { pinBtnMain: 8, pinBtnColor: 20, pinBtnAux: 9, pinNeoPixel: 10, pinAuxLed: 3 },
};

export const PRESET_NAMES: Readonly<Record<DetectedPreset, string>> = {
  v1: "V1 Original",
  v2: "V2 PCB",
  custom: "Custom map",
};

export type LearnableRole = "pinBtnMain" | "pinBtnColor" | "pinBtnAux";

export const LEARN_PROMPT_WORDS: Readonly<Record<LearnableRole, string>> = {
  pinBtnMain: "Main / profile",
  pinBtnColor: "Color / flashlight",
  pinBtnAux: "Auxiliary",
};

export const LEARNED_WORDS: Readonly<Record<LearnableRole, string>> = {
  pinBtnMain: "Main / profile",
  pinBtnColor: "Color / flashlight",
  pinBtnAux: "Auxiliary button",
};

const SUMMARY_WORDS: Readonly<Record<HardwareRole, string>> = {
  pinBtnMain: "Main",
  pinBtnColor: "Color / Node mode",
  pinBtnAux: "Auxiliary",
  pinNeoPixel: "RGB light",
  pinAuxLed: "Accessory output",
};

export function isLearnableRole(role: unknown): role is LearnableRole {
  return typeof role === "string" && Object.hasOwn(LEARN_PROMPT_WORDS, role);
}

export function isBoardPreset(name: unknown): name is BoardPreset {
  return typeof name === "string" && Object.hasOwn(BOARD_PRESETS, name);
}

export function pinLabel(value: unknown): string {
  const pin = Number(value);
  return PIN_TABLE.find((row) => row.pin === pin)?.label ?? `GPIO${String(value)}`;
}

// A number, or a text holding a decimal number; anything else is not a pin.
export function pinNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && /^\s*-?\d+\s*$/.test(value)) return Number(value);
  return Number.NaN;
}

// The device's JSON answer; a missing role gives not-a-number, which no rule accepts.
export function hardwareMapFrom(answer: unknown): HardwareMap {
  const record = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
  return Object.fromEntries(HARDWARE_ROLES.map((role) => [role, pinNumber(record[role])])) as HardwareMap;
}

export function sameHardwareMap(a: Readonly<HardwareMap>, b: Readonly<HardwareMap> | null): boolean {
  return b !== null && HARDWARE_ROLES.every((role) => a[role] === b[role]);
}

export function detectPreset(map: Readonly<HardwareMap>): DetectedPreset {
  for (const preset of Object.keys(BOARD_PRESETS) as BoardPreset[]) {
    if (HARDWARE_ROLES.every((role) => Number(map[role]) === BOARD_PRESETS[preset][role])) return preset;
  }
  return "custom";
}

interface MapCheck {
  valid: boolean;
  message: string;
}

// The rules in their order: the first that fails gives the message.
export function checkHardwareMap(map: Readonly<HardwareMap> | null, loaded: Readonly<HardwareMap> | null): MapCheck {
  const fail = (message: string): MapCheck => ({ valid: false, message });
  if (!map) return fail("Connect in setup mode to read the current map.");
  const pins = HARDWARE_ROLES.map((role) => map[role]);
  if (!pins.every((pin) => PIN_TABLE.some((row) => row.pin === pin))) {
    return fail("One or more selections is not an approved production pin.");
  }
  if (new Set(pins).size !== pins.length) {
    return fail("Each function needs its own pin. Resolve the duplicate assignment before saving.");
  }
  if (map.pinNeoPixel === BOOT_PIN || map.pinAuxLed === BOOT_PIN) {
    return fail("GPIO9 is reserved as the permanent BOOT recovery input and cannot drive an output.");
  }
  if (map.pinBtnColor === BOOT_PIN) {
    return fail("GPIO9 is reserved for BOOT recovery and cannot be the Color / Node-mode button.");
  }
  return {
    valid: true,
    message: sameHardwareMap(map, loaded)
      ? "This matches the hardware map currently stored on the Corvane."
      : "Mapping is valid and ready to save.",
  };
}

export function hardwareSummary(map: Readonly<HardwareMap>): string {
  const parts = HARDWARE_ROLES.map((role) => `${SUMMARY_WORDS[role]} ${pinLabel(map[role])}`);
  return `${parts.join(" · ")}. The Corvane will reboot after saving.`;
}

// The save body: the five roles in role order, each in decimal.
export function hardwareMapBody(map: Readonly<HardwareMap>): URLSearchParams {
  return new URLSearchParams(HARDWARE_ROLES.map((role) => [role, String(map[role])]));
}
