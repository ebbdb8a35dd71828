// The hand-built multipart body against the one the platform's own Request encodes from the same
// form (Node's fetch follows the same encoding rules as the browsers).

import { describe, expect, it } from "vitest";
import { encodeMultipart, formBoundary } from "../src/host/multipart-body";

async function platformEncoding(form: FormData): Promise<{ bytes: Uint8Array; boundary: string }> {
  const request = new Request("http://192.168.4.1/api/v1/stage", { method: "POST", body: form });
  const boundary = /boundary=(.+)$/.exec(request.headers.get("content-type") ?? "")?.[1] ?? "";
  return { bytes: new Uint8Array(await request.arrayBuffer()), boundary };
}

const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff);

const forms: [string, () => FormData][] = [
  [
    "a file part with its name and type, then a text part",
    () => {
      const form = new FormData();
      form.append("file", new Blob([png], { type: "image/png" }), "/logo0-0123456789abcdef.png");
      form.append("path", "/logo0-0123456789abcdef.png");
      return form;
    },
  ],
  [
    "a blob without a type or a name",
    () => {
      const form = new FormData();
      form.append("file", new Blob([png]));
      return form;
    },
  ],
  [
    "quotes and line breaks in names, file names and text",
    () => {
      const form = new FormData();
      form.append('na"me\nx\ry', "one\ntwo\rthree\r\nfour");
      form.append("doc", new File(["a\nb"], 'foot"er\r\n.txt', { type: "text/plain" }));
      return form;
    },
  ],
  [
    "text outside ASCII",
    () => {
      const form = new FormData();
      form.append("título", "Café ☕ 名刺");
      return form;
    },
  ],
  ["an empty form", () => new FormData()],
];

describe("multipart body", () => {
  it.each(forms)("encodes %s as the platform does", async (_, makeForm) => {
    const expected = await platformEncoding(makeForm());
    const built = await encodeMultipart(makeForm(), expected.boundary);
    expect(built.contentType).toBe(`multipart/form-data; boundary=${expected.boundary}`);
    expect(new TextDecoder("latin1").decode(built.bytes)).toBe(new TextDecoder("latin1").decode(expected.bytes));
    expect(built.bytes).toEqual(expected.bytes);
  });

  it("lays out a file part and a text part byte for byte", async () => {
    const form = new FormData();
    form.append("file", new Blob(["GIF89a"], { type: "image/gif" }), "/qr1-00ff.gif");
    form.append("note", "ok");
    const built = await encodeMultipart(form, "B");
    expect(new TextDecoder().decode(built.bytes)).toBe(
      "--B\r\n" +
        'Content-Disposition: form-data; name="file"; filename="/qr1-00ff.gif"\r\n' +
        "Content-Type: image/gif\r\n\r\n" +
        "GIF89a\r\n" +
        "--B\r\n" +
        'Content-Disposition: form-data; name="note"\r\n\r\n' +
        "ok\r\n" +
        "--B--\r\n",
    );
  });

  it("draws a fresh boundary in the engine's form", () => {
    const first = formBoundary();
    expect(first).toMatch(/^----WebKitFormBoundary[A-Za-z0-9]{16}$/);
    expect(formBoundary()).not.toBe(first);
  });
});
