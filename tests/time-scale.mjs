// One factor for every time-out of real work in the test suites (a page's answer, a build, a
// decode): the waits are for named events, so a generous time-out costs nothing when the event
// comes. CORVANE_TIME_SCALE (tools/test sets it for a busy machine) stretches them all alike.

const factor = Number(process.env.CORVANE_TIME_SCALE ?? "1");
if (!(factor >= 1)) throw new Error(`CORVANE_TIME_SCALE must be a number of at least 1, not ${process.env.CORVANE_TIME_SCALE}`);

/** The factor itself. */
export const TIME_SCALE = factor;

/** `ms` of real work on a quiet machine, stretched for this one. */
export function scaled(ms) {
  return Math.round(ms * factor);
}

/** The time-out of one expected event: a dialog, a toast, a request in the simulator's log. */
export const EVENT_TIMEOUT = scaled(15_000);
