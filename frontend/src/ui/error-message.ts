// The text an error toast shows for whatever a failed step threw.
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
