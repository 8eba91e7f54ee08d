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
