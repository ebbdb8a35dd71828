// The emblem of the connection card: a still image, swapped for the animated one while it plays,
// and a heartbeat that plays it every ten seconds while a device is connected.

import { state } from "../project/app-state";

const STILL_EMBLEM = "/brand/connection-unicorn-static.png";
const ANIMATED_EMBLEM = "/brand/connection-unicorn.gif";
const PLAY_MS = 1800;
const PLAY_MARGIN_MS = 60;
const HEARTBEAT_MS = 10_000;

function showEmblem(src: string): void {
  const image = document.getElementById("device-emblem-image") as HTMLImageElement | null;
  if (image) image.src = src;
}

function cancelAnimationTimer(): void {
  if (state.connectionAnimationTimer !== null) clearTimeout(state.connectionAnimationTimer);
  state.connectionAnimationTimer = null;
}

export function stopConnectionAnimation(): void {
  cancelAnimationTimer();
  if (state.connectionHeartbeatTimer !== null) clearInterval(state.connectionHeartbeatTimer);
  state.connectionHeartbeatTimer = null;
  showEmblem(STILL_EMBLEM);
}

export function playConnectionAnimation(plays = 1): void {
  if (window.matchMedia("(prefers-reduced-motion: reduce)").matches) return;
  cancelAnimationTimer();
  // A new query makes the image start again from its first frame.
  showEmblem(`${ANIMATED_EMBLEM}?play=${Date.now()}`);
  state.connectionAnimationTimer = setTimeout(() => {
    state.connectionAnimationTimer = null;
    showEmblem(STILL_EMBLEM);
  }, PLAY_MS * plays + PLAY_MARGIN_MS);
}

// Sends nothing to the device: it only shows that one is connected.
export function startConnectionHeartbeat(): void {
  stopConnectionAnimation();
  playConnectionAnimation(2);
  state.connectionHeartbeatTimer = setInterval(() => {
    if (state.device) playConnectionAnimation();
  }, HEARTBEAT_MS);
}
