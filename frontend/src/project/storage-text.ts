// The text that local storage keeps for a value: its JSON, counted as few bytes as the engine
// allows. WebKitGTK counts a stored text as it holds it: one byte a character while every
// character fits in Latin-1, two bytes a character for the whole text once one does not. The
// default broadcast names hold an emoji, so a snapshot of base64 media would fit only half of
// the 5 MiB (measured: 5.24 M characters of Latin-1, 2.62 M with one emoji). Every character
// above U+00FF is therefore written as its \u escape, which JSON.parse reads back unchanged.
// Escaping alone is not enough there: a text built from a two-byte one stays two-byte whatever
// it holds, and only a text made afresh from bytes is held at one byte a character. The Latin-1
// text goes to bytes and back through base64, which maps each of its characters to one byte and
// back exactly.

const WIDE = /[\u0100-\uffff]/g;

const escapeUnit = (unit: string): string => `\\u${unit.charCodeAt(0).toString(16).padStart(4, "0")}`;

export function storageText(value: unknown): string {
  return atob(btoa(JSON.stringify(value).replace(WIDE, escapeUnit)));
}
