// The hex view's bookkeeping: the user's edited bytes as the patches a save sends, the entries of
// its find and go-to fields, and the pages of the file it keeps.

import type { HexPatch } from '../core/records';

export const ROW_BYTES = 16;
export const PAGE_BYTES = 16 * 1024;
/** At most this many pages stay cached; the oldest read goes first. */
export const MAX_PAGES = 64;

/** One patch per run of consecutive edited offsets, in offset order. */
export function patchesOf(edits: ReadonlyMap<number, number>): HexPatch[] {
  const offsets = [...edits.keys()].sort((a, b) => a - b);
  const out: HexPatch[] = [];
  for (const at of offsets) {
    const last = out[out.length - 1];
    if (last && last.offset + last.bytes.length === at) last.bytes.push(edits.get(at)!);
    else out.push({ offset: at, bytes: [edits.get(at)!] });
  }
  return out;
}

/** Hexadecimal bytes as typed ("4d 5a", "4D5A90"); null when it is not whole bytes. */
export function parseHexBytes(text: string): number[] | null {
  const digits = text.replace(/\s+/g, '');
  if (digits === '' || digits.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(digits)) return null;
  const out: number[] = [];
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16));
  return out;
}

/** The UTF-8 bytes of a text entry. */
export function textBytes(text: string): number[] {
  return [...new TextEncoder().encode(text)];
}

/** A go-to entry: hexadecimal ("1F0", "0x1f0") or, with a leading "#", decimal. */
export function parseOffset(text: string): number | null {
  const t = text.trim();
  const decimal = /^#(\d+)$/.exec(t);
  if (decimal) return Number(decimal[1]);
  const hex = /^(?:0x)?([0-9a-fA-F]+)$/.exec(t);
  if (!hex) return null;
  const n = parseInt(hex[1], 16);
  return Number.isSafeInteger(n) ? n : null;
}

/** The byte after typing hexadecimal `digit` into its high or low half. */
export function typeNibble(old: number, high: boolean, digit: number): number {
  return high ? (digit << 4) | (old & 0x0f) : (old & 0xf0) | digit;
}
