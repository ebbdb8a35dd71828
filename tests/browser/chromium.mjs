// How every browser test and benchmark starts Debian's Chromium: quiet, and with every host name
// but the device's failing to resolve, so nothing reaches beyond the namespace it runs in.
export const CHROMIUM_PATH = "/usr/bin/chromium";

const HOST_RULES =
  "MAP corvane.local 192.168.4.1 , MAP * ~NOTFOUND , EXCLUDE 127.0.0.1 , EXCLUDE localhost , EXCLUDE 192.168.4.1";

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  `--host-resolver-rules=${HOST_RULES}`,
];
