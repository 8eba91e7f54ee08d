// What the document question dialog sends: the document text cut to the limit in force, the
// earlier turns that may travel as history, and the limit after the AI could not read a part.

import type { AiDocumentTurn } from '../core/contract.gen';

/** One exchange of the conversation as the page keeps it. */
export interface AskedTurn {
  question: string;
  answer: string;
  cachedTokens: number | null;
  outputLimited: boolean;
}

/** The smallest text the dialog lowers its limit to. */
export const SMALLEST_TEXT_BYTES = 1024;

const utf8 = new TextEncoder();

/**
 * The longest start of `text` of at most `limit` UTF-8 bytes, never splitting a character, and
 * whether anything was left out.
 */
export function textWithin(text: string, limit: number): { text: string; cut: boolean } {
  if (utf8.encode(text).length <= limit) return { text, cut: false };
  let bytes = 0;
  let end = 0;
  for (const ch of text) {
    const size = utf8.encode(ch).length;
    if (bytes + size > limit) break;
    bytes += size;
    end += ch.length;
  }
  return { text: text.slice(0, end), cut: true };
}

/** The earlier turns sent with a question: those whose answer was not cut off, oldest first. */
export function historyOf(turns: readonly AskedTurn[]): AiDocumentTurn[] {
  return turns
    .filter((t) => !t.outputLimited)
    .map((t) => ({ question: t.question, answer: t.answer }));
}

/** The text limit after the AI could not take a part of the document: a quarter of it. */
export function loweredLimit(limit: number): number {
  return Math.max(SMALLEST_TEXT_BYTES, Math.floor(limit / 4));
}
