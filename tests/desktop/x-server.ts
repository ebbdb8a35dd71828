import { startXServer } from "./x-server.mjs";

export default async function globalSetup(): Promise<() => void> {
  const { display, stop } = await startXServer();
  process.env.DISPLAY = display;
  return stop;
}
