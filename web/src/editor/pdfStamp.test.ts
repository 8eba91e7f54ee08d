import { describe, expect, it } from 'vitest';
import {
  dateText,
  dragCentre,
  imagesOutput,
  overlayItems,
  reducedSize,
  stepTextSize,
  stepZoom,
  textCanvasSize,
  textItemPlace,
  typedPath,
  type FillItem,
} from './pdfStamp';

const item = (over: Partial<FillItem>): FillItem => ({
  id: 1,
  page: 1,
  kind: 'text',
  x: 0.1,
  y: 0.2,
  size: 0.02,
  text: 'A',
  color: '#111111',
  bold: false,
  font: 0,
  width: 0.22,
  png: [1],
  pw: 0,
  ph: 0,
  ...over,
});

describe('the items the fill-and-sign view sends', () => {
  it('centres pictures and rendered texts from their top-left corners', () => {
    const ratio = 595 / 842;
    const items = overlayItems(
      [
        item({ kind: 'picture', width: 0.2, pw: 100, ph: 50, page: 2 }),
        item({ text: 'Hi', size: 0.04 }),
        item({ text: '   ' }),
        item({ text: 'empty render' }),
      ],
      () => ratio,
      (it) => (it.text === 'Hi' ? { png: [7], pw: 320, ph: 224 } : null),
    );
    expect(items).toHaveLength(2);
    expect(items[0].page).toBe(2);
    expect(items[0].cx).toBeCloseTo(0.2);
    expect(items[0].cy).toBeCloseTo(0.2 + (0.2 * 0.5 * ratio) / 2);
    // 320 pixels at 160 a line are twice the text size wide.
    expect(items[1].width).toBeCloseTo(0.08);
    expect(items[1].cx).toBeCloseTo(0.1 + 0.04);
    expect(items[1].cy).toBeCloseTo(0.2 + (1.4 * 0.04 * ratio) / 2);
    expect(items[1].png).toEqual([7]);
  });

  it('places a text at the click, never off the page', () => {
    expect(textItemPlace(0.001, 0.001, 0.1, 1)).toEqual({ x: 0, y: 0 });
    const at = textItemPlace(0.5, 0.5, 0.02, 0.5);
    expect(at.x).toBeCloseTo(0.497);
    expect(at.y).toBeCloseTo(0.493);
  });
});

describe('the small rules of the dialogs', () => {
  it.each([
    [['CONFIDENTIAL'], [1200.2], { width: 1249, height: 224 }],
    [['a', 'bb'], [10, 20], { width: 68, height: 424 }],
    [['x'], [9000], { width: 8000, height: 224 }],
  ])('renders %j into its canvas', (lines, widths, size) => {
    expect(textCanvasSize(lines, widths)).toEqual(size);
  });

  it('gives no picture for white space and keeps pictures to 1400 pixels', () => {
    expect(textCanvasSize([' ', ''], [3, 0])).toBeNull();
    expect(reducedSize(2800, 700)).toEqual({ width: 1400, height: 350 });
    expect(reducedSize(300, 200)).toEqual({ width: 300, height: 200 });
    expect(reducedSize(10000, 1)).toEqual({ width: 1400, height: 1 });
  });

  it('holds zoom, text size and drag within their bounds', () => {
    expect(stepZoom(0.5, -1)).toBe(0.5);
    expect(stepZoom(1, 1)).toBe(1.15);
    expect(stepZoom(1.9, 1)).toBe(2);
    expect(stepTextSize(0.5, 1)).toBe(0.5);
    expect(stepTextSize(0.008, -1)).toBe(0.008);
    expect(stepTextSize(0.1, 1)).toBeCloseTo(0.112);
    expect(dragCentre(-5, 250, { left: 0, top: 0, width: 100, height: 200 })).toEqual({
      cx: 0,
      cy: 1,
    });
  });

  it('writes the date and proposes the images output', () => {
    expect(dateText(new Date(2026, 2, 7))).toBe('2026/03/07');
    expect(imagesOutput('/p/a/photo.one.jpg', undefined)).toBe('/p/a/photo.one_images.pdf');
    expect(imagesOutput('/p/a/photo.jpg', '/out')).toBe('/out/photo_images.pdf');
    expect(imagesOutput(undefined, '/out/')).toBe('/out/images.pdf');
    expect(typedPath(' "/a b/c.png" ')).toBe('/a b/c.png');
  });
});
