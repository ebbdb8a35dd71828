// Broadcast names often start with an emoji that reads badly as a button label,
// so a leading run of emoji and spaces is dropped. A keycap starts with a plain
// digit or sign, which stops the run.
const LEADING_DECORATION = /^[\s\p{Extended_Pictographic}\p{Emoji_Presentation}\p{Emoji_Modifier}\u{FE0F}\u{200D}]+/u;

export function profileDisplayName(name: unknown, index: number): string {
  const text = String(name ?? "").trim();
  const cleaned = text.replace(LEADING_DECORATION, "").trim();
  return cleaned === "" ? `Profile ${index + 1}` : cleaned;
}
