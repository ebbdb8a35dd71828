// Texts and link targets of the page that come from the build-time settings,
// and the platform named in the sidebar footer.

import settings from "../../config/settings.json";

const deviceHost = settings.deviceHost;
const profileSite = settings.makerProfileSite;

const MAKER_SITES: Record<string, string> = { profile: profileSite, developer: settings.makerWebSite };

export function platformName(platform: string, userAgent: string): string {
  const source = `${platform} ${userAgent}`;
  if (/win/i.test(source)) return "Windows";
  if (/mac|iphone|ipad/i.test(source)) return "macOS";
  return "Linux";
}

function fillDeviceHost(): void {
  for (const element of document.querySelectorAll("[data-device-host]")) element.textContent = deviceHost;
  const address = document.querySelector<HTMLInputElement>("#device-address");
  if (address) address.value = `http://${deviceHost}`;
  const openHost = document.getElementById("open-hostname");
  const hint = `Open ${deviceHost} in your browser`;
  openHost?.setAttribute("aria-label", hint);
  openHost?.setAttribute("title", hint);
}

function fillMakerLinks(): void {
  for (const link of document.querySelectorAll<HTMLAnchorElement>("a[data-maker-site]")) {
    const host = MAKER_SITES[link.dataset.makerSite ?? ""] ?? profileSite;
    link.href = `https://${host}${link.dataset.makerPath ?? "/"}`;
  }
  for (const credit of document.querySelectorAll("[data-author-credit]")) {
    credit.textContent = `Created by ${settings.authorName}`;
  }
}

export function fillPageSettings(): void {
  fillDeviceHost();
  fillMakerLinks();
  const platform = document.getElementById("platform-name");
  if (platform) platform.textContent = platformName(navigator.platform, navigator.userAgent);
}
