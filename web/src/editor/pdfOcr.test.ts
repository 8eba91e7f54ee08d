import { describe, expect, it } from 'vitest';

import {
  cleanOcrText,
  horizontalIsCertain,
  inkMask,
  normalisedCell,
  ocrLinesToMarkdown,
  ocrScale,
  selectOcrPages,
  stripCellPlace,
  stripLayout,
  textColumns,
  turnRegion,
  type Luminance,
  type TextColumn,
} from './pdfOcr';

describe('the OCR page list', () => {
  const pending = [1, 2, 3, 5, 8];
  it.each([
    ['', [1, 2, 3, 5, 8]],
    ['1-3，5', [1, 2, 3, 5]],
    [' 2 - 4 , 8', [2, 3, 8]],
    ['6-7', []],
    ['2-1', null],
    ['0', null],
    ['1-3,x', null],
    ['1,,2', null],
  ])('%j selects %j', (text, want) => expect(selectOcrPages(text, pending)).toEqual(want));
});

describe('recognised text', () => {
  it('loses the spaces between CJK characters only', () => {
    expect(cleanOcrText('  今天 天氣 很好 。 OK then ')).toBe('今天天氣很好。 OK then');
  });

  it.each([
    ['en', 'Hi', true],
    ['zh-Hant', '五個字而已', false],
    ['ja', 'これは十二文字以上の日本語です', true],
  ])('%s %s is certain: %s', (language, text, want) =>
    expect(horizontalIsCertain(language, text)).toBe(want),
  );

  it('drops a bare page number at the bottom and lays the lines out as blocks', () => {
    const line = (text: string, y: number, height = 20) => ({
      text,
      x: 40,
      y,
      width: 300,
      height,
      words: undefined,
    });
    const md = ocrLinesToMarkdown(
      [
        line('Annual Summary', 40, 40),
        line('1. First point', 120),
        line('2. Second point', 150),
        line(' ', 200),
        line('- 7 -', 960),
      ],
      800,
      1000,
    );
    expect(md).toBe('### Annual Summary\n\n1. First point\n2. Second point');
  });
});

describe('the OCR picture', () => {
  it('keeps the picture within the largest side', () => {
    expect(ocrScale(595, 842, 2000, null)).toBeCloseTo(2000 / 842);
    expect(ocrScale(595, 842, 6000, null)).toBe(3.35);
    expect(ocrScale(595, 842, 3000, { x: 0, y: 0, width: 0.1, height: 0.1 })).toBe(6);
  });

  it.each([
    [90, { x: 0.6, y: 0.1, width: 0.3, height: 0.2 }],
    [180, { x: 0.7, y: 0.6, width: 0.2, height: 0.3 }],
    [270, { x: 0.1, y: 0.7, width: 0.3, height: 0.2 }],
    [0, { x: 0.1, y: 0.1, width: 0.2, height: 0.3 }],
  ])('turns a region by %i degrees', (rotation, want) => {
    const got = turnRegion({ x: 0.1, y: 0.1, width: 0.2, height: 0.3 }, rotation);
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(got[k]).toBeCloseTo(want[k]);
  });
});

/**
 * A white page with columns of "characters" drawn as framed boxes: `columns` gives each column's
 * left edge, width and its characters' count; characters are `size` high with `gap` between.
 */
function page(
  width: number,
  height: number,
  columns: { x: number; w: number; count: number; size?: number }[],
  gap = 8,
): Luminance {
  const data = new Float32Array(width * height).fill(255);
  for (const c of columns) {
    const size = c.size ?? c.w;
    for (let n = 0; n < c.count; n++)
      for (let y = 10 + n * (size + gap); y < 10 + n * (size + gap) + size; y++)
        for (let x = c.x; x < c.x + c.w; x++) {
          // A glyph's strokes: the box's 2-pixel frame and a bar across it.
          const top = 10 + n * (size + gap);
          const frame = x - c.x < 2 || c.x + c.w - x <= 2 || y - top < 2 || top + size - y <= 2;
          if (frame || Math.abs(y - top - size / 2) < 1) data[y * width + x] = 20;
        }
  }
  return { width, height, data };
}

const columnsOf = (p: Luminance, strict: boolean, region = false) =>
  textColumns(inkMask(p), p.width, p.height, strict, region);

describe('the vertical-strip picture', () => {
  it('finds each column of regular cells and its characters', () => {
    const p = page(140, 130, [
      { x: 20, w: 20, count: 4 },
      { x: 60, w: 20, count: 4 },
      { x: 100, w: 20, count: 4 },
    ]);
    const found = columnsOf(p, true);
    expect(found.map((c) => [c.x0, c.x1])).toEqual([
      [20, 40],
      [60, 80],
      [100, 120],
    ]);
    expect(found[0].cells).toEqual([
      { y0: 10, y1: 30 },
      { y0: 38, y1: 58 },
      { y0: 66, y1: 86 },
      { y0: 94, y1: 114 },
    ]);
  });

  it.each([
    // The automatic check wants at least two columns of at least three cells each.
    ['one column', [{ x: 20, w: 20, count: 4 }], true, false, 0],
    [
      'columns of two cells',
      [
        { x: 20, w: 20, count: 2 },
        { x: 60, w: 20, count: 2 },
      ],
      true,
      false,
      0,
    ],
    // Cells much taller than the column is wide are no characters in strict mode.
    [
      'tall cells',
      [
        { x: 20, w: 20, count: 3, size: 34 },
        { x: 60, w: 20, count: 3, size: 34 },
      ],
      true,
      false,
      0,
    ],
    [
      'tall cells, a chosen layout',
      [
        { x: 20, w: 20, count: 3, size: 34 },
        { x: 60, w: 20, count: 3, size: 34 },
      ],
      false,
      false,
      2,
    ],
    ['one column, a chosen layout', [{ x: 20, w: 20, count: 2 }], false, false, 1],
    // In a region a sliver beside the real column is dropped.
    [
      'a sliver in a region',
      [
        { x: 20, w: 20, count: 4 },
        { x: 70, w: 4, count: 4, size: 20 },
      ],
      false,
      true,
      1,
    ],
  ])('%s', (_name, columns, strict, region, want) => {
    expect(columnsOf(page(140, 160, columns), strict, region)).toHaveLength(want);
  });

  const column = (x0: number, cells: number): TextColumn => ({
    x0,
    x1: x0 + 20,
    cells: Array.from({ length: cells }, (_, i) => ({ y0: i * 28, y1: i * 28 + 20 })),
  });

  it('lays the columns out as rows in reading order, long columns cut at 32 cells', () => {
    const cols = [column(20, 4), column(60, 40), column(100, 4)];
    const rtl = stripLayout(cols, 3000, true)!;
    expect(rtl.rows.map((r) => [r[0].x0, r.length])).toEqual([
      [100, 4],
      [60, 32],
      [60, 8],
      [20, 4],
    ]);
    // The cell side: min(64, floor(3000 / 34), floor(3000 / (2 + 4 × 1.22))) = 64.
    expect([rtl.cell, rtl.rowStep, rtl.width, rtl.height]).toEqual([64, 75, 34 * 64, 5 * 75]);
    const ltr = stripLayout(cols, 3000, false)!;
    expect(ltr.rows.map((r) => r[0].x0)).toEqual([20, 60, 60, 100]);
    // Within the worker's largest side the cells shrink, and below 18 pixels there is no strip.
    expect(stripLayout(cols, 1000, true)!.cell).toBe(29);
    expect(stripLayout(cols, 600, true)).toBeNull();
    expect(stripLayout([], 3000, true)).toBeNull();
  });

  it('centres each cell in its place at 0.83 of the cell side', () => {
    const layout = stripLayout([column(0, 3), column(40, 3)], 3000, true)!;
    const at = stripCellPlace(layout, 1, 2, { x0: 0, x1: 20, y0: 0, y1: 10 });
    expect(at.width).toBeCloseTo(0.83 * 64);
    expect(at.height).toBeCloseTo(0.83 * 32);
    expect(at.left + at.width / 2).toBeCloseTo(3.5 * 64);
    expect(at.top + at.height / 2).toBeCloseTo(2 * 75);
  });

  it('redraws a cell dark on white whichever way its text was drawn', () => {
    const box = { x0: 0, x1: 10, y0: 0, y1: 10 };
    const inked = (ink: number, ground: number): Luminance => {
      const data = new Float32Array(100).fill(ground);
      for (let y = 3; y < 7; y++) for (let x = 3; x < 7; x++) data[y * 10 + x] = ink;
      return { width: 10, height: 10, data };
    };
    for (const [ink, ground] of [
      [30, 230],
      [230, 30],
    ]) {
      const grey = normalisedCell(inked(ink, ground), box);
      // The background goes white; the ink near black (8 levels are kept off it as noise).
      expect(grey[0]).toBe(255);
      expect(grey[55]).toBeLessThan(16);
    }
  });
});
