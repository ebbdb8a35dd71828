// The page's folders form layers: a module imports its own folder and the folders below
// its own, never one above. The views sit above the actions: an action tells the project
// state what changed, and the views, subscribed where the page is bound, follow it.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { expect, test } from "vitest";

const SRC = join(import.meta.dirname, "../src");

// Top to bottom; "." is the page's entry and its bindings, beside the folders.
const LAYERS = [
  ".",
  "editor",
  "preview",
  "hardware-mapper",
  "device",
  "card-file",
  "media",
  "address-policy",
  "project",
  "ui",
  "host",
];

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return entry.name.endsWith(".ts") ? [path] : [];
  });
}

// The folder directly under src/ that holds the path; null for a path outside src/.
function folderOf(path: string): string | null {
  const inside = relative(SRC, path);
  if (inside.startsWith("..")) return null;
  const parts = inside.split(sep);
  return parts.length === 1 ? "." : parts[0]!;
}

function importedPaths(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const specifiers = [...text.matchAll(/^(?:import\s+|(?:import|export)\s[^;"]*?\sfrom\s+)"([^"]+)"/gm)].map(
    (match) => match[1]!,
  );
  return specifiers.filter((specifier) => specifier.startsWith(".")).map((specifier) => resolve(dirname(file), specifier));
}

function backEdges(): string[] {
  return sourceFiles(SRC).flatMap((file) => {
    const from = folderOf(file)!;
    return importedPaths(file).flatMap((path) => {
      const to = folderOf(path);
      if (to === null || to === from) return [];
      return LAYERS.indexOf(to) > LAYERS.indexOf(from) ? [] : [`${relative(SRC, file)} -> ${relative(SRC, path)}`];
    });
  });
}

test("every folder of the page has its layer", () => {
  const folders = new Set(sourceFiles(SRC).map((file) => folderOf(file)!));
  expect([...folders].filter((folder) => !LAYERS.includes(folder))).toEqual([]);
});

test("no import runs back up between the page's folders", () => {
  expect(backEdges()).toEqual([]);
});
