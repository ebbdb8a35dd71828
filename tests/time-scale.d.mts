export const TIME_SCALE: number;
export function scaled(ms: number): number;
export const EVENT_TIMEOUT: number;
