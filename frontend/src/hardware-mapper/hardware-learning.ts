// Pin learning: the user presses a physical button while the mapper watches the
// device's pin diagnostics, and the first newly-low learnable pin takes the role.

import { state } from "../project/app-state";
import { isRecord } from "../project/project-model";
import { errorMessage } from "../ui/error-message";
import { beginOperation, runOperation, type Operation } from "../ui/operation-lock";
import { showToast } from "../ui/toasts";
import { recheckDevice } from "../device/device-presence";
import { deviceJson } from "../device/device-request";
import {
  isLearnableRole,
  LEARN_PROMPT_WORDS,
  LEARNED_WORDS,
  pinLabel,
  pinNumber,
  type LearnableRole,
} from "./hardware-map";
import { showHardwareMap } from "./hardware-map-view";
import { mapperState } from "./mapper-state";

const LEARN_DEADLINE_MS = 15_000;
const LEARN_POLL_MS = 120;
const DIAGNOSTICS_TIMEOUT_MS = 3000;

interface PinReading {
  pin: number;
  available: boolean;
  low: boolean;
}

// Each run has its own number, so an answer that arrives after its run was
// stopped or replaced neither assigns a pin nor schedules another poll.
let currentRun = 0;
// A learning run is one operation, from its first request until it stops.
let learningOperation: Operation | null = null;

async function readPinDiagnostics(reset: boolean): Promise<PinReading[]> {
  const query = reset ? "?reset=1" : "";
  const answer = await deviceJson(`/api/v1/hardware/diagnostics${query}`, { timeout: DIAGNOSTICS_TIMEOUT_MS });
  const pins = isRecord(answer) && Array.isArray(answer.pins) ? (answer.pins as unknown[]) : [];
  return pins.filter(isRecord).map((entry) => ({
    pin: pinNumber(entry.pin),
    available: Boolean(entry.available),
    low: entry.state === "low",
  }));
}

function learnButtons(): HTMLButtonElement[] {
  return [...document.querySelectorAll<HTMLButtonElement>("button[data-learn-pin]")];
}

function showLearningBar(role: LearnableRole | null): void {
  const bar = document.getElementById("pin-learn-status");
  if (bar) bar.hidden = role === null;
  if (role) {
    const prompt = document.getElementById("pin-learn-prompt");
    if (prompt) prompt.textContent = `Press and release the physical ${LEARN_PROMPT_WORDS[role]} button once…`;
  }
  for (const button of learnButtons()) button.disabled = role !== null && button.dataset.learnPin !== role;
}

export function stopPinLearning(message?: string): void {
  currentRun += 1;
  learningOperation?.end();
  learningOperation = null;
  if (mapperState.hardwareLearnTimer !== null) clearTimeout(mapperState.hardwareLearnTimer);
  mapperState.hardwareLearnTimer = null;
  mapperState.hardwareLearnRole = null;
  mapperState.hardwareLearnDeadline = 0;
  mapperState.hardwareLearnBaseline = new Set();
  showLearningBar(null);
  if (message) showToast("Button learned", message);
}

function schedulePoll(run: number): void {
  mapperState.hardwareLearnTimer = setTimeout(() => void pollPinLearning(run), LEARN_POLL_MS);
}

// After a failed request of a run: the run is over, the device is asked after if it gave no
// answer, and then the failure is told.
async function endRunWith(failure: unknown, title: string, body: string): Promise<void> {
  stopPinLearning();
  await runOperation(() => recheckDevice(failure));
  showToast(title, body, true);
}

export async function startPinLearning(role: LearnableRole): Promise<void> {
  stopPinLearning();
  if (!mapperState.hardwareMap || state.device?.mode !== "setup") return;
  const operation = beginOperation();
  if (!operation) return;
  learningOperation = operation;
  const run = currentRun;
  let readings: PinReading[];
  try {
    readings = await readPinDiagnostics(true);
  } catch (error) {
    if (run === currentRun) {
      await endRunWith(
        error,
        "Pin learning unavailable",
        "Install Corvane firmware 5.2.2 or newer, reconnect in setup mode, and try again.",
      );
    }
    return;
  }
  if (run !== currentRun) return;
  mapperState.hardwareLearnRole = role;
  mapperState.hardwareLearnDeadline = Date.now() + LEARN_DEADLINE_MS;
  mapperState.hardwareLearnBaseline = new Set(readings.filter((reading) => reading.low).map((reading) => reading.pin));
  showLearningBar(role);
  schedulePoll(run);
}

// An entry without a pin number names no pin, so it is never learned.
function learnedPin(readings: PinReading[]): number | undefined {
  return readings.find(
    (reading) =>
      Number.isInteger(reading.pin) && reading.available && reading.low && !mapperState.hardwareLearnBaseline.has(reading.pin),
  )?.pin;
}

function assignLearnedPin(role: LearnableRole, pin: number): void {
  if (!mapperState.hardwareMap) {
    // The map was lost to a failed read while the run went on.
    stopPinLearning();
    showToast("Pin learning stopped", "No hardware map is loaded. Reload the device map, then learn again.", true);
    return;
  }
  mapperState.hardwareMap[role] = pin;
  showHardwareMap();
  stopPinLearning(`${pinLabel(pin)} assigned to ${LEARNED_WORDS[role]}.`);
}

// The deadline is tested before each request, so a poll sent in time counts
// even when its answer comes later.
async function pollPinLearning(run: number = currentRun): Promise<void> {
  const role = mapperState.hardwareLearnRole;
  if (run !== currentRun || !isLearnableRole(role)) return;
  if (Date.now() >= mapperState.hardwareLearnDeadline) {
    stopPinLearning();
    showToast("No button detected", "Try again, then press and release the physical button once within 15 seconds.", true);
    return;
  }
  let readings: PinReading[];
  try {
    readings = await readPinDiagnostics(false);
  } catch (error) {
    if (run === currentRun) await endRunWith(error, "Pin learning stopped", errorMessage(error));
    return;
  }
  if (run !== currentRun) return;
  const pin = learnedPin(readings);
  if (pin === undefined) schedulePoll(run);
  else assignLearnedPin(role, pin);
}
