// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

import { defaultSettings, type Tab } from '../../core/panelStore';
import { gotoTargets, locateTarget } from './goto';
import { lockedPaths } from './lockedPaths';

describe('quick go-to', () => {
  const places = [
    { name: '下載', path: '/home/u/Downloads' },
    { name: '使用者資料夾', path: '/home/u' },
  ];

  it('lists bookmarks, recent folders and places, each path once', () => {
    const targets = gotoTargets(
      ['/srv/www', { path: '/home/u', name: 'Home' }, { name: 'no path' }, 7],
      ['/tmp/x', '/srv/www', ''],
      places,
      '',
    );
    expect(targets.map((t) => [t.group, t.name, t.path])).toEqual([
      ['bookmark', 'www', '/srv/www'],
      ['bookmark', 'Home', '/home/u'],
      ['recent', 'x', '/tmp/x'],
      ['place', '下載', '/home/u/Downloads'],
    ]);
  });

  it('filters by name or path, ignoring case', () => {
    const paths = (filter: string) =>
      gotoTargets([], ['/tmp/Reports', '/srv/www'], places, filter).map((t) => t.path);
    expect(paths('report')).toEqual(['/tmp/Reports']);
    expect(paths('下載')).toEqual(['/home/u/Downloads']);
    expect(paths('/home')).toEqual(['/home/u/Downloads', '/home/u']);
    expect(gotoTargets('not a list', null, [], '')).toEqual([]);
  });
});

describe('locate', () => {
  const entry = (name: string) => ({ name, isDir: false, size: 0, modified: 0 });
  const tab = {
    path: '/home/u',
    entries: ['..', 'notes-old.txt', 'Notes.txt', 'my notes'].map(entry),
    filter: '',
    selected: new Set<string>(),
    cursor: null,
    sortKey: 'name',
    desc: false,
  } as unknown as Tab;

  it.each([
    ['notes.txt', { folder: null, name: 'Notes.txt' }],
    ['notes', { folder: null, name: 'notes-old.txt' }],
    ['y no', { folder: null, name: 'my notes' }],
    ['/srv/www/index.html', { folder: '/srv/www', name: 'index.html' }],
    ['missing', null],
    ['  ', null],
    ['/', null],
  ])('finds %j at %j', (text, want) => {
    expect(locateTarget(text, tab, defaultSettings)).toEqual(want);
  });
});

describe('the paths of lock errors', () => {
  it('takes the local paths of the texts with error 32 or 33, each once', () => {
    expect(
      lockedPaths([
        '/home/u/a.docx: 檔案被另一個程式使用中 (os error 32)',
        '/home/u/b: 其他錯誤 (os error 5)',
        '/home/u/c.db: 鎖定 (os error 33)',
        '/home/u/a.docx: 檔案被另一個程式使用中 (os error 32)',
        'sftp://h/x: busy (os error 32)',
        'no path here (os error 32)',
      ]),
    ).toEqual(['/home/u/a.docx', '/home/u/c.db']);
  });
});
