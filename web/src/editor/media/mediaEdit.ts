// What the editor's audio and video views compute without the back end: which view a file opens
// in, the kept time ranges typed as text, and the note shown after a save.

import { translateUi } from '../../core/lang';
import { sizeText } from '../pdfTools';

const AUDIO = /\.(mp3|m4a|aac|flac|wav|ogg|oga|opus|wma|aiff?|ape|wv|mpc)$/i;
const VIDEO = /\.(mp4|m4v|mov|mkv|webm|avi|wmv|mpg|mpeg|ts|m2ts|3gp)$/i;

/** The media view a path opens in, by its extension. */
export function mediaKindOf(path: string): 'audio' | 'video' | null {
  if (AUDIO.test(path)) return 'audio';
  if (VIDEO.test(path)) return 'video';
  return null;
}

export type Range = [number, number];

/**
 * Kept ranges typed as "start-end" pairs in seconds (or m:ss), separated by commas; empty keeps
 * everything. Ranges must run forwards, in order, without overlapping, and end within
 * `duration` when it is known. Answers the ranges or the reason they cannot be used.
 */
export function parseRanges(text: string, duration: number | null): Range[] | string {
  const out: Range[] = [];
  const parts = text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  for (const part of parts) {
    const m = /^([0-9:.]+)\s*-\s*([0-9:.]+)$/.exec(part);
    const start = m ? seconds(m[1]) : null;
    const end = m ? seconds(m[2]) : null;
    if (start === null || end === null) return translateUi('看不懂的範圍:{0}', part);
    if (end <= start) return translateUi('範圍的結尾要在開頭之後:{0}', part);
    if (duration !== null && start >= duration) return translateUi('範圍超出檔案長度:{0}', part);
    const last = out.at(-1);
    if (last && start < last[1]) return translateUi('範圍要依序排列且不能重疊:{0}', part);
    out.push([start, duration !== null ? Math.min(end, duration) : end]);
  }
  return out;
}

function seconds(text: string): number | null {
  const pieces = text.split(':');
  if (pieces.length > 3 || pieces.some((p) => !/^\d+(\.\d+)?$/.test(p))) return null;
  if (pieces.slice(0, -1).some((p) => p.includes('.'))) return null;
  return pieces.reduce((sum, p) => sum * 60 + Number(p), 0);
}

/** A length in seconds as m:ss.s. */
export function clockText(total: number): string {
  const minutes = Math.floor(total / 60);
  const rest = total - minutes * 60;
  return `${minutes}:${rest < 10 ? '0' : ''}${rest.toFixed(1)}`;
}

/** The note after an export: "Saved name (size)". */
export function savedText(path: string, bytes: number): string {
  return translateUi('已儲存 {0}({1})', path.slice(path.lastIndexOf('/') + 1), sizeText(bytes));
}
