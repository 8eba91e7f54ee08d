// The Word view's edits, kept per paragraph of the document as it was read: a new text, the
// whole-paragraph formats, a deletion and the new paragraphs typed after it. The save sends
// only what differs from the document, in ascending id order.

import type { WordDoc, WordEdits } from '../../core/contract.gen';

export type WordBlock = WordDoc['blocks'][number];
export type WordPara =
  Extract<WordBlock, { type: 'para' }> extends infer P ? Omit<P, 'type'> : never;

export type Align = '' | 'left' | 'center' | 'right' | 'both';

/** The formats the tool bar sets on a whole paragraph. */
export interface ParaLook {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  size: number | null;
  color: string | null;
  align: string;
}

export interface NewParaItem {
  key: number;
  text: string;
  look: Partial<ParaLook>;
}

export interface ParaChange {
  text?: string;
  look: Partial<ParaLook>;
  remove: boolean;
  after: NewParaItem[];
}

export type Changes = ReadonlyMap<number, ParaChange>;

export const NO_CHANGE: ParaChange = { look: {}, remove: false, after: [] };

export function lookOf(para: WordPara): ParaLook {
  return {
    bold: para.bold,
    italic: para.italic,
    underline: para.underline,
    size: para.size,
    color: para.color,
    align: para.align,
  };
}

/** Every paragraph of the document by id, those in table cells included. */
export function parasById(doc: WordDoc): Map<number, WordPara> {
  const out = new Map<number, WordPara>();
  for (const block of doc.blocks) {
    if (block.type === 'para') out.set(block.id, block);
    else if (block.type === 'table')
      for (const row of block.rows) for (const cell of row) for (const p of cell) out.set(p.id, p);
  }
  return out;
}

/** The formats that differ from the paragraph as read, as the save's keys. A colour of null
 * (automatic) is sent as the empty text. */
function lookKeys(look: Partial<ParaLook>, base: ParaLook | null) {
  const out: Record<string, boolean | number | string> = {};
  for (const key of ['bold', 'italic', 'underline', 'size', 'align'] as const) {
    const v = look[key];
    if (v === undefined || v === null || (base && base[key] === v)) continue;
    out[key] = v;
  }
  if (look.color !== undefined && (!base || base.color !== look.color))
    out.color = look.color ?? '';
  return out;
}

/** The save's record of the changes, or null when nothing differs from the document. */
export function wordEdits(doc: WordDoc, changes: Changes): WordEdits | null {
  const paras = parasById(doc);
  const list: NonNullable<WordEdits['paras']> = [];
  for (const id of [...changes.keys()].sort((a, b) => a - b)) {
    const change = changes.get(id);
    const para = paras.get(id);
    if (!change || !para) continue;
    const edit: NonNullable<WordEdits['paras']>[number] = {
      id,
      ...lookKeys(change.look, lookOf(para)),
    };
    if (change.text !== undefined && change.text !== para.text) edit.text = change.text;
    if (change.remove) edit.delete = true;
    if (change.after.length > 0)
      edit.after = change.after.map((n) => ({ text: n.text, ...lookKeys(n.look, null) }));
    if (Object.keys(edit).length > 1) list.push(edit);
  }
  if (list.length === 0) return null;
  return { version: doc.version, paras: list };
}

/** Whether a paragraph may be deleted: not a kept one, nor one whose cell would be left empty
 * by the deletions already made. */
export function canDelete(doc: WordDoc, changes: Changes, id: number): boolean {
  const para = parasById(doc).get(id);
  if (!para || para.keep) return false;
  for (const block of doc.blocks) {
    if (block.type !== 'table') continue;
    for (const row of block.rows)
      for (const cell of row) {
        if (!cell.some((p) => p.id === id)) continue;
        const left = cell.filter((p) => p.id !== id && !changes.get(p.id)?.remove);
        const added = cell.some((p) => (changes.get(p.id)?.after.length ?? 0) > 0);
        return left.length > 0 || added;
      }
  }
  return true;
}
