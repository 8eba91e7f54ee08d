import { describe, expect, it } from 'vitest';
import type { ImageFacts } from '../../core/contract.gen';
import { translateUi } from '../../core/lang';
import {
  cornersClockwise,
  cropOp,
  documentOp,
  documentSize,
  editedPath,
  exportLosses,
  formatOfPath,
  offeredFormats,
  opsToSend,
  redactKind,
  resizeOp,
  sizeAfter,
  withFormat,
} from './ops';

const sizeOf = (s: { w: number; h: number }) => ({ w: s.w, h: s.h });
const square = [
  { x: 0, y: 0 },
  { x: 99, y: 0 },
  { x: 99, y: 99 },
  { x: 0, y: 99 },
];

describe('the committed list', () => {
  it('follows the size through turns, crops and corrections', () => {
    expect(
      sizeAfter({ w: 40, h: 30 }, [
        { t: 'rotate', deg: 90 },
        { t: 'rotate', deg: 450 },
        { t: 'rotate', deg: 90 },
      ]),
    ).toEqual({ w: 30, h: 40 });
    expect(
      sizeAfter({ w: 40, h: 30 }, [
        { t: 'crop', x: 1, y: 1, w: 5, h: 6 },
        { t: 'rotate', deg: 270 },
      ]),
    ).toEqual({ w: 6, h: 5 });
  });

  it.each([
    ['whole picture sends nothing', { x: 0, y: 0, w: 40, h: 30 }, null],
    ['clamped inside', { x: -3, y: 2.4, w: 100, h: 10 }, { t: 'crop', x: 0, y: 2, w: 40, h: 10 }],
    [
      'at least one pixel',
      { x: 39.6, y: 29.9, w: 0, h: 0 },
      { t: 'crop', x: 39, y: 29, w: 1, h: 1 },
    ],
  ])('crops: %s', (_name, box, want) => {
    expect(cropOp(box, { w: 40, h: 30 })).toEqual(want);
  });

  it.each([
    [40, 30, null],
    [0, 99999, { t: 'resize', w: 1, h: 30000 }],
    [20000, 20000, translateUi('縮放後的圖片太大(上限 1 億像素)')],
  ])('sizes %d × %d', (w, h, want) => {
    expect(resizeOp(w, h, { w: 40, h: 30 })).toEqual(want);
  });
});

describe('the document dialog', () => {
  it('takes the mean sides plus one, and keeps the area under a ratio', () => {
    expect(documentSize(square, { kind: 'free' })).toEqual({ w: 100, h: 100 });
    const a4 = documentSize(square, { kind: 'a4' });
    expect(a4.w / a4.h).toBeCloseTo(210 / 297, 2);
    expect(Math.abs(a4.w * a4.h - 10000)).toBeLessThan(200);
    // A wide sheet turns the paper.
    const wide = documentSize(
      [
        { x: 0, y: 0 },
        { x: 299, y: 0 },
        { x: 299, y: 99 },
        { x: 0, y: 99 },
      ],
      { kind: 'letter' },
    );
    expect(wide.w).toBeGreaterThan(wide.h);
    const huge = documentSize(
      [
        { x: 0, y: 0 },
        { x: 59999, y: 0 },
        { x: 59999, y: 59999 },
        { x: 0, y: 59999 },
      ],
      { kind: 'free' },
    );
    expect(huge.w).toBeLessThanOrEqual(30000);
    expect(huge.w * huge.h).toBeLessThanOrEqual(100_000_000);
  });

  it('sends only clockwise corners as integers', () => {
    expect(cornersClockwise(square)).toBe(true);
    expect(cornersClockwise([...square].reverse())).toBe(false);
    expect(documentOp([...square].reverse(), { kind: 'free' })).toBeNull();
    const near = [{ x: 0.4, y: 0 }, ...square.slice(1)];
    expect(documentOp(near, { kind: 'free' })).toEqual({
      t: 'document',
      points: square,
      ...sizeOf(documentSize(near, { kind: 'free' })),
    });
  });
});

describe('redaction objects', () => {
  it('make their style from mode, strength and colour', () => {
    const size = { w: 400, h: 800 };
    expect(redactKind('mosaic', 50, '#000000', size)).toEqual({ k: 'mosaic', block: 10 });
    expect(redactKind('mosaic', 1, '#000000', { w: 10, h: 10 })).toEqual({ k: 'mosaic', block: 2 });
    expect(redactKind('blur', 100, '#000000', size)).toEqual({ k: 'blur', radius: 20 });
    expect(redactKind('fill', 50, '#ff8000', size)).toEqual({
      k: 'fill',
      rgba: [255, 128, 0, 255],
    });
  });

  it('follow the committed operations, clipped and rounded', () => {
    const kind = { k: 'fill' as const, rgba: [0, 0, 0, 255] as [number, number, number, number] };
    const sent = opsToSend(
      [{ t: 'rotate', deg: 90 }],
      [
        { shape: 'rect', x: -5.2, y: 3.6, w: 20, h: 100, radius: 2.4, kind, feather: 1.5 },
        { shape: 'ellipse', x: 39.8, y: 0, w: 5, h: 5, radius: 0, kind, feather: 0 },
        { shape: 'brush', points: [[1, 2]], width: 3, kind, feather: 0.4 },
      ],
      { w: 40, h: 30 },
    );
    expect(sent).toEqual([
      { t: 'rotate', deg: 90 },
      { t: 'redact', x: 0, y: 4, w: 15, h: 26, shape: 'rect', kind, radius: 2, feather: 2 },
      { t: 'redactBrush', points: [[1, 2]], width: 3, kind, feather: 0 },
    ]);
  });
});

describe('the export dialog', () => {
  const facts = (over: Partial<ImageFacts> = {}): ImageFacts => ({
    width: 1,
    height: 1,
    format: 'PNG',
    hdr: '',
    preview: null,
    has: { exif: false, icc: false, animated: false, alpha: false },
    ...over,
  });

  it.each([
    ['/p/a.JPG', 'jpeg', '/p/a-edited.jpg'],
    ['/p/a.jpe', 'jpeg', '/p/a-edited.jpg'],
    ['/p/a.tiff', 'png', '/p/a-edited.png'],
    ['/p.d/noext', 'png', '/p.d/noext-edited.png'],
    ['/p/a.hdr', 'hdr', '/p/a-edited.hdr'],
  ])('proposes %s', (src, format, out) => {
    expect(formatOfPath(src)).toBe(format);
    expect(editedPath(src, formatOfPath(src))).toBe(out);
  });

  it('changes the extension with the format, offers HDR formats only to keep, names the losses', () => {
    expect(withFormat('/p/a-edited.png', 'psd')).toBe('/p/a-edited.psd');
    expect(offeredFormats(facts())).not.toContain('exr');
    expect(offeredFormats(facts({ hdr: 'keep' }))).toContain('hdr');
    const all = facts({ has: { exif: true, icc: true, animated: true, alpha: true } });
    expect(exportLosses(all, 'png')).toHaveLength(3);
    expect(exportLosses(all, 'jpeg')).toHaveLength(4);
    expect(exportLosses(facts(), 'bmp')).toEqual([]);
  });
});
