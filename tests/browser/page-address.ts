// Each run has a network namespace of its own, so a fixed loopback port is free.
export const PAGE_HOST = "127.0.0.1";
export const PAGE_PORT = 4180;
export const PAGE_URL = `http://${PAGE_HOST}:${PAGE_PORT}/`;
