import { describe, expect, it } from 'vitest';
import {
  chosenPaths,
  preselected,
  readAppDataFolders,
  readJunkItems,
  splitPhotos,
} from './cleanup';

const item = (id: string, kind: string, children: string[], extra: object = {}) => ({
  id,
  label: id,
  group: 'G',
  kind,
  note: '',
  tool: null,
  roots: [],
  bytes: children.length,
  files: children.length,
  children: children.map((path) => ({ path, bytes: 1 })),
  heldBack: 0,
  partial: false,
  cut: false,
  exists: true,
  unusual: false,
  ...extra,
});

describe('the junk scan on the page', () => {
  const items = readJunkItems({
    items: [
      item('temp', 'safe', ['/t/a', '/t/b']),
      item('odd', 'safe', ['/odd/x'], { unusual: true }),
      item('pip', 'maybe', ['/c/pip/w']),
      item('apt', 'admin', []),
      item('held', 'safe', [], { heldBack: 3 }),
      { id: 'bad', kind: 'sometimes' },
      null,
    ],
    cancelled: false,
  });

  it('keeps well-formed entries only', () => {
    expect(items.map((i) => i.id)).toEqual(['temp', 'odd', 'pip', 'apt', 'held']);
    expect(items[3].bytes).toBe(0);
    expect(readJunkItems({ items: 'x' })).toEqual([]);
  });

  it('preselects the safe entries that need no closer look', () => {
    expect([...preselected(items)]).toEqual(['temp']);
  });

  it('deletes only the children of chosen entries the user may clean', () => {
    expect(chosenPaths(items, new Set(['temp', 'pip', 'apt', 'held']))).toEqual([
      '/t/a',
      '/t/b',
      '/c/pip/w',
    ]);
  });
});

describe('the application-data scan and the photo selection', () => {
  it('reads folders with a path', () => {
    expect(
      readAppDataFolders({ folders: [{ path: '/h/.config/A', rel: '~/.config/A', bytes: 5 }, {}] }),
    ).toEqual([{ path: '/h/.config/A', rel: '~/.config/A', bytes: 5, files: 0, partial: false }]);
  });

  it('takes JPEG, PNG and WebP photos by name and counts the rest', () => {
    expect(
      splitPhotos(['/a/x.JPG', '/a/y.jpeg', '/a/z.webp', '/a/p.png', '/a/g.gif', '/a/d']),
    ).toEqual({ photos: ['/a/x.JPG', '/a/y.jpeg', '/a/z.webp', '/a/p.png'], skipped: 2 });
  });
});
