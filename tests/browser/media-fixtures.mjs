// Media files for the Images tab tests and the media benchmark, made with ImageMagick into a
// folder of the run (the browser tests' global set-up names one and removes it afterwards); each
// is made once, when it is first asked for.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const FIXTURE_FOLDER = process.env.CORVANE_MEDIA_FIXTURES ?? join(tmpdir(), `corvane-media-${process.pid}`);

function made(name, make) {
  const path = join(FIXTURE_FOLDER, name);
  if (!existsSync(path)) {
    mkdirSync(FIXTURE_FOLDER, { recursive: true });
    // Written under a name of this process first, so parallel workers never read half a file.
    const partial = `${path}.${process.pid}${name.slice(name.lastIndexOf("."))}`;
    make(partial);
    renameSync(partial, path);
  }
  return path;
}

const convert = (...args) => execFileSync("convert", args);

// Smooth random shapes: a photo's detail, so a 900 px JPEG is larger than the 60 KB budget.
export function photo(width, height, name = `photo-${width}x${height}.jpg`) {
  return made(name, (path) =>
    convert("-size", `${width / 40}x${height / 40}`, "xc:", "-seed", "9", "+noise", "Random",
      "-resize", `${width}x${height}!`, "-quality", "90", path));
}

export function checkerboard(name, side) {
  return made(name, (path) => convert("-size", `${side}x${side}`, "pattern:checkerboard", "-quality", "92", path));
}

// A red disc on a transparent ground.
export function transparentPng() {
  return made("disc.png", (path) =>
    convert("-size", "200x200", "xc:none", "-fill", "red", "-draw", "circle 100,100 100,40", path));
}

export function webp() {
  return made("art.webp", (path) => convert("-size", "500x400", "gradient:orange-purple", path));
}

export function heic() {
  return made("phone.heic", (path) => convert("-size", "64x64", "xc:green", path));
}

// EXIF orientation 6 (rotate 90° clockwise to show): stored 300 × 200, left half red, right half
// blue; shown upright it is 200 × 300, red on top.
export function rotatedJpeg() {
  return made("rotated.jpg", (path) => {
    const plain = `${path}.plain.jpg`;
    convert("-size", "300x200", "xc:red", "-fill", "blue", "-draw", "rectangle 150,0 299,199", "-quality", "95", plain);
    const jpeg = readFileSync(plain);
    const exif = Buffer.from([
      0xff, 0xe1, 0x00, 0x22, ...Buffer.from("Exif\0\0"),
      ...Buffer.from("MM\0\x2a\0\0\0\x08"), 0x00, 0x01,
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,
    ]);
    writeFileSync(path, Buffer.concat([jpeg.subarray(0, 2), exif, jpeg.subarray(2)]));
  });
}

// A two-frame GIF grown to exactly `size` bytes by a comment extension before its trailer.
export function gifOfSize(size, name = `anim-${size}.gif`) {
  return made(name, (path) => {
    const small = `${path}.small.gif`;
    convert("-size", "60x40", "xc:red", "(", "-size", "60x40", "xc:blue", ")", "-delay", "20", "-loop", "0", small);
    const gif = readFileSync(small);
    let room = size - gif.length - 3; // the extension's introducer, label and terminator
    const blocks = [];
    while (room > 0) {
      let length = Math.min(255, room - 1);
      if (room - (length + 1) === 1) length -= 1;
      blocks.push(Buffer.concat([Buffer.from([length]), Buffer.alloc(length, 0x43)]));
      room -= length + 1;
    }
    const comment = Buffer.concat([Buffer.from([0x21, 0xfe]), ...blocks, Buffer.from([0x00])]);
    writeFileSync(path, Buffer.concat([gif.subarray(0, -1), comment, gif.subarray(-1)]));
  });
}

export function bytesFile(name, size, fill = 0x41) {
  return made(name, (path) => writeFileSync(path, Buffer.alloc(size, fill)));
}

export function undecodable() {
  return made("broken.png", (path) => writeFileSync(path, Buffer.from("this is not a picture at all")));
}
