// Loads the real page's body into the test document and resets the state.

import pageHtml from "../index.html?raw";
import { createInitialState, state } from "../src/project/app-state";
import { createMapperState, mapperState } from "../src/hardware-mapper/mapper-state";

// The preview frame is left out: happy-dom does not load frames.
const body = (/<body>([\s\S]*)<\/body>/.exec(pageHtml)?.[1] ?? "").replace(/<iframe[^>]*><\/iframe>/, "");

export function loadPage(): void {
  document.body.innerHTML = body;
  Object.assign(state, createInitialState());
  Object.assign(mapperState, createMapperState());
}
