#!/usr/bin/env node
// Draws the brand images and application icons from plain shapes.
//
//   node tools/brand/generate.mjs          (from anywhere; needs ImageMagick's `convert` on PATH)
//   node tools/brand/generate.mjs connection icons     (only some: brand, connection, icons)
//   CONVERT=/usr/bin/convert node tools/brand/generate.mjs
//
// Writes frontend/public/brand/* and icons/*. Run by hand and commit the results; the build never runs it.
// Every shape is MVG drawn 4x oversized and scaled down (anti-aliasing without fonts or SVG renderers), and
// PNGs are written without time chunks, so a rerun with the same ImageMagick gives the same bytes.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const BRAND = join(ROOT, "frontend", "public", "brand");
const ICONS = join(ROOT, "icons");
const CONVERT = process.env.CONVERT || "convert";
const SS = 4; // oversampling factor
const PNG_DEFS = ["-define", "png:exclude-chunks=date,time", "-strip"];

const ACCENT = "#6957e8";
const DEEP = "#3d2fa8";
const LILAC = "#ece8ff";
const LILAC_DARK = "#d6cefc";

const tmp = mkdtempSync(join(tmpdir(), "corvane-brand-"));
let seq = 0;

function im(args, opts = {}) {
  return execFileSync(CONVERT, args, { maxBuffer: 64 << 20, ...opts });
}

const f = (n) => (Math.round(n * 100) / 100).toString();
const pt = (x, y) => `${f(x)},${f(y)}`;

// Renders MVG written in output-pixel units onto a w x h canvas; returns a PNG path.
function render(w, h, mvg, background = "white") {
  const draw = `viewbox 0 0 ${w * SS} ${h * SS}\nscale ${SS},${SS}\n${mvg}\n`;
  const out = join(tmp, `r${seq++}.png`);
  im(["-size", `${w * SS}x${h * SS}`, `xc:${background}`, "-draw", draw,
      "-filter", "Box", "-resize", `${w}x${h}!`, ...PNG_DEFS, `PNG32:${out}`]);
  return out;
}

// This ImageMagick closes some open stroked paths at random, so open curves go out as sampled polylines.
function cubic(x0, y0, x1, y1, x2, y2, x3, y3, n = 24) {
  const pts = [];
  for (let i = 0; i <= n; i++) {
    const t = i / n;
    const u = 1 - t;
    pts.push(pt(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3));
  }
  return `polyline ${pts.join(" ")}`;
}

function quad(x0, y0, x1, y1, x2, y2) {
  return cubic(x0, y0, x0 + (2 / 3) * (x1 - x0), y0 + (2 / 3) * (y1 - y0),
               x2 + (2 / 3) * (x1 - x2), y2 + (2 / 3) * (y1 - y2), x2, y2);
}

// Elliptical arc from angle a0 to a1 (radians, y down).
function arc(cx, cy, rx, ry, a0, a1, n = 48) {
  const pts = [];
  for (let i = 0; i <= n; i++) {
    const a = a0 + ((a1 - a0) * i) / n;
    pts.push(pt(cx + rx * Math.cos(a), cy + ry * Math.sin(a)));
  }
  return `polyline ${pts.join(" ")}`;
}

// A gear outline with trapezoid teeth, as a polygon.
function gear(cx, cy, rOut, rRoot, teeth, angleDeg) {
  const pts = [];
  const pitch = 360 / teeth;
  const rad = (d) => (d * Math.PI) / 180;
  const at = (r, d) => pt(cx + r * Math.cos(rad(d)), cy + r * Math.sin(rad(d)));
  for (let k = 0; k < teeth; k++) {
    const a = angleDeg + k * pitch;
    pts.push(at(rRoot, a - pitch * 0.27), at(rOut, a - pitch * 0.16), at(rOut, a + pitch * 0.16),
             at(rRoot, a + pitch * 0.27));
    for (let s = 1; s < 4; s++) pts.push(at(rRoot, a + pitch * (0.27 + (0.46 * s) / 4)));
  }
  return `polygon ${pts.join(" ")}`;
}

// ---------------------------------------------------------------- brand mark

function brandFrame(angle, cursorOn) {
  const win = { x0: 48, y0: 70, x1: 350, y1: 312, r: 34 };
  return `
translate -10,-22
fill '${ACCENT}' stroke '${ACCENT}' stroke-width 6 stroke-linejoin round
${gear(318, 322, 132, 106, 8, angle)}
fill white stroke none
circle 318,322 ${pt(318 + 40, 322)}
fill none stroke white stroke-width 28
roundrectangle ${pt(win.x0, win.y0)} ${pt(win.x1, win.y1)} ${win.r},${win.r}
fill '${LILAC}' stroke '${ACCENT}' stroke-width 12
roundrectangle ${pt(win.x0, win.y0)} ${pt(win.x1, win.y1)} ${win.r},${win.r}
stroke '${ACCENT}' stroke-width 8
line ${pt(win.x0 + 6, 128)} ${pt(win.x1 - 6, 128)}
fill '${ACCENT}' stroke none
circle 92,99 102,99
fill '${LILAC_DARK}' stroke '${ACCENT}' stroke-width 5
circle 128,99 137,99
circle 164,99 173,99
fill none stroke '${DEEP}' stroke-width 20 stroke-linecap round stroke-linejoin round
polyline 96,172 142,208 96,244
${cursorOn ? "line 168,244 238,244" : ""}
`;
}

function brandMark() {
  // One tooth pitch a loop, so the last frame meets the first; long holds at rest, short steps mid-turn.
  const delays = [66, ...Array(9).fill(10), ...Array(10).fill(6), ...Array(9).fill(10), 33];
  const frames = delays.map((_, i) => {
    const angle = i === 0 ? 0 : (45 * Math.min(i, 29)) / 29;
    const cursorOn = i < 10 || (i >= 20 && i < 29);
    // Drawn on a 478 x 480 plan, stored at three times the 40 px the title bar shows: every decoded
    // frame stays in the web process while the mark animates, so a larger picture costs memory for
    // nothing.
    return render(120, 120, `scale 0.25,0.25\n${brandFrame(angle, cursorOn)}`);
  });
  writeGif(join(BRAND, "tandora-corvane.gif"), frames, delays, 48);
}

// ------------------------------------------------------------ connection emblem

const HEAD_PIVOT = [122, 172];
const HORN_TIP = [163, 58];

function unicorn(nodDeg) {
  return `
push graphic-context
translate ${pt(...HEAD_PIVOT)}
rotate ${f(nodDeg)}
translate ${pt(-HEAD_PIVOT[0], -HEAD_PIVOT[1])}
fill white stroke black stroke-width 5 stroke-linecap round stroke-linejoin round
path 'M 138 99 L ${HORN_TIP[0]} ${HORN_TIP[1]} L 149 106 Z'
fill none stroke-width 3
line 142,94 149,99
line 147,85 155,91
line 152,76 159,80
fill white stroke-width 5
path 'M 96 190 C 92 150 98 118 116 100 L 118 80 L 132 96 C 146 98 158 110 170 126 C 178 136 174 148 162 148 C 152 148 144 146 136 143 C 136 156 142 170 150 190 Z'
fill none
${cubic(116, 100, 102, 106, 96, 118, 94, 130)}
${cubic(108, 118, 98, 126, 96, 138, 95, 150)}
${cubic(124, 92, 120, 86, 112, 86, 108, 92)}
fill black stroke none
circle 141,118 ${pt(145.5, 118)}
fill none stroke black stroke-width 4
${cubic(160, 140, 163, 141, 166, 139, 166, 136, 8)}
pop graphic-context
`;
}

function planet() {
  // Back half of the ring, the globe over it, then the front half over the globe; all tilted together.
  return `
push graphic-context
translate 131,196
rotate -14
fill none stroke black stroke-width 5 stroke-linecap round stroke-linejoin round
${arc(0, 0, 84, 17, Math.PI, 2 * Math.PI, 64)}
fill white
circle 0,0 42,0
fill none stroke-width 3
${quad(-38, -13, 0, -3, 38, -13)}
${quad(-37, 17, 0, 27, 37, 17)}
stroke-width 5
${arc(0, 0, 84, 17, 0, Math.PI, 64)}
pop graphic-context
`;
}

// Wi-Fi arcs facing along the horn from its (possibly nodded) tip; phase in [0,1) ripples them outward.
function waves(nodDeg, phase) {
  const rad = (d) => (d * Math.PI) / 180;
  const [px, py] = HEAD_PIVOT;
  const [hx, hy] = HORN_TIP;
  const c = Math.cos(rad(nodDeg));
  const s = Math.sin(rad(nodDeg));
  const tx = px + (hx - px) * c - (hy - py) * s;
  const ty = py + (hx - px) * s + (hy - py) * c;
  const dir = Math.atan2(HORN_TIP[1] - 99, HORN_TIP[0] - 143) + rad(nodDeg);
  let out = "fill none stroke-linecap round stroke-linejoin round\n";
  for (let k = 0; k < 3; k++) {
    const t = (phase + k / 3) % 1;
    const r = 10 + t * 34;
    const grey = Math.round(255 * Math.min(1, Math.max(0, (t - 0.55) / 0.45)));
    const colour = `rgb(${grey},${grey},${grey})`;
    const half = rad(38);
    out += `stroke '${colour}' stroke-width ${f(5 - t * 1.5)}\n`;
    out += `${arc(tx, ty, r, r, dir - half, dir + half, 24)}\n`;
  }
  return out;
}

// Shrunk a little about the middle: the emblem shows only the central three quarters.
const EMBLEM_FIT = "translate 131,130\nscale 0.88,0.88\ntranslate -131,-126\n";

function connection() {
  // Same drawing on white in both, so swapping the still for the animation shows no seam.
  const still = render(262, 260, `${EMBLEM_FIT}${unicorn(0)}\n${planet()}`);
  im([still, ...PNG_DEFS, `PNG32:${join(BRAND, "connection-unicorn-static.png")}`]);

  const n = 18;
  const frames = [];
  for (let i = 0; i < n; i++) {
    const nod = 5 * Math.sin((2 * Math.PI * i) / n);
    frames.push(render(262, 260, `${EMBLEM_FIT}${waves(nod, i / n)}\n${unicorn(nod)}\n${planet()}`));
  }
  writeGif(join(BRAND, "connection-unicorn.gif"), frames, Array(n).fill(10), 32);
}

// One shared palette for all frames keeps frame-to-frame optimisation clean and the file small.
function writeGif(out, frames, delays, colours) {
  const palette = join(tmp, `p${seq++}.png`);
  im([...frames, "-append", "+dither", "-colors", String(colours), "-unique-colors", ...PNG_DEFS, palette]);
  const args = [];
  frames.forEach((file, i) => args.push("-delay", String(delays[i]), file));
  im([...args, "+dither", "-remap", palette, "-loop", "0", "-layers", "OptimizePlus", out]);
}

// ------------------------------------------------------------------ app icons

function iconMvg() {
  return `
fill '${ACCENT}' stroke none
roundrectangle 8,8 248,248 56,56
fill '${LILAC_DARK}' stroke '${LILAC_DARK}' stroke-width 4 stroke-linejoin round
${gear(158, 160, 74, 58, 8, 10)}
fill '${ACCENT}' stroke none
circle 158,160 180,160
fill white stroke '${ACCENT}' stroke-width 10
roundrectangle 40,50 176,156 20,20
fill none stroke '${ACCENT}' stroke-width 6
line 46,80 170,80
fill '${ACCENT}' stroke none
circle 62,66 68,66
circle 82,66 88,66
fill none stroke '${DEEP}' stroke-width 13 stroke-linecap round stroke-linejoin round
polyline 64,100 88,118 64,136
line 104,136 140,136
`;
}

function icons() {
  const master = join(tmp, "icon-1024.png");
  const big = render(1024, 1024, `scale 4,4\n${iconMvg()}`, "none");
  im([big, ...PNG_DEFS, `PNG32:${master}`]);

  const sized = (n) => {
    const out = join(tmp, `icon-${n}.png`);
    im([master, "-filter", "Lanczos", "-resize", `${n}x${n}`, ...PNG_DEFS, `PNG32:${out}`]);
    return out;
  };
  const rgba = (file) => im([file, "-depth", "8", "rgba:-"]);

  im([sized(512), ...PNG_DEFS, `PNG32:${join(ICONS, "icon.png")}`]);
  const bySize = {};
  for (const n of [16, 24, 32, 48, 64, 256]) {
    bySize[n] = sized(n);
    const dir = join(ICONS, "hicolor", `${n}x${n}`, "apps");
    mkdirSync(dir, { recursive: true });
    im([bySize[n], ...PNG_DEFS, `PNG32:${join(dir, "corvane-studio.png")}`]);
  }

  writeIco(join(ICONS, "icon.ico"), [32, 16, 24, 48, 64, 256].map((n) => [n, rgba(bySize[n])]));

  // The shell takes raw opaque pixels, so the rounded corners sit on white rather than on nothing.
  const win = im([bySize[32], "-background", "white", "-alpha", "remove", "-alpha", "off",
                  "-alpha", "opaque", "-depth", "8", "rgba:-"]);
  if (win.length !== 32 * 32 * 4) throw new Error(`window icon has ${win.length} bytes`);
  for (let i = 3; i < win.length; i += 4) if (win[i] !== 255) throw new Error("window icon not opaque");
  writeFileSync(join(ICONS, "window-icon-32.rgba"), win);
}

// ICO of 32-bit BMP entries (BGRA, bottom-up, with the 1-bit AND mask), in the given order.
function writeIco(out, images) {
  const blobs = images.map(([n, px]) => {
    const maskRow = Math.ceil(n / 32) * 4;
    const header = Buffer.alloc(40);
    header.writeUInt32LE(40, 0);
    header.writeInt32LE(n, 4);
    header.writeInt32LE(n * 2, 8);
    header.writeUInt16LE(1, 12);
    header.writeUInt16LE(32, 14);
    header.writeUInt32LE(n * n * 4 + maskRow * n, 20);
    const xor = Buffer.alloc(n * n * 4);
    const mask = Buffer.alloc(maskRow * n);
    for (let y = 0; y < n; y++) {
      const row = n - 1 - y;
      for (let x = 0; x < n; x++) {
        const s = (y * n + x) * 4;
        const d = (row * n + x) * 4;
        xor[d] = px[s + 2];
        xor[d + 1] = px[s + 1];
        xor[d + 2] = px[s];
        xor[d + 3] = px[s + 3];
        if (px[s + 3] === 0) mask[row * maskRow + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
    return [n, Buffer.concat([header, xor, mask])];
  });
  const dir = Buffer.alloc(6 + 16 * blobs.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(blobs.length, 4);
  let offset = dir.length;
  blobs.forEach(([n, blob], i) => {
    const e = 6 + 16 * i;
    dir.writeUInt8(n >= 256 ? 0 : n, e);
    dir.writeUInt8(n >= 256 ? 0 : n, e + 1);
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(blob.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += blob.length;
  });
  writeFileSync(out, Buffer.concat([dir, ...blobs.map(([, b]) => b)]));
}

try {
  mkdirSync(BRAND, { recursive: true });
  mkdirSync(ICONS, { recursive: true });
  const only = new Set(process.argv.slice(2));
  const want = (name) => only.size === 0 || only.has(name);
  if (want("brand")) brandMark();
  if (want("connection")) connection();
  if (want("icons")) icons();
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
