import { describe, expect, it } from 'vitest';

import { translateUi } from '../core/lang';

import {
  chooseTiles,
  layoutTiles,
  maxTiles,
  MERGED_KEY,
  shareText,
  textLevel,
  tileColour,
  tileKind,
  type UsageItem,
  type UsageReport,
} from './usageMap';

function item(name: string, bytes: number, extra: Partial<UsageItem> = {}): UsageItem {
  return { name, isDir: false, isLink: false, bytes, files: 1, errorCount: 0, ...extra };
}

function report(items: UsageItem[]): UsageReport {
  const totalBytes = items.reduce((s, i) => s + i.bytes, 0);
  return {
    items,
    totalBytes,
    totalFiles: items.length,
    errorCount: 0,
    errors: [],
    cancelled: false,
  };
}

describe('the tiles of a usage report', () => {
  it('shows 48 tiles for 60 even items on a 900 × 460 canvas, the last one merged', () => {
    const items = Array.from({ length: 60 }, (_, i) => item(`f${i}`, 1000 + i));
    const tiles = chooseTiles(report(items), 900, 460);
    expect(tiles).toHaveLength(48);
    const merged = tiles[47];
    expect(merged.key).toBe(MERGED_KEY);
    expect(merged.other).toBe(true);
    expect(merged.merged).toBe(13);
    expect(merged.name).toBe(translateUi('其他 {0} 個', 13));
    expect(merged.bytes).toBe(items.slice(0, 13).reduce((s, i) => s + i.bytes, 0));
  });

  it('merges two or more small items even below the tile limit, but not a single one', () => {
    const two = chooseTiles(
      report([item('big', 100000), item('s1', 100), item('s2', 200)]),
      900,
      460,
    );
    expect(two.map((t) => t.name)).toEqual(['big', translateUi('其他 {0} 個', 2)]);
    const one = chooseTiles(report([item('big', 100000), item('s1', 100)]), 900, 460);
    expect(one.map((t) => t.name)).toEqual(['big', 's1']);
  });

  it('gives no tile to items of 0 bytes', () => {
    expect(chooseTiles(report([item('a', 0), item('b', 0)]), 900, 460)).toEqual([]);
    const tiles = chooseTiles(report([item('a', 0), item('b', 5)]), 900, 460);
    expect(tiles.map((t) => t.name)).toEqual(['b']);
  });

  it('marks partial tiles and kinds', () => {
    const tiles = chooseTiles(
      report([
        item('d', 50, { isDir: true, errorCount: 2 }),
        item('x.JPG', 40),
        item('.bashrc', 30),
      ]),
      900,
      460,
    );
    expect(tiles.map((t) => [t.kind, t.partial])).toEqual([
      ['folder', true],
      ['image', false],
      ['other', false],
    ]);
  });

  it('clamps the tile count between 8 and 48', () => {
    expect(maxTiles(300, 200)).toBe(11);
    expect(maxTiles(100, 100)).toBe(8);
    expect(maxTiles(2000, 2000)).toBe(48);
  });
});

describe('the squarified layout', () => {
  it('covers the canvas without overlaps, each tile area following its weight', () => {
    const tiles = chooseTiles(
      report([6, 6, 4, 3, 2, 2, 1].map((b, i) => item(`t${i}`, b * 1000))),
      600,
      400,
    );
    const placed = layoutTiles(tiles, 600, 400);
    expect(placed).toHaveLength(7);
    const area = placed.reduce((s, t) => s + t.w * t.h, 0);
    expect(area).toBeCloseTo(240000, 3);
    for (const t of placed) {
      expect(t.w * t.h).toBeCloseTo((t.weight / 24000) * 240000, 3);
      expect(t.x + t.w).toBeLessThanOrEqual(600 + 1e-6);
      expect(t.y + t.h).toBeLessThanOrEqual(400 + 1e-6);
    }
    for (let a = 0; a < placed.length; a++)
      for (let b = a + 1; b < placed.length; b++) {
        const p = placed[a];
        const q = placed[b];
        const overlap =
          Math.min(p.x + p.w, q.x + q.w) - Math.max(p.x, q.x) > 1e-6 &&
          Math.min(p.y + p.h, q.y + q.h) - Math.max(p.y, q.y) > 1e-6;
        expect(overlap).toBe(false);
      }
    // The first row of the classic example is a column of the two largest at the left edge.
    expect(placed[0]).toMatchObject({ x: 0, y: 0, w: 300, h: 200 });
    expect(placed[1]).toMatchObject({ x: 0, y: 200, w: 300, h: 200 });
  });
});

describe('tile colours and texts', () => {
  it('gives folders a hue from their name', () => {
    expect(tileColour({ name: 'a', isDir: true, other: false, kind: 'folder' })).toEqual({
      hue: 358,
      saturation: 52,
    });
    expect(tileColour({ name: 'x', isDir: false, other: true, kind: 'other' })).toEqual({
      hue: 220,
      saturation: 8,
    });
    expect(tileColour({ name: 'x.mp3', isDir: false, other: false, kind: 'audio' })).toEqual({
      hue: 330,
      saturation: 40,
    });
    expect(tileColour({ name: 'x', isDir: false, other: false, kind: 'other' }).saturation).toBe(
      12,
    );
  });

  it('sizes the text to the tile', () => {
    const cases: [number, number, 0 | 1 | 2 | null][] = [
      [96, 70, 2],
      [95, 70, 1],
      [74, 46, 1],
      [73, 46, 0],
      [46, 24, 0],
      [45, 24, null],
      [200, 23, null],
    ];
    for (const [w, h, level] of cases) expect(textLevel(w, h)).toBe(level);
  });

  it('reads shares as rounded percents', () => {
    expect(shareText(0.256)).toBe('26%');
    expect(shareText(0.0456)).toBe('4.6%');
    expect(shareText(0.009)).toBe('<1%');
  });

  it('takes the kind from the last extension', () => {
    expect(tileKind('a.tar.GZ', false)).toBe('archive');
    expect(tileKind('noext', false)).toBe('other');
    expect(tileKind('photo.jpg', true)).toBe('folder');
  });
});
