// Which way the engine decodes a still image most cheaply at the size it is first drawn.
//
// WebKit decodes an image element off the page's thread and scales a bitmap of it from those
// pixels, whereas a bitmap made from the file with a resize blocks its page for seconds on a large
// photo. Chromium is the other way round: a bitmap of an element is decoded again on the page's
// thread, a bitmap of the file is decoded once off it. This choice can go once WebKit makes a
// resized bitmap of a file as cheaply as Chromium does (the media benchmark shows it).
export function decodesThroughElement(userAgent: string): boolean {
  return /AppleWebKit\//.test(userAgent) && !/Chrom(e|ium)\//.test(userAgent);
}
