// Turns a picked image into a media item: a GIF is kept byte for byte so its animation survives;
// any other image is decoded once and re-encoded, smaller at each attempt, toward the image
// budget.

import type { MediaItem, MediaKind } from "../project/project-model";
import { decodesThroughElement } from "./decode-path";
import { imageBudget } from "./image-budget";
import { readDataUrl } from "./read-data-url";

export type ImageKind = Exclude<MediaKind, "document">;
type PreparedImage = Omit<MediaItem, "path">;

export const IMAGE_FILE_LIMIT = 32 * 1024 * 1024;
export const GIF_LIMIT = 250 * 1024;
const MAX_ATTEMPTS = 12;
const SHRINK = 0.84;
const SIZE_FLOOR = 128;
const SIDE_CAP: Readonly<Record<ImageKind, number>> = { logo: 900, qr: 600 };
const JPEG_BACKGROUND = "#ffffff";

export const IMAGE_TOO_LARGE = "Choose an image smaller than 32 MB";
export const GIF_TOO_LARGE =
  "Animated GIFs must be 250 KB or smaller. Reduce the frame count, dimensions, or color count and try again";
export const ENCODING_FAILED = "Image encoding failed";

export interface Size {
  width: number;
  height: number;
}

export function isGifFile(file: File): boolean {
  return file.type === "image/gif" || file.name.toLowerCase().endsWith(".gif");
}

const scaled = (side: number, factor: number): number => Math.max(1, Math.round(side * factor));

// The pixel sizes of the attempts, assuming none meets the budget: the decoded size capped to
// the kind's longest side (never enlarged), shrunk by 16% per attempt, until the floor or the
// twelfth attempt.
export function attemptSizes(decoded: Size, kind: ImageKind): Size[] {
  const scale = Math.min(1, SIDE_CAP[kind] / Math.max(decoded.width, decoded.height));
  let size = { width: scaled(decoded.width, scale), height: scaled(decoded.height, scale) };
  const sizes = [size];
  while (sizes.length < MAX_ATTEMPTS && Math.max(size.width, size.height) > SIZE_FLOOR) {
    size = { width: scaled(size.width, SHRINK), height: scaled(size.height, SHRINK) };
    sizes.push(size);
  }
  return sizes;
}

// 0.86 for the first attempt, 0.07 less for each further one, never below 0.44.
export function jpegQuality(attempt: number): number {
  return Math.max(0.44, Math.round((0.86 - 0.07 * attempt) * 100) / 100);
}

type StillImageType = "image/png" | "image/jpeg";

// PNG keeps the exact pixels a QR code needs and the transparency of PNG and WebP sources.
export function outputType(file: File, kind: ImageKind): StillImageType {
  return kind === "qr" || file.type === "image/png" || file.type === "image/webp" ? "image/png" : "image/jpeg";
}

function encodeCanvas(canvas: HTMLCanvasElement, type: StillImageType, quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob && blob.size > 0 ? resolve(blob) : reject(new Error(ENCODING_FAILED))),
      type,
      type === "image/jpeg" ? quality : undefined,
    );
  });
}

// The engine's own message is the user's, e.g. for a HEIC file it cannot decode.
function decode(file: File): Promise<ImageBitmap> {
  return createImageBitmap(file, { imageOrientation: "from-image" });
}

const FIRST_SIZE_OPTIONS: ImageBitmapOptions = { imageOrientation: "from-image", resizeQuality: "high" };

const atSize = (size: Size): ImageBitmapOptions => ({
  ...FIRST_SIZE_OPTIONS,
  resizeWidth: size.width,
  resizeHeight: size.height,
});

// An element of the file, loaded: its natural size is the oriented one; whether its pixels are
// decoded yet is the engine's to choose.
async function withElement<T>(file: File, use: (element: HTMLImageElement) => Promise<T>): Promise<T> {
  const element = new Image();
  element.src = URL.createObjectURL(file);
  try {
    return await use(element);
  } finally {
    URL.revokeObjectURL(element.src);
    element.removeAttribute("src");
  }
}

const naturalSize = (element: HTMLImageElement): Size => ({
  width: element.naturalWidth,
  height: element.naturalHeight,
});

// The element is decoded once and the bitmap scaled from those pixels; only the first attempt's
// pixels stay, the full decode goes with the element.
function decodeElementAtFirstSize(file: File, kind: ImageKind): Promise<[ImageBitmap, Size[]]> {
  return withElement(file, async (element) => {
    await element.decode();
    const sizes = attemptSizes(naturalSize(element), kind);
    return [await createImageBitmap(element, atSize(sizes[0] as Size)), sizes];
  });
}

// Loading the element reads only the file's header; the one decode is the file's, at the first
// attempt's size. Where the element cannot read the header, the file's decode without a resize
// gives the engine's own message (or, should it decode, the size for the series).
async function decodeFileAtFirstSize(file: File, kind: ImageKind): Promise<[ImageBitmap, Size[]]> {
  const header = await withElement(file, (element) =>
    new Promise<Size | undefined>((resolve) => {
      element.onload = () => resolve(naturalSize(element));
      element.onerror = () => resolve(undefined);
    }),
  );
  if (header === undefined) {
    const image = await decode(file);
    return [image, attemptSizes(image, kind)];
  }
  const sizes = attemptSizes(header, kind);
  return [await createImageBitmap(file, atSize(sizes[0] as Size)), sizes];
}

function drawAttempt(image: ImageBitmap, size: Size, type: StillImageType): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d", { alpha: type === "image/png" });
  if (!context) throw new Error(ENCODING_FAILED);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  if (type === "image/jpeg") {
    context.fillStyle = JPEG_BACKGROUND;
    context.fillRect(0, 0, size.width, size.height);
  }
  context.drawImage(image, 0, 0, size.width, size.height);
  return canvas;
}

async function item(file: File, blob: Blob, size: Size, originalSize: number): Promise<PreparedImage> {
  return {
    blob,
    dataUrl: await readDataUrl(blob),
    width: size.width,
    height: size.height,
    originalSize,
    name: file.name,
    mime: blob.type,
    needsUpload: true,
    deviceId: "",
  };
}

async function preserveGif(file: File): Promise<PreparedImage> {
  if (file.size > GIF_LIMIT) throw new Error(GIF_TOO_LARGE);
  const image = await decode(file);
  const size = { width: image.width, height: image.height };
  image.close();
  return item(file, new Blob([file], { type: "image/gif" }), size, 0);
}

// Each attempt draws the one decoded image afresh, so no attempt inherits the blur of the last.
async function encodeAttempts(image: ImageBitmap, sizes: Size[], type: StillImageType): Promise<[Blob, Size]> {
  const budget = imageBudget();
  let last!: [Blob, Size];
  for (const [attempt, size] of sizes.entries()) {
    last = [await encodeCanvas(drawAttempt(image, size, type), type, jpegQuality(attempt)), size];
    if (last[0].size <= budget) break;
  }
  return last;
}

async function reencode(file: File, kind: ImageKind): Promise<PreparedImage> {
  const decodeAtFirstSize = decodesThroughElement(navigator.userAgent) ? decodeElementAtFirstSize : decodeFileAtFirstSize;
  const [image, sizes] = await decodeAtFirstSize(file, kind);
  let encoded: [Blob, Size];
  try {
    encoded = await encodeAttempts(image, sizes, outputType(file, kind));
  } finally {
    image.close();
  }
  return item(file, ...encoded, file.size);
}

// A media item without its device path; fails with a message meant for the user.
export async function prepareImage(file: File, kind: ImageKind): Promise<PreparedImage> {
  if (file.size > IMAGE_FILE_LIMIT) throw new Error(IMAGE_TOO_LARGE);
  return isGifFile(file) ? preserveGif(file) : reencode(file, kind);
}
