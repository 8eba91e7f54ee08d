import { describe, expect, it } from 'vitest';
import type { SheetGrid } from '../../core/contract.gen';
import {
  cellEdits,
  columnName,
  coveredCells,
  setInput,
  setLook,
  shownLook,
  textAlign,
  type GridCell,
} from './sheetEdits';

function cell(c: number, over: Partial<GridCell> = {}): GridCell {
  return {
    c,
    text: '',
    style: '',
    class: '',
    rs: 1,
    cs: 1,
    input: '',
    formula: false,
    kind: 's',
    bold: false,
    italic: false,
    color: null,
    fill: null,
    align: '',
    ...over,
  };
}

describe('sheet edits', () => {
  it('names columns as A1 references do', () => {
    const cases: [number, string][] = [
      [0, 'A'],
      [25, 'Z'],
      [26, 'AA'],
      [701, 'ZZ'],
      [702, 'AAA'],
    ];
    for (const [c, name] of cases) expect(columnName(c)).toBe(name);
  });

  it('keeps only what differs from the file, one entry per cell', () => {
    const b2 = cell(1, { input: '5', bold: true, fill: '#ff0000' });
    let edits = setInput(new Map(), 0, 2, 1, b2, '7');
    edits = setLook(edits, 0, 2, 1, b2, 'italic', true);
    edits = setLook(edits, 0, 2, 1, b2, 'fill', '#FF0000'); // the file's fill, in other case
    expect(cellEdits(edits)).toEqual([
      { sheet: 0, cell: 'B2', input: '7', style: { italic: true } },
    ]);
    // Typing the file's text back and undoing the look leaves nothing to save.
    edits = setInput(edits, 0, 2, 1, b2, '5');
    edits = setLook(edits, 0, 2, 1, b2, 'italic', false);
    expect(edits.size).toBe(0);
  });

  it('sends the edits in sheet, row and column order, clearing as the empty input', () => {
    let edits = setInput(new Map(), 1, 1, 0, undefined, 'x');
    edits = setInput(edits, 0, 10, 2, cell(2, { input: 'old' }), '');
    edits = setLook(edits, 0, 3, 27, undefined, 'align', 'center');
    expect(cellEdits(edits)).toEqual([
      { sheet: 0, cell: 'AB3', style: { align: 'center' } },
      { sheet: 0, cell: 'C10', input: '' },
      { sheet: 1, cell: 'A1', input: 'x' },
    ]);
  });

  it('shows pending looks over the file and aligns general numbers right', () => {
    const n = cell(0, { kind: 'n', color: '#123456', fill: '#abcdef' });
    const look = shownLook(n, { color: '', fill: '#00ff00', bold: true });
    expect(look).toEqual({ bold: true, italic: false, color: null, fill: '#00ff00', align: '' });
    expect(textAlign(look.align, n.kind)).toBe('right');
    expect(textAlign('', 's')).toBe('left');
    expect(textAlign('center', 'n')).toBe('center');
  });

  it('finds the positions a merged cell covers', () => {
    const grid = {
      cols: [0, 1, 2, 3].map((c) => ({ c, name: columnName(c), w: 64, left: null })),
      rows: [1, 2, 3].map((r) => ({
        r,
        h: 20,
        top: null,
        cells: r === 2 ? [cell(1, { rs: 2, cs: 2 })] : [],
      })),
    } as unknown as SheetGrid;
    expect([...coveredCells(grid)].sort()).toEqual(['2:2', '3:1', '3:2']);
  });
});
