import { describe, expect, it } from 'vitest';

import {
  besidePath,
  deleteItems,
  duplicateItems,
  edit,
  historyOf,
  initialPages,
  isChanged,
  moveItems,
  moveToPosition,
  outputQuestion,
  parsePositions,
  rangesText,
  redo,
  rotateItems,
  sizeText,
  undo,
  UNDO_LIMIT,
} from './pdfTools';

const pagesOf = (items: { page: number }[]) => items.map((it) => it.page);

describe('the page list of the page-edit view', () => {
  const five = initialPages(5);
  const sel = (...ids: number[]) => new Set(ids);

  it('edits the selected items', () => {
    expect(pagesOf(moveItems(five, sel(2, 3), -1))).toEqual([2, 3, 1, 4, 5]);
    expect(pagesOf(moveItems(five, sel(4, 5), 1))).toEqual([1, 2, 3, 4, 5]);
    expect(pagesOf(moveItems(five, sel(1, 3), 1))).toEqual([2, 1, 4, 3, 5]);
    expect(pagesOf(duplicateItems(five, sel(2)))).toEqual([1, 2, 2, 3, 4, 5]);
    expect(new Set(duplicateItems(five, sel(2)).map((it) => it.id)).size).toBe(6);
    expect(deleteItems(five, sel(1, 2, 3, 4, 5))).toBe(five);
    expect(pagesOf(deleteItems(five, sel(2, 4)))).toEqual([1, 3, 5]);
    expect(rotateItems(rotateItems(five, sel(1), 270), sel(1), 270)[0].rotate).toBe(180);
    expect(pagesOf(moveToPosition(five, [4, 5], 1))).toEqual([4, 5, 1, 2, 3]);
    expect(pagesOf(moveToPosition(five, [1], 6))).toEqual([2, 3, 4, 5, 1]);
    expect(pagesOf(moveToPosition(five, [2, 4], 4))).toEqual([1, 3, 2, 4, 5]);
  });

  it('counts as changed only when it differs from the file', () => {
    expect(isChanged(five, 5)).toBe(false);
    expect(isChanged(rotateItems(five, sel(3), 90), 5)).toBe(true);
    expect(isChanged(rotateItems(rotateItems(five, sel(3), 90), sel(3), 270), 5)).toBe(false);
    expect(isChanged(five.slice(0, 4), 5)).toBe(true);
  });

  it('keeps 61 earlier states and drops the redo states on a new edit', () => {
    let h = historyOf(five);
    for (let i = 0; i < 70; i++) h = edit(h, rotateItems(h.present, sel(1), 90));
    expect(h.past.length).toBe(UNDO_LIMIT);
    for (let i = 0; i < 80; i++) h = undo(h);
    expect(h.past.length).toBe(0);
    expect(h.future.length).toBe(UNDO_LIMIT);
    h = redo(h);
    h = edit(h, deleteItems(h.present, sel(2)));
    expect(h.future).toEqual([]);
  });
});

describe('the position dialog and the names', () => {
  it('reads positions or nothing', () => {
    const cases: [string, number[] | null][] = [
      ['2, 5-7', [2, 5, 6, 7]],
      ['1，3', [1, 3]],
      ['3-2', null],
      ['0', null],
      ['8', null],
      ['a', null],
      ['', null],
    ];
    for (const [text, want] of cases) expect(parsePositions(text, 7), text).toEqual(want);
    expect(rangesText([5, 1, 2, 3, 3])).toBe('1-3,5');
  });

  it('proposes names beside the file and writes sizes', () => {
    expect(besidePath('/d/report.pdf', 'edited')).toBe('/d/report_edited.pdf');
    expect(besidePath('/d/a.b.pdf', 'split')).toBe('/d/a.b_split');
    expect([sizeText(1023), sizeText(1536), sizeText(3 * 1_048_576)]).toEqual([
      '1023 B',
      '1.5 KB',
      '3.00 MB',
    ]);
  });

  it('tells the refusals that become questions', () => {
    const token = 'a'.repeat(64);
    expect(outputQuestion(`EXISTS:${token}`)).toEqual({ kind: 'exists', token });
    expect(outputQuestion(`CHANGED:${token}`)).toEqual({ kind: 'changed', token });
    expect(outputQuestion('ASK_BACKUP:41943040')).toEqual({ kind: 'askBackup', size: 41943040 });
    expect(outputQuestion('EXISTS')).toBeNull();
  });
});
