// The text lister's page logic without React: the sizes it asks for, the matches of a query in
// the loaded text, and the walk through the whole file that the find makes when the loaded text
// holds no further match.

import type { FindStep } from '../core/records';

/** The window of the large-file view, its line limit, and the size read whole. */
export const PIECE_BYTES = 262144;
export const PIECE_LINES = 3000;
export const WHOLE_LIMIT = 2097152;
/** Bytes one find step may scan. */
export const FIND_BUDGET = 16777216;
/** Bytes a row of the binary view and of the hex view. */
export const BINARY_WIDTH = 80;
export const HEX_WIDTH = 16;
/** The most matches counted in the loaded text. */
export const MATCH_LIMIT = 20000;

/** The keys that pick an encoding, and what they pick; the same key again goes back to auto. */
export const ENCODING_KEYS: Readonly<Record<string, string>> = {
  a: 'ANSI',
  s: 'OEM',
  u: 'UTF-16 LE',
  '8': 'UTF-8',
};

export interface Match {
  /** Where the match starts in the text, in UTF-16 code units. */
  at: number;
  len: number;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * The matches of `query` as a literal in `text`: letter case ignored unless `matchCase`; with
 * `wholeWord` only where no letter, digit or '_' stands before or after. At most MATCH_LIMIT.
 */
export function findMatches(
  text: string,
  query: string,
  matchCase: boolean,
  wholeWord: boolean,
): { matches: Match[]; more: boolean } {
  if (query === '') return { matches: [], more: false };
  const word = '[\\p{L}\\p{N}_]';
  const body = escapeRegExp(query);
  const pattern = wholeWord ? `(?<!${word})${body}(?!${word})` : body;
  const re = new RegExp(pattern, matchCase ? 'gu' : 'giu');
  const matches: Match[] = [];
  for (const m of text.matchAll(re)) {
    if (matches.length === MATCH_LIMIT) return { matches, more: true };
    matches.push({ at: m.index ?? 0, len: m[0].length });
  }
  return { matches, more: false };
}

/** The stretches of the file the find walks, in order, when the loaded text has no more. */
export function findStretches(
  size: number,
  dataStart: number,
  loadedStart: number,
  loadedEnd: number,
  backward: boolean,
): { from: number; to: number; wrapped: boolean }[] {
  return backward
    ? [
        { from: loadedStart, to: dataStart, wrapped: false },
        { from: size, to: loadedEnd, wrapped: true },
      ]
    : [
        { from: loadedEnd, to: size, wrapped: false },
        { from: dataStart, to: loadedStart, wrapped: true },
      ];
}

export interface FileHit {
  lineStart: number;
  col: number;
  len: number;
  /** Found after going round the end (or the start) of the file. */
  wrapped: boolean;
}

/**
 * Walks the stretches with `step` (one `view_find` call: origin, limit, backward) until a hit,
 * the end of each stretch, or a step that makes no progress. `progress` hears the share of the
 * walk done (0 to 99); `stopped` ends the walk early (no hit).
 */
export async function findInFile(
  step: (origin: number, limit: number, backward: boolean) => Promise<FindStep>,
  stretches: { from: number; to: number; wrapped: boolean }[],
  backward: boolean,
  progress: (percent: number) => void,
  stopped: () => boolean,
): Promise<FileHit | null> {
  const total = stretches.reduce((n, s) => n + Math.abs(s.to - s.from), 0) || 1;
  let done = 0;
  for (const stretch of stretches) {
    let origin = stretch.from;
    if (origin === stretch.to) continue;
    for (;;) {
      if (stopped()) return null;
      const r = await step(origin, stretch.to, backward);
      if (r.hit) return { ...r.hit, wrapped: stretch.wrapped };
      const moved = Math.abs(r.next - origin);
      done += moved;
      progress(Math.min(99, Math.floor((done * 100) / total)));
      if (r.done || r.next === origin) break;
      origin = r.next;
    }
  }
  return null;
}

/** The share of the file before `offset`, in percent (100 for an empty file). */
export function percentOf(offset: number, size: number): number {
  return size === 0 ? 100 : Math.min(100, Math.floor((offset * 100) / size));
}

/** The lines of a window's text; a last empty line is dropped when the text ends in a break. */
export function windowLines(text: string): string[] {
  const lines = text.split(/\r?\n/);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/**
 * The bytes of a hex entry: pairs of hex digits ("4d 5a", "4D5A90"), with spaces, commas or a
 * "0x" before a byte allowed; null when the entry is not such a list (an odd digit, a letter
 * beyond f).
 */
export function parseHexBytes(text: string): number[] | null {
  const digits = text.replace(/0x/gi, ' ').replace(/[\s,]+/g, '');
  if (!/^[0-9a-f]*$/i.test(digits) || digits.length % 2 !== 0) return null;
  const out: number[] = [];
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16));
  return out;
}

/** What the hex view's find looks for: the bytes of a hex entry, or a text's UTF-8 bytes. */
export function findPattern(entry: string, hex: boolean): number[] | null {
  return hex ? parseHexBytes(entry) : [...new TextEncoder().encode(entry)];
}

export interface HexRow {
  /** The offset of the row's first byte, and as the row shows it. */
  offset: number;
  label: string;
  /** Two hex digits a byte. */
  hex: string[];
  /** The character column, one cell a character, as wide as the byte columns it covers. */
  cells: HexCell[];
}

/** One character of a hex row's character column. */
export interface HexCell {
  text: string;
  /** The first byte column it stands in, counted from the row's start. */
  at: number;
  /** How many byte columns it covers: 2 for a wide character, else 1. */
  span: 1 | 2;
}

// The characters the back end counts as two columns (East Asian wide and full-width forms).
const WIDE: [number, number][] = [
  [0x1100, 0x115f],
  [0x2e80, 0xa4cf],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe30, 0xfe4f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x20000, 0x3fffd],
];

/** The columns a character takes in a hex row's character column. */
export function cellWidth(cp: number): 1 | 2 {
  return WIDE.some(([from, to]) => cp >= from && cp <= to) ? 2 : 1;
}

/**
 * The character column of a hex row cut into cells. The back end writes each whole character
 * followed by spaces up to its byte count (a wide one counting two columns), so the cells
 * together cover exactly the row's `bytes` columns; a wide character spans two of them.
 */
export function hexCells(column: string, bytes: number): HexCell[] {
  const out: HexCell[] = [];
  let at = 0;
  for (const ch of column) {
    if (at >= bytes) break;
    const span = cellWidth(ch.codePointAt(0) ?? 0);
    out.push({ text: ch, at, span });
    at += span;
  }
  return out;
}

/**
 * A hex row of `view_rows` ("offset  hex digits padded to 3 × width − 1  characters") cut into
 * its parts, so that the characters can be drawn over the byte columns they stand for.
 */
export function splitHexRow(row: string, width: number): HexRow {
  const gap = row.indexOf('  ');
  const label = gap < 0 ? row : row.slice(0, gap);
  const hexStart = label.length + 2;
  const hexColumn = row.slice(hexStart, hexStart + 3 * width - 1);
  const hex = hexColumn.split(' ').filter((h) => h !== '');
  const cells = hexCells(row.slice(hexStart + 3 * width - 1 + 2), hex.length);
  return { offset: parseInt(label, 16) || 0, label, hex, cells };
}

export interface ByteHit {
  at: number;
  /** Found after going round the end (or the start) of the file. */
  wrapped: boolean;
}

/**
 * The hex view's next match: forward from the byte after the current match (from the top of
 * the view when there is none), backward from the current match; when that end of the file
 * holds none, once more from the other end. `find` is one `bin_find` call.
 */
export async function findBytesAround(
  find: (from: number, backward: boolean) => Promise<number | null>,
  cursor: number | null,
  top: number,
  size: number,
  backward: boolean,
): Promise<ByteHit | null> {
  const from = cursor === null ? top : backward ? cursor : cursor + 1;
  const at = await find(from, backward);
  if (at !== null) return { at, wrapped: false };
  const again = backward ? size : 0;
  if (again === from) return null;
  const round = await find(again, backward);
  return round === null ? null : { at: round, wrapped: true };
}

/** The text view's font size at start, its limits and its step (Ctrl+=, Ctrl+-, Ctrl+0). */
export const FONT_SIZE = 14;
const FONT_MIN = 8;
const FONT_MAX = 40;
const FONT_STEP = 2;

/** The font size after a step up (1) or down (-1), kept within the limits. */
export function steppedFontSize(size: number, by: 1 | -1): number {
  return Math.min(FONT_MAX, Math.max(FONT_MIN, size + by * FONT_STEP));
}

/** What the first bytes of a file without an extension say it is: a format and its extension. */
export interface FormatHint {
  format: string;
  ext: string;
}

const ascii = (bytes: readonly number[], at: number, text: string) =>
  [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));

/**
 * The format the first 16 bytes of a file look like, by their signature; null when none fits.
 * Windows programs ("MZ") are left out: renamed, they would still not open here.
 */
export function formatHintOf(bytes: readonly number[]): FormatHint | null {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  if (starts(0xff, 0xd8, 0xff)) return { format: 'JPEG', ext: 'jpg' };
  if (starts(0x89) && ascii(bytes, 1, 'PNG')) return { format: 'PNG', ext: 'png' };
  if (ascii(bytes, 0, 'GIF8')) return { format: 'GIF', ext: 'gif' };
  if (ascii(bytes, 0, '%PDF')) return { format: 'PDF', ext: 'pdf' };
  if (starts(0x50, 0x4b, 0x03, 0x04)) return { format: 'ZIP', ext: 'zip' };
  if (ascii(bytes, 0, '7z') && bytes[2] === 0xbc && bytes[3] === 0xaf)
    return { format: '7z', ext: '7z' };
  if (ascii(bytes, 0, 'Rar!')) return { format: 'RAR', ext: 'rar' };
  if (ascii(bytes, 4, 'ftyp')) return { format: 'MP4 / MOV', ext: 'mp4' };
  if (ascii(bytes, 0, 'ID3')) return { format: 'MP3', ext: 'mp3' };
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WAVE')) return { format: 'WAV', ext: 'wav' };
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) return { format: 'WebP', ext: 'webp' };
  return null;
}

/** An offset typed into the "go to" bar: decimal digits, or hex digits after "0x"; else null. */
export function parseOffset(text: string): number | null {
  const t = text.trim();
  const value = /^\d+$/.test(t)
    ? Number(t)
    : /^0x[0-9a-f]+$/i.test(t)
      ? parseInt(t.slice(2), 16)
      : NaN;
  return Number.isSafeInteger(value) ? value : null;
}
