// What the scripts that the host adds to the page find there: the engine's script message
// handlers and the command bridge that the shell's script installs.

interface HostReply {
  readonly kind: string; // "bytes" for base64 bytes in data, else JSON text
  readonly data: string;
}

interface ScriptMessageHandler {
  // Answers the host's reply on a handler registered with replies.
  postMessage(message: unknown): Promise<HostReply>;
}

interface Window {
  readonly webkit: { readonly messageHandlers: Record<string, ScriptMessageHandler> };
}

interface Uint8ArrayConstructor {
  // Newer engines only.
  fromBase64?(text: string): Uint8Array;
}

// A rejection as it reaches the page: a text, an error or anything else.
type FailureReason = string | { readonly message?: string } | null | undefined;

interface CorvaneBridge {
  invoke(command: string, payload?: unknown, values?: Record<string, string>): Promise<unknown>;
  tell(note: string): void;
  readonly transport: "endpoint" | "channel" | null;
}

declare var __CORVANE_BRIDGE__: CorvaneBridge;
