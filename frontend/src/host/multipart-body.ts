// A form encoded as multipart/form-data by hand, byte for byte as a browser sends it. The host's
// web view cannot read a form holding a blob back out of a Request ("Unable to read form data
// blob"), so the host HTTP exchange builds the body itself.

interface MultipartBody {
  bytes: Uint8Array<ArrayBuffer>;
  contentType: string;
}

const BOUNDARY_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The engine's own form: a fixed prefix and 16 random letters and digits.
export function formBoundary(): string {
  const random = crypto.getRandomValues(new Uint8Array(16));
  let tail = "";
  for (const value of random) tail += BOUNDARY_ALPHABET[value % BOUNDARY_ALPHABET.length];
  return `----WebKitFormBoundary${tail}`;
}

// Every lone CR, lone LF and CRLF becomes CRLF, as in names and text values of a submitted form.
const normalizeNewlines = (text: string): string => text.replace(/\r\n|\r|\n/g, "\r\n");
// Names and file names sit inside quotes in the part header.
const escapeQuoted = (text: string): string =>
  text.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");

function partHeader(boundary: string, name: string, value: FormDataEntryValue): string {
  const disposition = `Content-Disposition: form-data; name="${escapeQuoted(normalizeNewlines(name))}"`;
  if (typeof value === "string") return `--${boundary}\r\n${disposition}\r\n\r\n`;
  const type = value.type !== "" ? value.type : "application/octet-stream";
  return `--${boundary}\r\n${disposition}; filename="${escapeQuoted(value.name)}"\r\nContent-Type: ${type}\r\n\r\n`;
}

async function valueBytes(value: FormDataEntryValue, encoder: TextEncoder): Promise<Uint8Array> {
  return typeof value === "string"
    ? encoder.encode(normalizeNewlines(value))
    : new Uint8Array(await value.arrayBuffer());
}

export async function encodeMultipart(form: FormData, boundary = formBoundary()): Promise<MultipartBody> {
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form) {
    pieces.push(encoder.encode(partHeader(boundary, name, value)), await valueBytes(value, encoder), encoder.encode("\r\n"));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(pieces.reduce((size, piece) => size + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return { bytes, contentType: `multipart/form-data; boundary=${boundary}` };
}
