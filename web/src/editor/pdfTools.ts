// What the editor's PDF tools decide without the back end: the page list of the page-edit view
// with its undo history, the positions the position dialog reads, the names proposed for new
// files, the size text of the done message, the losses of a rebuilt file, and the refusals of
// the output road that become questions.

import { translateUi } from '../core/lang';
import type { PdfExtras, PdfPageItem } from '../core/contract.gen';

/** One page of the page-edit view: an item number (its identity), its page and its turn. */
export interface PageItem {
  id: number;
  src: number;
  page: number;
  rotate: number;
}

/** The pages 1..n in order, unturned. */
export function initialPages(n: number): PageItem[] {
  return Array.from({ length: n }, (_, i) => ({ id: i + 1, src: 0, page: i + 1, rotate: 0 }));
}

/** True when the list differs from the file's own pages. */
export function isChanged(items: PageItem[], n: number): boolean {
  return (
    items.length !== n ||
    items.some((it, i) => it.src !== 0 || it.page !== i + 1 || it.rotate !== 0)
  );
}

export function asPageItems(items: PageItem[]): PdfPageItem[] {
  return items.map((it) => ({ src: it.src, page: it.page, rotate: it.rotate }));
}

/** Turns the selected items by `by` degrees (90 right, 270 left). */
export function rotateItems(items: PageItem[], selected: Set<number>, by: number): PageItem[] {
  return items.map((it) => (selected.has(it.id) ? { ...it, rotate: (it.rotate + by) % 360 } : it));
}

/** A copy of each selected item right after it; copies take new item numbers. */
export function duplicateItems(items: PageItem[], selected: Set<number>): PageItem[] {
  let next = Math.max(0, ...items.map((it) => it.id)) + 1;
  const out: PageItem[] = [];
  for (const it of items) {
    out.push(it);
    if (selected.has(it.id)) out.push({ ...it, id: next++ });
  }
  return out;
}

/** The list without the selected items; removing every item keeps the list as it was. */
export function deleteItems(items: PageItem[], selected: Set<number>): PageItem[] {
  const left = items.filter((it) => !selected.has(it.id));
  return left.length === 0 ? items : left;
}

/** Each selected item one place back (-1) or forward (+1) past an unselected neighbour. */
export function moveItems(items: PageItem[], selected: Set<number>, step: -1 | 1): PageItem[] {
  const out = [...items];
  const order = step < 0 ? out.map((_, i) => i) : out.map((_, i) => out.length - 1 - i);
  for (const i of order) {
    const j = i + step;
    if (j < 0 || j >= out.length) continue;
    if (selected.has(out[i].id) && !selected.has(out[j].id)) [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The items at `positions` (1-based, list order) moved before position `target`. */
export function moveToPosition(items: PageItem[], positions: number[], target: number): PageItem[] {
  const chosen = new Set(positions);
  const moving = items.filter((_, i) => chosen.has(i + 1));
  const before = items.slice(0, target - 1).filter((_, i) => !chosen.has(i + 1));
  const after = items.slice(target - 1).filter((_, i) => !chosen.has(i + target));
  return [...before, ...moving, ...after];
}

/**
 * The positions a text names: parts separated by half- or full-width commas, each a position or
 * a range a-b with 1 <= a <= b <= count. Null when any part is not that.
 */
export function parsePositions(text: string, count: number): number[] | null {
  const out: number[] = [];
  const parts = text.split(/[,，]/).map((p) => p.trim());
  if (parts.every((p) => p === '')) return null;
  for (const part of parts) {
    if (part === '') continue;
    const m = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(part);
    if (!m) return null;
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (a < 1 || b < a || b > count) return null;
    for (let p = a; p <= b; p++) if (!out.includes(p)) out.push(p);
  }
  return out;
}

/** Sorted numbers as ranges joined by commas: 1-3,5. */
export function rangesText(numbers: number[]): string {
  const sorted = [...new Set(numbers)].sort((a, b) => a - b);
  const parts: string[] = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    parts.push(i === j ? String(sorted[i]) : `${sorted[i]}-${sorted[j]}`);
    i = j + 1;
  }
  return parts.join(',');
}

/** The undo history of the page list: at most 61 earlier states, redo cleared by a new edit. */
export interface History {
  past: PageItem[][];
  present: PageItem[];
  future: PageItem[][];
}

export const UNDO_LIMIT = 61;

export function historyOf(items: PageItem[]): History {
  return { past: [], present: items, future: [] };
}

export function edit(h: History, next: PageItem[]): History {
  if (next === h.present) return h;
  return { past: [...h.past.slice(-(UNDO_LIMIT - 1)), h.present], present: next, future: [] };
}

export function undo(h: History): History {
  if (h.past.length === 0) return h;
  return {
    past: h.past.slice(0, -1),
    present: h.past[h.past.length - 1],
    future: [h.present, ...h.future],
  };
}

export function redo(h: History): History {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}

/** A file's folder, its name without the extension, and the path beside it named `stem_word.pdf`. */
export function besidePath(path: string, word: string): string {
  const slash = path.lastIndexOf('/');
  const folder = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${folder}${stem}_${word}${word === 'split' ? '' : '.pdf'}`;
}

/** Bytes as the done message writes them: B below 1024, KB with one decimal, else MB with two. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(2)} MB`;
}

export function doneText(path: string, pages: number, bytes: number, suffix = ''): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return translateUi('已產生 {0}({1} 頁,{2}){3}', name, String(pages), sizeText(bytes), suffix);
}

/** What a rebuilt file drops, from the open file's facts. */
export function rebuiltLosses(extras: PdfExtras): string[] {
  const out: string[] = [];
  if (extras.bookmarks) out.push(translateUi('書籤'));
  if (extras.forms) out.push(translateUi('可填寫的表單欄位'));
  if (extras.attachments) out.push(translateUi('附件'));
  if (extras.signed) out.push(translateUi('數位簽章(會失效)'));
  return out;
}

/** The refusals of the output road that ask the user, or null for another failure. */
export type OutputQuestion =
  | { kind: 'exists'; token: string }
  | { kind: 'changed'; token: string }
  | { kind: 'askBackup'; size: number };

export function outputQuestion(text: string): OutputQuestion | null {
  let m = /^EXISTS:([0-9a-f]{64})$/.exec(text);
  if (m) return { kind: 'exists', token: m[1] };
  m = /^CHANGED:([0-9a-f]{64})$/.exec(text);
  if (m) return { kind: 'changed', token: m[1] };
  m = /^ASK_BACKUP:(\d+)$/.exec(text);
  if (m) return { kind: 'askBackup', size: Number(m[1]) };
  return null;
}

/** A failure's text as the dialogs show it: without a leading "Error: ". */
export function failureText(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err);
  return text.replace(/^Error: /, '');
}

/** Whether a failure asks for a password ("needs") or says it was wrong ("wrong"). */
export function passwordProblem(text: string): 'wrong' | 'needs' | null {
  if (text.includes('BADPASSWORD')) return 'wrong';
  if (text.includes('PASSWORD')) return 'needs';
  return null;
}
