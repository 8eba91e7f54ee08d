import { describe, expect, it } from 'vitest';
import type { WordDoc } from '../../core/contract.gen';
import { canDelete, NO_CHANGE, wordEdits, type ParaChange, type WordPara } from './wordEdits';

const para = (id: number, more: Partial<WordPara> = {}): WordPara => ({
  id,
  text: `p${id}`,
  locked: false,
  keep: false,
  heading: 0,
  list: false,
  bold: false,
  italic: false,
  underline: false,
  size: null,
  color: null,
  align: '',
  ...more,
});

// Paragraph 0 in the body, a cell of paragraphs 1 and 2, and the kept last paragraph 3.
const doc: WordDoc = {
  version: 'v',
  blocks: [
    { type: 'para', ...para(0, { bold: true, color: '#ff0000' }) },
    { type: 'table', rows: [[[para(1), para(2)]]] },
    { type: 'para', ...para(3, { keep: true }) },
  ],
  truncated: false,
};

const changes = (entries: [number, Partial<ParaChange>][]) =>
  new Map(entries.map(([id, c]) => [id, { ...NO_CHANGE, ...c }]));

describe('the Word edits sent to the save', () => {
  it.each([
    ['nothing changed', [], null],
    ['a text typed back to what it was', [[0, { text: 'p0' }]], null],
    ['formats equal to the document are left out', [[0, { look: { bold: true } }]], null],
    [
      'text, formats and the automatic colour as the empty text',
      [[0, { text: 'new', look: { bold: false, color: null, align: 'center' } }]],
      [{ id: 0, bold: false, align: 'center', color: '', text: 'new' }],
    ],
    [
      'a deletion and new paragraphs, in id order',
      [
        [2, { remove: true }],
        [1, { after: [{ key: 1, text: 'n', look: { italic: true } }] }],
      ],
      [
        { id: 1, after: [{ text: 'n', italic: true }] },
        { id: 2, delete: true },
      ],
    ],
  ] as [string, [number, Partial<ParaChange>][], unknown][])('%s', (_name, given, paras) => {
    const edits = wordEdits(doc, changes(given));
    expect(edits).toEqual(paras === null ? null : { version: 'v', paras });
  });

  it('keeps a cell from being emptied and a kept paragraph from going', () => {
    expect(canDelete(doc, changes([]), 1)).toBe(true);
    expect(canDelete(doc, changes([[2, { remove: true }]]), 1)).toBe(false);
    expect(canDelete(doc, changes([[3, {}]]), 3)).toBe(false);
    expect(canDelete(doc, changes([]), 0)).toBe(true);
  });
});
