// The CVN document: a whole card project, its configuration and the bytes of every media file it
// names, in one JSON object written with two-space indentation.

import { state } from "../project/app-state";
import { MEDIA_KINDS, STUDIO_VERSION, type CardConfig } from "../project/project-model";

export const CARD_TYPE = "Corvane-T Clone";
export const CARD_STEM = "corvane-card";
export const CARD_EXTENSION = ".cvn";

// Device path → the file's bytes in base64, without a data-URL prefix.
export type CardFiles = Record<string, string>;

// Keys in the order they are written.
export interface CardDocument {
  type: typeof CARD_TYPE;
  schemaVersion: 1;
  deviceFamily: "Corvane-T Pro";
  createdAt: string;
  generator: { name: "Corvane Studio"; version: string };
  config: CardConfig;
  files: CardFiles;
}

// Every media item the project holds, profile by profile, in the order of the media kinds.
function projectFiles(): CardFiles {
  const files: CardFiles = {};
  for (const record of state.media) {
    for (const kind of MEDIA_KINDS) {
      const item = record[kind];
      if (item) files[item.path] = item.dataUrl.slice(item.dataUrl.indexOf(",") + 1);
    }
  }
  return files;
}

// The configuration goes out as held: a path whose file the project lacks is written without it.
export function buildCardDocument(config: CardConfig = state.config, files: CardFiles = projectFiles()): CardDocument {
  return {
    type: CARD_TYPE,
    schemaVersion: 1,
    deviceFamily: "Corvane-T Pro",
    createdAt: new Date().toISOString(),
    generator: { name: "Corvane Studio", version: STUDIO_VERSION },
    config,
    files,
  };
}

// Characters outside ASCII are written as themselves; the text goes out as UTF-8 without a BOM.
export function cardDocumentText(document: CardDocument): string {
  return JSON.stringify(document, null, 2);
}

// "<stem>-<YYYY-MM-DD>.cvn", the date in UTC.
export function cardFileName(stem: string, now: Date = new Date()): string {
  return `${stem}-${now.toISOString().slice(0, 10)}${CARD_EXTENSION}`;
}
