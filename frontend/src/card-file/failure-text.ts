// What a failure says to the user: its message, or the thrown value itself.
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
