import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});
vi.mock('../shell', () => ({
  invoke: () => Promise.reject('none'),
  listen: () => () => undefined,
}));

import { drive, entry, tab } from '../core/panelStore.fixtures';
import {
  driveFor,
  exitEditLines,
  historyMenuPlacement,
  listFont,
  paneError,
  paneLabel,
  paneStatusText,
  pathCommit,
  tabDropIndex,
} from './frame';

describe('drive of a location', () => {
  const drives = [
    drive('/', { free: 1 }),
    drive('/home', { free: 2 }),
    drive('/home/a/mnt', { free: 3 }),
    drive('C:\\', { free: 4 }),
  ];
  it.each([
    ['/home/a', 2],
    ['/home', 2],
    ['/homework', 1],
    ['/home/a/mnt/x', 3],
    ['/home/a/mnt.zip>/x', 2],
    ['c:\\Users', 4],
    ['D:\\x', null],
    ['sftp://h/home', null],
  ])('%s is on the drive with %s free', (location, free) => {
    expect(driveFor(drives, location)?.free ?? null).toBe(free);
  });
});

describe('path bar commit', () => {
  const saved = [
    { id: 'p1', name: 'Prod', host: 'h1', port: 22, user: 'u', auth: 'key' },
    { id: 'p2', name: 'twin', host: 'h2', port: 22, user: 'u', auth: 'key' },
    { id: 'p3', name: 'Twin ', host: 'h3', port: 22, user: 'u', auth: 'key' },
  ];
  it.each([
    ['', { kind: 'none' }],
    ['  /home/a ', { kind: 'none' }],
    [' /tmp ', { kind: 'navigate', path: '/tmp' }],
    ['prod', { kind: 'saved' }],
    ['p2', { kind: 'saved' }],
    ['twin', { kind: 'navigate', path: 'twin' }],
    ['SFTP://u@H/x/', { kind: 'navigate', path: 'sftp://u@h/x' }],
  ])('%j does %j', (text, want) => {
    expect(pathCommit(text, '/home/a', saved)).toMatchObject(want);
  });
});

describe('pane texts', () => {
  const entries = [entry('d/'), entry('e/'), entry('a', { size: 1000 }), entry('b', { size: 24 })];
  const visible = [entry('../'), ...entries];

  it('counts folders and files and marks a total that misses folder sizes', () => {
    expect(paneStatusText(tab({ entries }), visible)).toBe('2 個資料夾 · 2 個檔案 · ≥ 1.00 KB');
    expect(paneStatusText(tab({ entries, selected: new Set(['a', 'b']) }), visible)).toBe(
      '已選 2 / 4 項 · 1.00 KB',
    );
    expect(paneStatusText(tab({ entries, selected: new Set(['d', 'b']) }), visible)).toBe(
      '已選 2 / 4 項 · ≥ 24 B',
    );
  });

  it('adds the measured folder sizes, a lower bound only while one is missing', () => {
    const measured = (sizes: Record<string, number>) => (e: { name: string }) =>
      sizes[e.name] ?? null;
    const all = measured({ d: 2000, e: 48 });
    expect(paneStatusText(tab({ entries }), visible, all)).toBe('2 個資料夾 · 2 個檔案 · 3.00 KB');
    expect(paneStatusText(tab({ entries }), visible, measured({ d: 2000 }))).toBe(
      '2 個資料夾 · 2 個檔案 · ≥ 2.95 KB',
    );
    expect(paneStatusText(tab({ entries, selected: new Set(['d', 'b']) }), visible, all)).toBe(
      '已選 2 / 4 項 · 1.98 KB',
    );
  });

  it('labels the pane region', () => {
    expect(paneLabel(1, false, tab({ cursor: 'a', selected: new Set(['a']) }), false)).toBe(
      '右窗格 · 非作用中窗格 · 位置 /home/a · 游標 a · 已選取 1 個項目',
    );
    expect(paneLabel(0, true, tab({ path: 'search:2' }), true)).toBe(
      '左窗格 · 作用中窗格 · 位置 搜尋結果 · 游標 無游標項目 · 已選取 0 個項目',
    );
  });

  // The tab keeps the back end's text; every place it is shown translates it (here the OS error
  // part, which the language layer rewrites in every language).
  it.each([
    ['an empty local listing', {}, true],
    ['an empty remote listing', { path: 'sftp://h/x' }, true],
    ['a remote listing still shown', { path: 'sftp://h/x', entries: [entry('a')] }, false],
  ])('shows the failure of %s translated', (_, fields, over) => {
    const error = 'read /x: No such file or directory (os error 2)';
    expect(paneError(tab({ ...fields, error }))).toEqual({
      text: 'read /x: 找不到檔案 (os error 2)',
      over,
    });
  });

  it.each([
    ['no failure', { entries: [] }],
    ['a failure while loading again', { error: 'x', loading: true }],
    ['a local listing still shown', { error: 'x', entries: [entry('a')] }],
  ])('shows nothing for %s', (_, fields) => {
    expect(paneError(tab(fields))).toBeNull();
  });

  it('writes one line per open remote edit', () => {
    expect(
      exitEditLines([
        { name: 'a.txt', unsynced: true, editorOpen: true },
        { name: 'b.txt', unsynced: true, editorOpen: false },
        { name: 'c.txt', unsynced: false, editorOpen: true },
      ]),
    ).toEqual([
      'a.txt:有修改還沒上傳(編輯器還開著)',
      'b.txt:有修改還沒上傳',
      'c.txt:編輯器還開著(之後的存檔不會上傳)',
    ]);
  });
});

describe('placement', () => {
  it.each([
    [[100, 200, 300], 50, 0],
    [[100, 200, 300], 150, 1],
    [[100, 200, 300], 200, 2],
    [[100, 200, 300], 900, 2],
  ])('tabs ending at %j: a pointer at %i lands on %i', (edges, x, want) => {
    expect(tabDropIndex(edges, x)).toBe(want);
  });

  it('keeps the history menu 300..520 px wide and inside the window', () => {
    expect(historyMenuPlacement({ left: 2, bottom: 40, width: 100 }, 1000, 600)).toEqual({
      left: 8,
      top: 44,
      width: 300,
      maxHeight: 544,
    });
    expect(historyMenuPlacement({ left: 700, bottom: 40, width: 900 }, 1000, 600)).toMatchObject({
      left: 472,
      width: 520,
    });
  });
});

describe('list font', () => {
  it.each([
    [undefined, { family: null, size: null, all: false }],
    [{ size: 13.4 }, { family: null, size: null, all: false }],
    [{ size: 40 }, { family: null, size: 20, all: false }],
    [
      { size: 3, mono: true },
      { family: 'ui-monospace, monospace', size: 10, all: false },
    ],
    [
      { family: 'Noto  Sans";}body{x', all: true },
      { size: null, all: true },
    ],
  ])('%j gives %j', (setting, want) => {
    expect(listFont(setting)).toMatchObject(want);
  });

  it('keeps only harmless characters of a family', () => {
    expect(listFont({ family: 'Noto  Sans";}body{x' }).family).toMatch(/^"Noto Sansbodyx", /);
    expect(listFont({ family: 'x'.repeat(80) }).family).toMatch(/^"x{64}"/);
  });
});
