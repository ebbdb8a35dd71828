// One operation at a time on the whole page. Connecting (with its card load), loading the
// device's card, deploying (until its completion dialog is open), backing up, identifying,
// rebooting (with its node-mode switch), the Hardware Mapper's read, pin learning and save,
// preparing an image or a document and importing a CVN each take the page while they run:
// whatever asks for another one meanwhile (a click, a key, a timer) is refused as a disabled
// button refuses, with nothing sent and nothing shown; the buttons that would be refused show
// as disabled meanwhile.

export interface Operation {
  // Ends the operation; ending it again, or once another has begun, changes nothing.
  end(): void;
}

let current: object | null = null;
const listeners: (() => void)[] = [];

// Told whenever an operation begins or ends.
export function whenOperationsChange(listener: () => void): void {
  listeners.push(listener);
}

function setCurrent(next: object | null): void {
  current = next;
  for (const listener of listeners) listener();
}

export function isOperationRunning(): boolean {
  return current !== null;
}

// The operation begun, or null when another one runs.
export function beginOperation(): Operation | null {
  if (current !== null) return null;
  const token = {};
  setCurrent(token);
  return {
    end: () => {
      if (current === token) setCurrent(null);
    },
  };
}

// Runs the task as one operation; a refused call does nothing at all.
export async function runOperation(task: () => Promise<void>): Promise<void> {
  const operation = beginOperation();
  if (!operation) return;
  try {
    await task();
  } finally {
    operation.end();
  }
}

// The entry point of an action: each call runs as an operation, or is refused.
export function exclusive<A extends unknown[]>(task: (...args: A) => Promise<void>): (...args: A) => Promise<void> {
  return (...args) => runOperation(() => task(...args));
}
