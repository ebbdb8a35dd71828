// The host-mode file pick: the open dialog with one filter, the 32 MB limit read from the file's
// status before any byte is read, then the file's bytes.

import { dialogOpen, fileRead, fileSize } from "./host-bridge";

const PICKED_FILE_LIMIT = 32 * 1024 * 1024;
const PICKED_FILE_TOO_LARGE = "Files larger than 32 MB are not supported";

interface PickedFile {
  name: string;
  path: string;
  bytes: Uint8Array;
}

// The last component after "/" or "\".
function pickedFileName(path: string): string {
  return path.split(/[/\\]/).pop() || "Local CVN";
}

// Null when the user cancelled; fails with the host's error text or the size message.
export async function openPickedFile(
  title: string,
  filterName: string,
  extensions: readonly string[],
): Promise<PickedFile | null> {
  const path = await dialogOpen({ title, filters: [{ name: filterName, extensions: [...extensions] }] });
  if (path === null || path === undefined || path === "") return null;
  if ((await fileSize(path)) > PICKED_FILE_LIMIT) throw new Error(PICKED_FILE_TOO_LARGE);
  return { name: pickedFileName(path), path, bytes: await fileRead(path) };
}
