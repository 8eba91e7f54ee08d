// The book view's choices, kept apart from the view so they can be tested: the reading positions
// and font size kept in web storage, the frame's document around a chapter, the table of
// contents as listed, and which way a key or a click pages in a right-to-left book.

import type { EpubTocEntry } from '../core/contract.gen';

export const POSITIONS_KEY = 'tw.epub.positions';
export const FONT_KEY = 'tw.epub.font';
export const MAX_POSITIONS = 200;
export const FONT_MIN = 9;
export const FONT_MAX = 32;
export const FONT_DEFAULT = 18;
/** The policy of the chapter's frame: inline styles and pictures inlined as data only. */
export const CHAPTER_CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

export interface EpubPosition {
  path: string;
  chapter: number;
  /** How far into the chapter, 0 to 1. */
  fraction: number;
}

const isPosition = (v: unknown): v is EpubPosition => {
  if (typeof v !== 'object' || v === null) return false;
  const p = v as Record<string, unknown>;
  return (
    typeof p.path === 'string' &&
    Number.isInteger(p.chapter) &&
    (p.chapter as number) >= 0 &&
    typeof p.fraction === 'number' &&
    p.fraction >= 0 &&
    p.fraction <= 1
  );
};

/** The stored positions, newest first; anything unreadable is left out. */
export function readPositions(raw: string | null): EpubPosition[] {
  if (raw === null) return [];
  try {
    const list: unknown = JSON.parse(raw);
    return Array.isArray(list) ? list.filter(isPosition) : [];
  } catch {
    return [];
  }
}

/** Where to open the book at `path`: its stored place, or the start when none fits the book. */
export function startOf(raw: string | null, path: string, chapters: number) {
  const found = readPositions(raw).find((p) => p.path === path);
  if (!found || found.chapter >= chapters) return { chapter: 0, fraction: 0 };
  return { chapter: found.chapter, fraction: found.fraction };
}

/** The stored list with `position` as its newest entry (one per path, at most 200). */
export function withPosition(raw: string | null, position: EpubPosition): string {
  const rest = readPositions(raw).filter((p) => p.path !== position.path);
  return JSON.stringify([position, ...rest].slice(0, MAX_POSITIONS));
}

export function readFontSize(raw: string | null): number {
  const n = raw === null ? NaN : Number(raw);
  return Number.isInteger(n) && n >= FONT_MIN && n <= FONT_MAX ? n : FONT_DEFAULT;
}

export const steppedBookFont = (size: number, by: number) =>
  Math.min(FONT_MAX, Math.max(FONT_MIN, size + by));

/** The book's language as the document's `lang`, when it is a plain tag. */
export function bookLang(language: string): string | null {
  return /^[A-Za-z0-9-]{1,35}$/.test(language) ? language : null;
}

const escapeAttr = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** The whole document of the chapter's frame: the policy, the style of the classes, the body. */
export function chapterDocument(html: string, language: string, fontSize: number): string {
  const lang = bookLang(language);
  return (
    `<!DOCTYPE html><html${lang ? ` lang="${escapeAttr(lang)}"` : ''}><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${CHAPTER_CSP}">` +
    `<style>body{margin:16px 24px;font-size:${fontSize}px;line-height:1.6;` +
    `font-family:serif;color:#e8e8e8;background:#15171c}img{max-width:100%;height:auto}` +
    `.tw-c{text-align:center}.tw-r{text-align:right}.tw-j{text-align:justify}` +
    `a[data-chapter]{color:#7ab7ff;text-decoration:underline;cursor:pointer}</style>` +
    `</head><body>${html}</body></html>`
  );
}

export interface TocLine {
  text: string;
  chapter: number;
  anchor: string | null;
}

/**
 * The table of contents as listed: each entry indented by an ideographic space per level (at
 * most 6); without entries, one line per chapter, named by `chapterName`.
 */
export function tocLines(
  toc: EpubTocEntry[],
  chapters: number,
  chapterName: (n: number) => string,
): TocLine[] {
  if (toc.length === 0)
    return Array.from({ length: chapters }, (_, i) => ({
      text: chapterName(i + 1),
      chapter: i,
      anchor: null,
    }));
  return toc.map((e) => ({
    text: '\u3000'.repeat(Math.min(6, e.depth)) + e.label,
    chapter: e.chapter,
    anchor: e.anchor,
  }));
}

/** Which way a key pages: forward (1), back (-1), or not at all; arrows swap in rtl books. */
export function pageStepOfKey(key: string, rtl: boolean): 1 | -1 | null {
  switch (key) {
    case 'PageDown':
    case ' ':
      return 1;
    case 'PageUp':
      return -1;
    case 'ArrowRight':
      return rtl ? -1 : 1;
    case 'ArrowLeft':
      return rtl ? 1 : -1;
    default:
      return null;
  }
}

/** Which way a click at `x` of a page `width` wide pages: the outer thirds, swapped in rtl. */
export function pageStepOfClick(x: number, width: number, rtl: boolean): 1 | -1 | null {
  if (width <= 0) return null;
  const side = x < width / 3 ? 'left' : x > (width * 2) / 3 ? 'right' : null;
  if (side === null) return null;
  return (side === 'right') !== rtl ? 1 : -1;
}
