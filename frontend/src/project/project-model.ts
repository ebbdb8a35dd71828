// The card project: four profile records plus the device-wide settings, and the
// media items of each profile. Everything that enters the project passes through
// normalizeConfig, which keeps keys this program does not know.

import settings from "../../../config/settings.json";

export const STUDIO_VERSION = settings.version;
export const PROFILE_COUNT = 4;

interface RetroTexts {
  SYS_HEADER: string;
  INIT_TEXT: string;
  MOUNT_TEXT: string;
  [key: string]: unknown;
}

// Values arriving from a device or a file keep the type they came with; the
// declared types are what this program itself writes.
export interface ProfileRecord {
  templateFile: string;
  ssidName: string;
  title: string;
  email: string;
  phone: string;
  bodyText: string;
  bodyTextFontSize: number;
  logoPath: string;
  logoLink: string;
  qrCodePath: string;
  qrCodeLink: string;
  showQrCode: boolean;
  bgColor: string;
  titleColor: string;
  textColor: string;
  footerText: string;
  footerBgColor: string;
  footerTextColor: string;
  textFilePath: string;
  profileLedColor: string;
  blinkLinkEnabled: boolean;
  blinkLinkText: string;
  custom: RetroTexts;
  [key: string]: unknown;
}

export interface GlobalSettings {
  nodeModeEnabled: boolean;
  nodeSsid: string;
  nodePassword: string;
  pendantEnabled: boolean;
  pendantColor: string;
  pendantBrightness: number;
  [key: string]: unknown;
}

export interface CardConfig {
  global: GlobalSettings;
  profiles: ProfileRecord[];
  [key: string]: unknown;
}

export const RETRO_TEMPLATE = "/templates/retro.html";

const LAYOUTS: readonly { templateFile: string; label: string }[] = [
  { templateFile: "/templates/standard.html", label: "Classic business card" },
  { templateFile: "/templates/menu.html", label: "Service / menu" },
  { templateFile: "/templates/event.html", label: "Event / promotion" },
  { templateFile: "/templates/linktree.html", label: "Link hub" },
  { templateFile: RETRO_TEMPLATE, label: "Retro terminal" },
];

export function layoutLabel(templateFile: unknown): string {
  return LAYOUTS.find((layout) => layout.templateFile === templateFile)?.label ?? "Custom layout";
}

export const MEDIA_KINDS = ["logo", "qr", "document"] as const;
export type MediaKind = (typeof MEDIA_KINDS)[number];

export const MEDIA_PATH_FIELDS = {
  logo: "logoPath",
  qr: "qrCodePath",
  document: "textFilePath",
} as const satisfies Record<MediaKind, keyof ProfileRecord>;

export interface MediaItem {
  blob: Blob;
  dataUrl: string;
  width: number;
  height: number;
  originalSize: number;
  name: string;
  mime: string;
  path: string;
  needsUpload: boolean;
  deviceId: string;
}

export type MediaRecord = Record<MediaKind, MediaItem | null>;

export function emptyMediaRecord(): MediaRecord {
  return { logo: null, qr: null, document: null };
}

export function emptyMedia(): MediaRecord[] {
  return Array.from({ length: PROFILE_COUNT }, emptyMediaRecord);
}

export const DEFAULT_LED_COLORS: readonly string[] = ["#EF6473", "#EFAC42", "#44BD83", "#5D8DE5"];

export function retroDefaults(): RetroTexts {
  return {
    SYS_HEADER: "CORVANE-T PRO TERMINAL",
    INIT_TEXT: "INITIALIZING PROFILE...",
    MOUNT_TEXT: "IDENTITY VOLUME MOUNTED",
  };
}

function globalDefaults(): GlobalSettings {
  return {
    nodeModeEnabled: false,
    nodeSsid: "",
    nodePassword: "",
    pendantEnabled: false,
    pendantColor: "#0C52DE",
    pendantBrightness: 255,
  };
}

export function defaultProfile(index: number): ProfileRecord {
  return {
    templateFile: "/templates/standard.html",
    ssidName: ` \u{1F6DC} Profile ${index + 1}`,
    title: index === 0 ? "Your Name" : `Profile ${index + 1}`,
    email: "",
    phone: "",
    bodyText: "A short introduction, offer, or reason to connect.",
    bodyTextFontSize: 15,
    logoPath: "",
    logoLink: "",
    qrCodePath: "",
    qrCodeLink: "",
    showQrCode: true,
    bgColor: "#FFFFFF",
    titleColor: "#171C2B",
    textColor: "#4D586C",
    footerText: "",
    footerBgColor: "#6957E8",
    footerTextColor: "#FFFFFF",
    textFilePath: "",
    profileLedColor: DEFAULT_LED_COLORS[index] ?? DEFAULT_LED_COLORS[0]!,
    blinkLinkEnabled: false,
    blinkLinkText: "\u2728 Tap to blink LED",
    custom: retroDefaults(),
  };
}

// Any value as a profile index: a number limited to 0-3, 0 for not-a-number.
export function profileIndexOf(value: unknown): number {
  const index = Math.trunc(Number(value)) || 0;
  return Math.min(PROFILE_COUNT - 1, Math.max(0, index));
}

export function defaultConfig(): CardConfig {
  return {
    global: globalDefaults(),
    profiles: Array.from({ length: PROFILE_COUNT }, (_, index) => defaultProfile(index)),
  };
}

// Lists and texts are not records: merging one would scatter index keys.
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function asRecord(value: unknown): Record<string, unknown> {
  return isRecord(value) ? value : {};
}

// Spreading keeps each default key in its place and appends the unknown ones
// in the incoming order.
function overlay<T extends object>(defaults: T, value: unknown): T {
  return { ...defaults, ...asRecord(value) };
}

// The message's text size in px, as stored and as the preview draws it.
export function bodyTextSize(value: unknown): number {
  const size = Number(value);
  return size === 0 || Number.isNaN(size) ? 15 : size;
}

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

// Normalisation keeps any colour; whoever draws one falls back where it is not "#rrggbb".
export function checkColor(value: unknown, fallback: string): string {
  return typeof value === "string" && HEX_COLOR.test(value) ? value : fallback;
}

export function normalizeProfile(value: unknown, index: number): ProfileRecord {
  const profile = overlay(defaultProfile(index), value);
  profile.bodyTextFontSize = bodyTextSize(profile.bodyTextFontSize);
  profile.showQrCode = profile.showQrCode !== false;
  profile.custom = overlay(retroDefaults(), asRecord(value).custom);
  return profile;
}

export function normalizeConfig(value: unknown): CardConfig {
  const source = asRecord(value);
  const entries = Array.isArray(source.profiles) ? (source.profiles as unknown[]) : [];
  const normalized: Record<string, unknown> = { ...source };
  normalized.global = overlay(globalDefaults(), source.global);
  normalized.profiles = Array.from({ length: PROFILE_COUNT }, (_, index) =>
    normalizeProfile(entries[index], index),
  );
  return normalized as CardConfig;
}

const MIME_BY_ENDING: readonly [string, string][] = [
  [".png", "image/png"],
  [".webp", "image/webp"],
  [".gif", "image/gif"],
  [".heic", "image/heic"],
  [".heif", "image/heif"],
  [".pdf", "application/pdf"],
  [".txt", "text/plain"],
];

export function mimeForPath(path: string): string {
  const lower = path.toLowerCase();
  return MIME_BY_ENDING.find(([ending]) => lower.endsWith(ending))?.[1] ?? "image/jpeg";
}

// The media type that a Content-Type names, without its parameters and in lower case:
// "Text/Plain; charset=utf-8" is "text/plain".
export function mediaType(contentType: string): string {
  return contentType.split(";", 1)[0]!.trim().toLowerCase();
}

// Both are the platform's forgiving base64 decoding: ASCII white space is skipped, missing
// padding accepted, anything else refused with the platform's error. Where the engine has it,
// Uint8Array.fromBase64 decodes a large file several times faster than atob and spares the
// copy out of its string.
export function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const fromBase64: unknown = Reflect.get(Uint8Array, "fromBase64");
  if (typeof fromBase64 === "function") return Reflect.apply(fromBase64, Uint8Array, [base64]);
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function base64ToBlob(base64: string, mime: string): Blob {
  return new Blob([base64ToBytes(base64)], { type: mime });
}

const DATA_URL_HEAD = /^data:[a-z0-9][\w.+-]*\/[a-z0-9][\w.+-]*;base64,/i;
const BASE64_BODY = /^[A-Za-z0-9+/]*={0,2}$/;

// Base64 of the standard alphabet with full padding and nothing else, white space included.
export function isBase64Text(text: string): boolean {
  return text.length % 4 === 0 && BASE64_BODY.test(text);
}

// For text that base64ToBytes decoded into `byteCount` bytes: whether it was plain base64 as
// isBase64Text tells, told from the lengths alone. Any white space (which the decoder skips) or
// missing padding leaves fewer bytes than the text's length implies.
export function decodedFromPlainBase64(text: string, byteCount: number): boolean {
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return text.length % 4 === 0 && byteCount === (text.length / 4) * 3 - padding;
}

// Data URLs from a file, a device or storage go into the preview's markup as they are: only
// "data:<type>/<subtype>;base64,<base64>" may, so no quote or markup can ride along.
export function isBase64DataUrl(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const head = DATA_URL_HEAD.exec(value);
  return head !== null && isBase64Text(value.slice(head[0].length));
}
