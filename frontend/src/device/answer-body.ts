// The body of a device's successful answer: read for as long as it keeps coming, and, for an
// answer read as JSON, no larger than any Corvane sends.

const JSON_ANSWER_LIMIT = 8 * 1024 * 1024;
export const JSON_ANSWER_TOO_LARGE = "The Corvane sent an answer larger than 8 MiB, more than any Corvane sends";

// The same answer with a body that fails with `failure()` when, while it is being read, no
// byte arrives for `idleMs`; the body is then cancelled, which closes its connection.
export function withIdleLimit(response: Response, idleMs: number, failure: () => Error): Response {
  if (response.body === null) return response;
  const reader = response.body.getReader();
  const body = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const idle = new Promise<"idle">((resolve) => {
          timer = setTimeout(() => resolve("idle"), idleMs);
        });
        try {
          const next = await Promise.race([reader.read(), idle]);
          if (next === "idle") {
            reader.cancel().catch(() => undefined);
            controller.error(failure());
          } else if (next.done) {
            controller.close();
          } else {
            controller.enqueue(next.value);
          }
        } catch (error) {
          controller.error(error);
        } finally {
          clearTimeout(timer);
        }
      },
      cancel(reason) {
        return reader.cancel(reason);
      },
    },
    // Pulled only while the caller reads: the limit counts the device's silence, not the caller's.
    { highWaterMark: 0 },
  );
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

// Reads the answer as JSON with the engine's own JSON reader, refusing a body above the limit
// before it is all held.
export async function readJsonAnswer(response: Response, limit = JSON_ANSWER_LIMIT): Promise<unknown> {
  if (response.body === null) return response.json();
  const reader = response.body.getReader();
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => undefined);
      throw new Error(JSON_ANSWER_TOO_LARGE);
    }
    chunks.push(new Uint8Array(value)); // typed for a Blob part
  }
  return new Response(new Blob(chunks)).json();
}
