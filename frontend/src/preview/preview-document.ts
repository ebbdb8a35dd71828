// The live preview's card: one self-contained HTML document per render, built
// from a profile record and its media items. Nothing in it is fetched; images
// travel as data URLs. Values from imports or devices can be of any type, so
// every text is escaped and every colour checked before it is used.

import {
  bodyTextSize,
  checkColor,
  isBase64DataUrl,
  retroDefaults,
  type MediaItem,
  type MediaRecord,
  type ProfileRecord,
} from "../project/project-model";

const ESCAPES: Readonly<Record<string, string>> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  "'": "&#39;",
  '"': "&quot;",
};

export function escapeHtml(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  return text.replace(/[&<>'"]/g, (character) => ESCAPES[character]!);
}

interface Palette {
  background: string;
  headline: string;
  body: string;
  footer: string;
  footerText: string;
}

function palette(profile: ProfileRecord): Palette {
  return {
    background: checkColor(profile.bgColor, "#ffffff"),
    headline: checkColor(profile.titleColor, "#171c2b"),
    body: checkColor(profile.textColor, "#4d586c"),
    footer: checkColor(profile.footerBgColor, "#6957e8"),
    footerText: checkColor(profile.footerTextColor, "#ffffff"),
  };
}

function stylesheet(colors: Palette, textSize: number): string {
  const { background, headline, body, footer, footerText } = colors;
  const hairline = `color-mix(in srgb,${body} 28%,transparent)`;
  return [
    "*{box-sizing:border-box}",
    `html,body{margin:0;min-height:100%;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif;background:${background};color:${body}}`,
    `body{padding:42px 24px 34px;font-size:${textSize}px;line-height:1.45}`,
    `h1{margin:11px 0 8px;color:${headline};font-size:2em;line-height:1.05;letter-spacing:-.04em}`,
    "p{margin:8px 0}",
    ".logo{display:block;width:92px;height:92px;margin:0 auto 15px;object-fit:contain;border-radius:23px}",
    `.logo.placeholder{display:grid;place-items:center;color:${footerText};background:linear-gradient(135deg,${headline},${footer});font-size:36px;font-weight:800}`,
    ".qr{display:block;width:118px;height:118px;margin:22px auto 8px;object-fit:contain;background:white;border:7px solid white;border-radius:8px}",
    ".qr.placeholder{display:grid;place-items:center;color:#1c2433;background:repeating-conic-gradient(#1c2433 0 25%,#fff 0 50%) 50%/16px 16px;font-size:16px;font-weight:900}",
    `.contact{margin:7px auto;padding:9px 13px;max-width:280px;border:1px solid ${hairline};border-radius:12px;text-align:center}`,
    ".classic-wrap,.link-wrap{text-align:center;min-height:560px;display:flex;flex-direction:column;align-items:center}",
    ".body-copy{max-width:310px}",
    ".preview-spacer{flex:1}",
    `.classic-wrap footer{width:calc(100% + 48px);margin:20px -24px -34px;padding:16px;color:${footerText};background:${footer};font-weight:700}`,
    `.document-link{margin:14px 0 0;padding:10px 13px;color:${footerText};border-radius:10px;background:${footer};font-size:.82em;font-weight:750;text-align:center}`,
    `.blink-link{margin-top:15px;color:${headline};font-size:.78em;opacity:.78}`,
    `.link-pill{width:100%;margin:6px 0;padding:13px;border-radius:12px;color:${footerText};background:${footer};font-weight:700}`,
    ".menu-top{display:flex;align-items:center;gap:15px}",
    ".menu-top .logo{width:68px;height:68px;margin:0}",
    ".menu-top h1{margin:4px 0}",
    `.menu-top small,.event-hero small{color:${headline};font-weight:800;letter-spacing:.15em}`,
    `.menu-line{display:flex;justify-content:space-between;margin:9px 0;padding:13px;border-bottom:1px solid ${hairline};font-weight:650}`,
    ".event-wrap{text-align:center}",
    `.event-hero{margin:-42px -24px 20px;padding:54px 24px 25px;background:color-mix(in srgb,${footer} 13%,${background})}`,
    `.event-card{margin:18px 0;padding:16px;border-radius:14px;background:color-mix(in srgb,${footer} 12%,${background})}`,
    ".event-card b{display:block;margin-bottom:5px}",
    ".retro-wrap{font-family:ui-monospace,SFMono-Regular,Menlo,monospace}",
    `.retro-wrap h1{font-family:inherit;letter-spacing:0;font-size:1.45em;border-bottom:2px dashed ${headline};padding-bottom:10px}`,
    `.terminal-bar{margin:-28px -10px 18px;padding:8px;border:1px solid ${body};color:${background};background:${headline};font-size:.7em;font-weight:800}`,
    ".retro-logo .logo{border-radius:0;filter:grayscale(1) contrast(1.4)}",
    `.prompt{color:${headline}}`,
    ".blink{animation:blink 1s steps(1) infinite}",
    "@keyframes blink{50%{opacity:0}}",
  ].join("");
}

// The pieces every layout draws from, escaped once per render.
interface Fragments {
  title: string;
  message: string;
  email: string;
  phone: string;
  footerText: string;
  logo: string;
  qr: string;
  contacts: string;
  documentLink: string;
  profile: ProfileRecord;
}

// The check reads the whole data URL; each item's URL is checked once, not at every keystroke.
const checkedSources = new WeakMap<MediaItem, { dataUrl: string; valid: boolean }>();

// An image goes into the markup as it is, so only a plain base64 data URL does; any other
// (from a device's answer, say) shows as no image.
function imageSource(item: MediaItem | null): string | null {
  if (!item) return null;
  let checked = checkedSources.get(item);
  if (checked?.dataUrl !== item.dataUrl) {
    checked = { dataUrl: item.dataUrl, valid: isBase64DataUrl(item.dataUrl) };
    checkedSources.set(item, checked);
  }
  return checked.valid ? item.dataUrl : null;
}

function logoFragment(media: MediaRecord): string {
  const source = imageSource(media.logo);
  return source ? `<img class="logo" src="${source}" alt="">` : `<div class="logo placeholder">C</div>`;
}

function qrFragment(profile: ProfileRecord, media: MediaRecord): string {
  if (profile.showQrCode !== true) return "";
  const source = imageSource(media.qr);
  return source ? `<img class="qr" src="${source}" alt="">` : `<div class="qr placeholder">QR</div>`;
}

function documentLinkFragment(profile: ProfileRecord, media: MediaRecord, footerText: string): string {
  const hasDocument = Boolean(media.document) || escapeHtml(profile.textFilePath) !== "";
  return hasDocument ? `<div class="document-link">${footerText || "Open document"}</div>` : "";
}

function buildFragments(profile: ProfileRecord, media: MediaRecord): Fragments {
  const email = escapeHtml(profile.email);
  const phone = escapeHtml(profile.phone);
  const footerText = escapeHtml(profile.footerText);
  return {
    title: escapeHtml(profile.title),
    message: escapeHtml(profile.bodyText).replace(/\n/g, "<br>"),
    email,
    phone,
    footerText,
    logo: logoFragment(media),
    qr: qrFragment(profile, media),
    contacts: [email, phone].filter(Boolean).map((text) => `<div class="contact">${text}</div>`).join(""),
    documentLink: documentLinkFragment(profile, media, footerText),
    profile,
  };
}

function classicBody(f: Fragments): string {
  const blink = f.profile.blinkLinkEnabled === true
    ? `<div class="blink-link">${escapeHtml(f.profile.blinkLinkText)}</div>`
    : "";
  const foot = f.footerText ? `<footer>${f.footerText}</footer>` : f.documentLink;
  return `${f.logo}<h1>${f.title}</h1><p class="body-copy">${f.message}</p>${f.contacts}`
    + `<div class="preview-spacer"></div>${f.qr}${blink}${foot}`;
}

function pill(text: string): string {
  return text ? `<div class="link-pill">${text}</div>` : "";
}

function linkHubBody(f: Fragments): string {
  const website = escapeHtml(f.profile.logoLink) ? "Visit my website" : "";
  return `${f.logo}<h1>${f.title}</h1><p>${f.message}</p>`
    + `${pill(f.email)}${pill(f.phone)}${pill(website)}${f.qr}${f.documentLink}`;
}

function menuLine(text: string): string {
  return `<div class="menu-line"><span>${text}</span><b>→</b></div>`;
}

function menuBody(f: Fragments): string {
  const lines = [menuLine("Connect"), menuLine(f.email || "Learn more"), menuLine(f.phone || "Contact")];
  return `<div class="menu-top">${f.logo}<div><small>FEATURED</small><h1>${f.title}</h1></div></div>`
    + `<p>${f.message}</p>${lines.join("")}${f.qr}${f.documentLink}`;
}

function eventBody(f: Fragments): string {
  return `<div class="event-hero">${f.logo}<small>YOU'RE INVITED</small><h1>${f.title}</h1></div>`
    + `<p>${f.message}</p>`
    + `<div class="event-card"><b>Connect with us</b>${f.contacts || "Open this card for details"}</div>`
    + `${f.qr}${f.documentLink}`;
}

const RETRO_DEFAULTS = retroDefaults();

type RetroKey = "SYS_HEADER" | "INIT_TEXT" | "MOUNT_TEXT";

// An emptied retro text shows its default rather than a bare prompt.
function retroText(profile: ProfileRecord, key: RetroKey): string {
  const custom: Record<string, unknown> = profile.custom ?? {};
  return escapeHtml(custom[key]) || RETRO_DEFAULTS[key];
}

function retroBody(f: Fragments): string {
  const { profile } = f;
  return `<div class="terminal-bar">${retroText(profile, "SYS_HEADER")}</div>`
    + `<p class="prompt">> ${retroText(profile, "INIT_TEXT")}</p>`
    + `<p class="prompt">> ${retroText(profile, "MOUNT_TEXT")}</p>`
    + `<div class="retro-logo">${f.logo}</div>`
    + `<h1>> ${f.title || "UNTITLED"}</h1>`
    + `<p>${f.message || "READY."}</p>${f.contacts}`
    + `<p class="prompt blink">_ awaiting connection</p>${f.qr}${f.documentLink}`;
}

interface LayoutBody {
  wrapperClass: string;
  render: (fragments: Fragments) => string;
}

const CLASSIC: LayoutBody = { wrapperClass: "classic-wrap", render: classicBody };

// Any other templateFile, e.g. from an imported card, falls back to the classic body.
const LAYOUT_BODIES = new Map<unknown, LayoutBody>([
  ["/templates/retro.html", { wrapperClass: "retro-wrap", render: retroBody }],
  ["/templates/linktree.html", { wrapperClass: "link-wrap", render: linkHubBody }],
  ["/templates/menu.html", { wrapperClass: "menu-wrap", render: menuBody }],
  ["/templates/event.html", { wrapperClass: "event-wrap", render: eventBody }],
  ["/templates/standard.html", CLASSIC],
]);

function previewBody(profile: ProfileRecord, media: MediaRecord): string {
  const layout = LAYOUT_BODIES.get(profile.templateFile) ?? CLASSIC;
  return `<div class="${layout.wrapperClass}">${layout.render(buildFragments(profile, media))}</div>`;
}

export function previewDocument(profile: ProfileRecord, media: MediaRecord): string {
  const css = stylesheet(palette(profile), bodyTextSize(profile.bodyTextFontSize));
  return `<!doctype html><html><head><meta charset="utf-8"><style>${css}</style></head>`
    + `<body>${previewBody(profile, media)}</body></html>`;
}
