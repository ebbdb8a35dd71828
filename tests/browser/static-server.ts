// Serves the built page from a directory on loopback, with the MIME types a
// browser needs to run a module script and apply the stylesheet.

import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, sep } from "node:path";

const MIME_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".gif": "image/gif",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
};

function resolvePath(root: string, url: string | undefined): string | null {
  const pathname = decodeURIComponent(new URL(url ?? "/", "http://localhost").pathname);
  const relative = normalize(pathname === "/" ? "/index.html" : pathname);
  const path = join(root, relative);
  return path.startsWith(root + sep) ? path : null;
}

export function startStaticServer(root: string, host: string, port: number): Promise<Server> {
  const server = createServer(async (request, response) => {
    const path = resolvePath(root, request.url);
    const found = path ? await stat(path).catch(() => null) : null;
    if (!path || !found?.isFile()) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("Not found");
      return;
    }
    response.writeHead(200, {
      "Content-Type": MIME_TYPES[extname(path)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    createReadStream(path).pipe(response);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => resolve(server));
  });
}
