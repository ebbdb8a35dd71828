// The Hardware Mapper in host mode: the production PIN checked by the web view's own digest,
// the map read and saved through the host's HTTP client.

import { expect, test } from "@playwright/test";
import { startSimulator, type DeviceSim } from "../browser/device-sim";
import { CONNECTED, ENTER, PRODUCTION_PIN as PIN, expectText, openPinDialog, saveHardwarePreset } from "./studio-page";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

const WRONG_PIN = String((Number(PIN) + 1) % 10000).padStart(4, "0");

let session: DesktopSession | undefined;
let device: DeviceSim | undefined;

test.afterEach(async () => {
  await session?.close();
  session = undefined;
  await device?.stop();
  device = undefined;
});

const read = (script: string) => session!.run(`return ${script}`);

test("the PIN opens the mapper, and the map is read and saved through the host", async () => {
  device = await startSimulator("192.168.4.1:80", "http://corvane.local");
  session = await DesktopSession.start(freshHome());
  await expectText(session, "#connection-status", CONNECTED, scaled(15_000));
  await openPinDialog(session);

  await session.type("#hardware-pin", `${WRONG_PIN}${ENTER}`);
  await expect.poll(() => read(`document.querySelector("#hardware-pin-error").hidden`)).toBe(false);
  expect(await read(`document.querySelector("#hardware-pin").value`)).toBe("");

  await session.type("#hardware-pin", `${PIN}${ENTER}`);
  await expectText(session, "#hardware-map-status", "CORVANE-3F2A · V2 PCB", scaled(15_000));
  await saveHardwarePreset(session, "v1");
  const saves = (await device.log()).filter((entry) => entry.method === "POST" && entry.path === "/api/v1/hardware");
  expect(saves).toHaveLength(1);
  expect(saves[0]).toMatchObject({
    contentType: "application/x-www-form-urlencoded;charset=UTF-8",
    body: { text: "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3" },
  });
  expect((await device.state()).hardware).toEqual({ pinBtnMain: 9, pinBtnColor: 7, pinBtnAux: 5, pinNeoPixel: 10, pinAuxLed: 3 });
});
