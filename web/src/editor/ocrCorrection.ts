// The AI correction of OCR text: what may be sent, how an answer is made safe for the Markdown,
// and how a changed line range of the comparison is named and put back.

import type { OcrDiffLines } from '../core/contract.gen';

/** The most OCR text of one page that is sent for correction, in UTF-8 bytes. */
export const CORRECTION_LIMIT = 12_000;

export const fitsCorrection = (text: string) =>
  new TextEncoder().encode(text).length <= CORRECTION_LIMIT;

/**
 * A corrected text as the Markdown takes it: trimmed, no angle brackets (so no tag reaches the
 * Markdown) and no picture syntax. Null when nothing is left.
 */
export function safeCorrection(answer: string): string | null {
  const text = answer.trim().replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/!\[/g, '\\![');
  return text === '' ? null : text;
}

/** A 0-based line range as the user reads it: 1-based, a range as first–last, "—" for none. */
export function lineRange(start: number, count: number): string {
  if (count <= 0) return '—';
  return count === 1 ? String(start + 1) : `${start + 1}–${start + count}`;
}

/** The corrected text with the lines of `change` put back as they were in the OCR text. */
export function restoreLines(before: string, after: string, change: OcrDiffLines): string {
  const old = before.split('\n');
  const now = after.split('\n');
  now.splice(
    change.afterStart,
    change.afterCount,
    ...old.slice(change.beforeStart, change.beforeStart + change.beforeCount),
  );
  return now.join('\n');
}
