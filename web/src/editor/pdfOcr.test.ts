import { describe, expect, it } from 'vitest';

import {
  cleanOcrText,
  horizontalIsCertain,
  ocrLinesToMarkdown,
  ocrScale,
  selectOcrPages,
  turnRegion,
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
