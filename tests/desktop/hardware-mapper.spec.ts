// The Hardware Mapper in host mode: the production PIN checked by the web view's own digest,
// the map read and saved through the host's HTTP client.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { startSimulator, type DeviceSim } from "../browser/device-sim";
import { REPO } from "./paths.mjs";
import { DesktopSession, freshHome } from "./webdriver.mjs";

const PIN = (JSON.parse(readFileSync(join(REPO, "config", "settings.json"), "utf8")) as { productionPin: string })
  .productionPin;
const WRONG_PIN = String((Number(PIN) + 1) % 10000).padStart(4, "0");
const ENTER = "\uE007";

let session: DesktopSession | undefined;
let device: DeviceSim | undefined;

test.afterEach(async () => {
  await session?.close();
  session = undefined;
  await device?.stop();
  device = undefined;
});

const read = (script: string) => session!.run(`return ${script}`);

async function click(selector: string): Promise<void> {
  const element = await session!.element(selector);
  await session!.command("POST", `/element/${element}/click`, {});
}

async function typeInto(selector: string, text: string): Promise<void> {
  const element = await session!.element(selector);
  await session!.command("POST", `/element/${element}/value`, { text });
}

test("the PIN opens the mapper, and the map is read and saved through the host", async () => {
  device = await startSimulator("192.168.4.1:80", "http://corvane.local");
  session = await DesktopSession.start(freshHome());
  await expect.poll(() => read(`document.querySelector("#connection-status").textContent`), { timeout: 15_000 }).toBe(
    "Connected · setup mode",
  );
  await click('.tab[data-tab="device"]');
  await click("#open-production-tools");

  await typeInto("#hardware-pin", `${WRONG_PIN}${ENTER}`);
  await expect.poll(() => read(`document.querySelector("#hardware-pin-error").hidden`)).toBe(false);
  expect(await read(`document.querySelector("#hardware-pin").value`)).toBe("");

  await typeInto("#hardware-pin", `${PIN}${ENTER}`);
  await expect.poll(() => read(`document.querySelector("#hardware-map-status").textContent`), { timeout: 15_000 }).toBe(
    "CORVANE-3F2A · V2 PCB",
  );
  await click('[data-hardware-preset="v1"]');
  await click("#save-hardware-map");
  await click("#confirm-hardware-save");
  await expect.poll(() => read(`document.querySelector("#connection-status").textContent`), { timeout: 15_000 }).toBe(
    "Hardware map saved · Corvane rebooting…",
  );
  const saves = (await device.log()).filter((entry) => entry.method === "POST" && entry.path === "/api/v1/hardware");
  expect(saves).toHaveLength(1);
  expect(saves[0]).toMatchObject({
    contentType: "application/x-www-form-urlencoded;charset=UTF-8",
    body: { text: "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3" },
  });
  expect((await device.state()).hardware).toEqual({ pinBtnMain: 9, pinBtnColor: 7, pinBtnAux: 5, pinNeoPixel: 10, pinAuxLed: 3 });
});
