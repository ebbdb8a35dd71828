// CVN texts for tests and benchmarks, written as Studio writes them, and the content-hash path
// the page gives a file in a secure context (SHA-256).
import { createHash } from "node:crypto";

/**
 * @param {Record<string, unknown>[]} profiles
 * @param {Record<string, Buffer>} files device path → bytes
 * @param {Record<string, unknown>} [extra] further top-level keys, or replacements
 */
export function cvnText(profiles, files, extra = {}) {
  const stored = Object.fromEntries(Object.entries(files).map(([path, bytes]) => [path, bytes.toString("base64")]));
  return JSON.stringify(
    {
      type: "Corvane-T Clone",
      schemaVersion: 1,
      deviceFamily: "Corvane-T Pro",
      createdAt: "2026-12-14T09:00:00.000Z",
      generator: { name: "Corvane Studio", version: "1.2.2" },
      config: { profiles },
      files: stored,
      ...extra,
    },
    null,
    2,
  );
}

/**
 * @param {Uint8Array} bytes
 * @param {string} kind logo, qr or document
 * @param {number} profile
 * @param {string} extension
 */
export function hashPath(bytes, kind, profile, extension) {
  const digest = createHash("sha256").update(bytes).digest("hex").slice(0, 16);
  return `/${kind}${profile}-${digest}.${extension}`;
}
