import { describe, expect, it } from 'vitest';
import {
  emptyText,
  headerCells,
  listGeometry,
  nextSort,
  scrollToShow,
  thumbnailSize,
  thumbnailType,
  typeColorOf,
  typeColorRules,
  unitsInView,
  wantsThumbnail,
  type SortOrder,
} from './listLayout';
import type { Entry, SortKey } from './records';

/** A listing entry; a name ending in "/" makes a folder. */
function entry(name: string): Entry {
  const isDir = name.endsWith('/');
  const base = { isSymlink: false, hidden: false, system: false, readonly: false };
  return {
    ...base,
    name: name.replace(/\/$/, ''),
    isDir,
    size: 1,
    modified: 0,
    created: 0,
    ext: '',
  };
}

describe('listGeometry', () => {
  const base = { density: 'normal', font: null, view: 'detail' as const, width: 600, height: 500 };

  it.each([
    // density, font size → row height, column width, tile width, tile height
    ['compact', 13, 24, 200, 104, 88 + 38],
    ['normal', 13, 28, 230, 128, 112 + 38],
    ['roomy', 13, 34, 260, 160, 144 + 38],
    ['something else counts as normal', 13, 28, 230, 128, 150],
    ['normal', 20, 37, 354, 197, 181 + 58],
    ['compact', 10, 24, 200, 104, 126],
  ])('%s at %d px', (density, size, row, column, tile, tileHeight) => {
    const g = listGeometry({ ...base, density, font: { size } });
    expect([g.rowHeight, g.columnWidth, g.tileWidth, g.tileHeight]).toEqual([
      row,
      column,
      tile,
      tileHeight,
    ]);
    expect(g.tilePicture).toBe(tile - 16);
  });

  it.each([
    [null, 13],
    [{ size: 99 }, 20],
    [{ size: 4 }, 10],
    [{ size: 14.6 }, 15],
    [{ size: 'big' }, 13],
  ])('reads the font setting %j as %d px', (font, size) => {
    expect(listGeometry({ ...base, font }).fontSize).toBe(size);
  });

  it.each([
    // view, width, height → page size (normal density: rows 28, columns 230, tiles 128 × 150)
    ['detail', 600, 500, 16],
    ['detail', 600, 60, 3],
    ['detail', 600, 0, 3],
    ['list', 600, 500, 17],
    ['list', 200, 500, 17],
    ['list', 1000, 500, 17 * 3],
    ['thumbs', 600, 500, 2 * 4],
    ['thumbs', 100, 100, 1],
  ] as const)('page size of the %s view at %d × %d is %d', (view, width, height, page) => {
    expect(listGeometry({ ...base, view, width, height }).pageSize).toBe(page);
  });

  it('shares rows per column and tiles per row', () => {
    const g = listGeometry({ ...base, width: 600, height: 500 });
    expect([g.rowsPerColumn, g.tilesPerRow]).toEqual([17, 4]);
    const tiny = listGeometry({ ...base, width: 0, height: 0 });
    expect([tiny.rowsPerColumn, tiny.tilesPerRow]).toEqual([1, 1]);
  });
});

describe('units in view', () => {
  it.each([
    // scroll, view size, unit size, count, overscan → start, end
    [0, 280, 28, 100_000, 14, 0, 24],
    [28 * 500, 280, 28, 100_000, 14, 486, 524],
    [28 * 500 + 10, 280, 28, 100_000, 14, 486, 525],
    [28 * 99_990, 280, 28, 100_000, 14, 99_976, 100_000],
    [0, 280, 28, 5, 3, 0, 5],
    [0, 280, 28, 0, 3, 0, 0],
  ])('scrolled to %d', (scroll, view, size, count, overscan, start, end) => {
    expect(unitsInView(scroll, view, size, count, overscan)).toEqual({ start, end });
  });

  it.each([
    ['in view: no scroll', 100, 200, 150, 28, 100],
    ['above: its start', 100, 200, 56, 28, 56],
    ['below: its end at the bottom', 100, 200, 300, 28, 128],
    ['taller than the view: its start', 100, 20, 300, 28, 300],
  ])('%s', (_, scroll, view, start, size, want) => {
    expect(scrollToShow(scroll, view, start, size)).toBe(want);
  });
});

describe('sort order of the header', () => {
  it.each<[SortOrder, SortKey, SortOrder]>([
    [{ sortKey: 'name', desc: false }, 'name', { sortKey: 'name', desc: true }],
    [{ sortKey: 'name', desc: true }, 'name', { sortKey: 'name', desc: false }],
    [{ sortKey: 'name', desc: false }, 'size', { sortKey: 'size', desc: true }],
    [{ sortKey: 'name', desc: false }, 'modified', { sortKey: 'modified', desc: true }],
    [{ sortKey: 'size', desc: true }, 'ext', { sortKey: 'ext', desc: false }],
    [{ sortKey: 'size', desc: true }, 'size', { sortKey: 'size', desc: false }],
    [{ sortKey: 'modified', desc: true }, 'path', { sortKey: 'path', desc: false }],
    [{ sortKey: 'ext', desc: true }, 'name', { sortKey: 'name', desc: false }],
  ])('%j then a click on %s', (current, key, want) => {
    expect(nextSort(current, key)).toEqual(want);
  });

  it('marks the current key with its direction', () => {
    const cells = headerCells({ sortKey: 'size', desc: true }, false);
    expect(cells.map((c) => [c.key, c.arrow])).toEqual([
      ['name', ''],
      ['ext', ''],
      ['size', '▼'],
      ['modified', ''],
    ]);
    expect(headerCells({ sortKey: 'name', desc: false }, false)[0].arrow).toBe('▲');
  });

  it('has the location cell in a result list', () => {
    const second = headerCells({ sortKey: 'path', desc: false }, true)[1];
    expect(second).toMatchObject({ key: 'path', label: '位置 {0}', arrow: '▲' });
  });
});

describe('thumbnails', () => {
  it.each([
    ['photo.JPG', '/home/a', false, true],
    ['scan.tiff', '/home/a', false, true],
    ['logo.svg', '/home/a', false, false],
    ['notes.txt', '/home/a', false, false],
    ['photo.png', '/home/a/x.zip>', true, false],
    ['photo.png', 'sftp://u@h/home', false, false],
  ])('%s in %s (archive %s): %s', (name, location, inArchive, want) => {
    expect(wantsThumbnail(entry(name), location, inArchive)).toBe(want);
  });

  it('never for a folder', () => {
    expect(wantsThumbnail(entry('pics.png/'), '/home/a', false)).toBe(false);
  });

  it.each([
    [96, 128],
    [97, 256],
  ])('a %d px picture asks for %d', (side, size) => {
    expect(thumbnailSize(side)).toBe(size);
  });

  it('tells PNG from JPEG by the first byte', () => {
    expect(thumbnailType(new Uint8Array([137, 80]))).toBe('image/png');
    expect(thumbnailType(new Uint8Array([0xff, 0xd8]))).toBe('image/jpeg');
  });
});

describe('type colours', () => {
  it('are off unless switched on', () => {
    expect(typeColorRules(undefined)).toBeNull();
    expect(typeColorRules({ on: false })).toBeNull();
  });

  it('use the default rules when the list is missing or malformed', () => {
    for (const rules of [undefined, 'x', [{ id: 'a', masks: '*.x', color: 'red' }]]) {
      const read = typeColorRules({ on: true, rules })!;
      expect(read.map((r) => r.id)).toEqual(['exe', 'arc', 'img', 'media', 'doc', 'code', 'tmp']);
    }
  });

  it.each([
    ['setup.EXE', 'var(--tw-tc-p4)'],
    ['backup.tar', 'var(--tw-tc-p1)'],
    ['main.cpp', 'var(--tw-tc-p2)'],
    ['readme', null],
  ])('colour %s by the default rules', (name, colour) => {
    const rules = typeColorRules({ on: true });
    expect(typeColorOf(rules, entry(name), name)).toBe(colour);
  });

  it('take the first matching rule and leave folders alone', () => {
    const rules = typeColorRules({
      on: true,
      rules: [
        { id: 'a', name: 'A', masks: 'report*', color: '#112233' },
        { id: 'b', name: 'B', masks: '*.txt', color: 'p3' },
      ],
    });
    expect(typeColorOf(rules, entry('report.txt'), 'report.txt')).toBe('#112233');
    expect(typeColorOf(rules, entry('notes.txt'), 'notes.txt')).toBe('var(--tw-tc-p3)');
    expect(typeColorOf(rules, entry('report/'), 'report')).toBeNull();
  });
});

describe('empty list text', () => {
  it.each([
    [{ filter: 'x', path: '/a' }, '沒有符合的項目'],
    [{ filter: '', path: '/a' }, '這個資料夾是空的'],
  ])('%j', (tab, text) => {
    expect(emptyText(tab)).toBe(text);
  });
});
