// How every browser test and benchmark starts Debian's Chromium: quiet, and with every host name
// but the device's failing to resolve, so nothing reaches beyond the namespace it runs in.
export const CHROMIUM_PATH = "/usr/bin/chromium";

// Every host name but the ones mapped fails to resolve; IP literals are looked up here too, so a
// literal can be mapped to another address as well.
/** @param {Record<string, string>} map host name or IPv4 literal -> the address it reaches */
export function hostResolverRules(map) {
  const addresses = [...new Set(Object.values(map))];
  return [
    ...Object.entries(map).map(([from, to]) => `MAP ${from} ${to}`),
    "MAP * ~NOTFOUND",
    ...["127.0.0.1", "localhost", ...addresses].map((address) => `EXCLUDE ${address}`),
  ].join(" , ");
}

export const CHROMIUM_QUIET_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const CHROMIUM_ARGS = [
  ...CHROMIUM_QUIET_ARGS,
  `--host-resolver-rules=${hostResolverRules({ "corvane.local": "192.168.4.1" })}`,
];
