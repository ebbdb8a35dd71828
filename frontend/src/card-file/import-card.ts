// Reads a CVN text into a new card project. The text is outside input: the new configuration and
// media are built apart, file by file, and replace the project only once every file named has
// been read and prepared; any failure leaves the project, the editor and local storage as they
// were.

import { projectChanged, state } from "../project/app-state";
import { markChanged } from "../project/local-store";
import {
  base64ToBytes,
  emptyMedia,
  decodedFromPlainBase64,
  isRecord,
  MEDIA_KINDS,
  MEDIA_PATH_FIELDS,
  mimeForPath,
  normalizeConfig,
  PROFILE_COUNT,
  type CardConfig,
  type MediaItem,
  type MediaKind,
  type MediaRecord,
} from "../project/project-model";
import { contentHashPath } from "../media/content-hash";
import { imageBudget } from "../media/image-budget";
import { prepareImage, type ImageKind, type Size } from "../media/prepare-image";
import { readDataUrl } from "../media/read-data-url";
import { hideProgress, hideProgressAfter, showProgress } from "../ui/progress";
import { showToast } from "../ui/toasts";
import { failureText } from "./failure-text";
import { CARD_TYPE } from "./card-document";

const TITLE = "Opening CVN";
const READY_HOLD_MS = 260;
const UNSUPPORTED = "This is not a supported Corvane CVN file";
const INCOMPLETE = "The CVN configuration is incomplete";

interface ImportedProject {
  config: CardConfig;
  media: MediaRecord[];
}

// The current version, or the older one: version "2.0" without a schemaVersion.
function isSupported(document: Record<string, unknown>): boolean {
  if (document.type !== CARD_TYPE) return false;
  if (document.schemaVersion === 1) return true;
  return document.version === "2.0" && (document.schemaVersion === undefined || document.schemaVersion === null);
}

// Normalisation would accept five profiles or none; a CVN must hold exactly four.
function validatedParts(parsed: unknown): { config: unknown; files: Record<string, unknown> } {
  if (parsed === null) throw new TypeError("The CVN holds null instead of a card");
  if (!isRecord(parsed) || !isSupported(parsed)) throw new Error(UNSUPPORTED);
  const { config, files } = parsed;
  if (!isRecord(config) || !Array.isArray(config.profiles) || config.profiles.length !== PROFILE_COUNT) {
    throw new Error(INCOMPLETE);
  }
  return { config, files: isRecord(files) ? files : {} };
}

// One file of the record as read: its device path, its text and the bytes decoded from it.
interface StoredFile {
  path: string;
  text: string;
  data: Uint8Array<ArrayBuffer>;
  blob: Blob;
}

// Only a file's own key names it, so "__proto__" or "toString" are missing like any other path.
function readStoredFile(files: Record<string, unknown>, path: string): StoredFile {
  if (!Object.hasOwn(files, path)) throw new Error(`The CVN is missing ${path}`);
  const text = files[path];
  if (typeof text !== "string") throw new TypeError(`The stored file ${path} is not base64 text`);
  const data = base64ToBytes(text);
  return { path, text, data, blob: new Blob([data], { type: mimeForPath(path) }) };
}

const baseName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

// The stored text is kept as it came when it is plain base64; text the forgiving decoder also
// reads (white space, no padding) is written out again from the bytes, so that nothing but
// "data:<type>/<subtype>;base64,<base64>" ever reaches the preview's markup. The type is one of
// mimeForPath's own; the text is told plain from the decoded length, which spares reading a large
// file once more.
async function dataUrlOf(file: StoredFile): Promise<string> {
  return decodedFromPlainBase64(file.text, file.data.length)
    ? `data:${file.blob.type};base64,${file.text}`
    : readDataUrl(file.blob);
}

async function decodedSize(bytes: Blob): Promise<Size> {
  const image = await createImageBitmap(bytes);
  const size = { width: image.width, height: image.height };
  image.close();
  return size;
}

// The stored bytes as they came: a document, or an image within the budget.
async function storedItem(file: StoredFile, size: Size, kind: MediaKind, index: number): Promise<MediaItem> {
  return {
    blob: file.blob,
    dataUrl: await dataUrlOf(file),
    ...size,
    originalSize: 0,
    name: baseName(file.path),
    mime: file.blob.type,
    path: await contentHashPath(file.blob, kind, index, file.data),
    needsUpload: true,
    deviceId: "",
  };
}

// A still image over the budget is prepared as if just chosen; a GIF stays as it is up to its limit.
async function imageItem(file: StoredFile, kind: ImageKind, index: number): Promise<MediaItem> {
  const { blob, path } = file;
  if (blob.size <= imageBudget()) return storedItem(file, await decodedSize(blob), kind, index);
  showProgress(TITLE, `Optimizing ${path} for Corvane storage…`, 35 + 12 * index);
  const prepared = await prepareImage(new File([blob], baseName(path), { type: blob.type }), kind);
  return {
    ...prepared,
    originalSize: blob.size,
    path: await contentHashPath(prepared.blob, kind, index),
    needsUpload: true,
    deviceId: "",
  };
}

async function importedItem(files: Record<string, unknown>, path: string, kind: MediaKind, index: number) {
  const file = readStoredFile(files, path);
  return kind === "document" ? storedItem(file, { width: 0, height: 0 }, kind, index) : imageItem(file, kind, index);
}

// Lets the page paint and answer between two files of a large card.
const nextTurn = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

async function readCard(text: string): Promise<ImportedProject> {
  const parts = validatedParts(JSON.parse(text));
  const config = normalizeConfig(parts.config);
  const media = emptyMedia();
  for (let index = 0; index < PROFILE_COUNT; index += 1) {
    const profile = config.profiles[index]!;
    for (const kind of MEDIA_KINDS) {
      const field = MEDIA_PATH_FIELDS[kind];
      const path = profile[field];
      // Only a text names a file; any other value is carried like a path whose file is absent.
      if (typeof path !== "string" || path === "") continue;
      await nextTurn();
      const item = await importedItem(parts.files, path, kind, index);
      profile[field] = item.path;
      media[index]![kind] = item;
    }
  }
  return { config, media };
}

// The editor is rendered before the save is scheduled; should rendering fail, the previous
// project comes back whole and nothing is saved.
function replaceProject(next: ImportedProject): void {
  const previous = { config: state.config, media: state.media, activeProfile: state.activeProfile };
  Object.assign(state, next, { activeProfile: 0 });
  try {
    projectChanged("project");
  } catch (error) {
    Object.assign(state, previous);
    projectChanged("project");
    throw error;
  }
  markChanged();
}

// Reports through the progress dialog and toasts; never fails to its caller.
export async function importCardText(text: string, name: string): Promise<void> {
  showProgress(TITLE, "Validating card data and media…", 20);
  try {
    await nextTurn();
    replaceProject(await readCard(text));
  } catch (error) {
    hideProgress();
    showToast("Could not import CVN", failureText(error), true);
    return;
  }
  showProgress(TITLE, "Ready.", 100);
  void hideProgressAfter(READY_HOLD_MS);
  showToast("CVN imported", `${name} loaded. All four profiles and their media are ready to edit.`);
}
