// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend } from '../../shell/fake';

import { panelStore, type View } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import { runAction } from '../actionRuns';
import { driveMenu } from '../drives/driveMenu';
import { clearQuickOnFolderChange, typeAhead } from '../keyboard';
import { lastToastId, toastsAfter } from '../toastMarks';
import { namesMatching, selectNames } from './toolRuns';

const DIR = '/home/u/work';
const NAMES = ['docs', 'a.txt', 'B.TXT', 'c.log', 'README', 'notes.md'];
let mark = 0;

const listed = () => NAMES.map((name) => ({ name, isDir: name === 'docs', size: 1, modified: 0 }));

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

async function run(action: string): Promise<void> {
  runAction(action);
  await flush();
}

const tab = () => panelStore.activeTab(0);
const selected = () => [...tab().selected].sort();

beforeAll(async () => {
  answerStoreStart(listed);
  await panelStore.init();
});

beforeEach(async () => {
  await panelStore.navigate(0, DIR);
  panelStore.setSide(0);
  panelStore.setDialog(null);
  panelStore.patchTab(0, { selected: new Set(), cursor: 'a.txt' });
  mark = lastToastId();
});

describe('selection by masks', () => {
  it.each([
    ['*.txt', ['B.TXT', 'a.txt']],
    // "*.*" stands for every name, those without a full stop too; ".." never counts.
    ['*.*', ['B.TXT', 'README', 'a.txt', 'c.log', 'docs', 'notes.md']],
    ['*.log;*.md', ['c.log', 'notes.md']],
    ['?.txt', ['B.TXT', 'a.txt']],
    ['nothing*', []],
  ])('%s selects %j', (mask, want) => {
    selectNames(0, namesMatching(0, mask), true);
    expect(selected()).toEqual(want);
  });

  it('takes the matches out in the remove mode and keeps the rest', () => {
    panelStore.patchTab(0, { selected: new Set(['a.txt', 'c.log', 'docs']) });
    selectNames(0, namesMatching(0, '*.txt'), false);
    expect(selected()).toEqual(['c.log', 'docs']);
  });

  it('opens the dialog of its mode from Num + and Num −', async () => {
    await run('select.mask.add');
    expect(panelStore.get().dialog).toEqual({ type: 'select', side: 0, mode: 'add' });
    panelStore.setDialog(null);
    await run('select.mask.remove');
    expect(panelStore.get().dialog).toEqual({ type: 'select', side: 0, mode: 'remove' });
  });
});

describe('same extension and restore', () => {
  it('adds and removes the files of the cursor file’s extension', async () => {
    await run('select.sameExt.add');
    expect(selected()).toEqual(['B.TXT', 'a.txt']);
    panelStore.patchTab(0, { cursor: 'B.TXT' });
    await run('select.sameExt.remove');
    expect(selected()).toEqual([]);
  });

  it('refuses a folder under the cursor', async () => {
    panelStore.patchTab(0, { cursor: 'docs' });
    await run('select.sameExt.add');
    expect(selected()).toEqual([]);
    expect(toastsAfter(mark)).toEqual(['游標要停在檔案上(資料夾沒有副檔名)']);
  });

  it('brings back the selection a change replaced, limited to the entries present', async () => {
    panelStore.patchTab(0, { selected: new Set(['a.txt', 'c.log']) });
    selectNames(0, ['notes.md'], true);
    panelStore.patchTab(0, { selected: new Set() });
    await run('select.restore');
    expect(selected()).toEqual(['a.txt', 'c.log']);
  });

  it.each([
    ['select.all', ['B.TXT', 'README', 'a.txt', 'c.log', 'docs', 'notes.md']],
    ['select.none', []],
    ['select.invert', ['B.TXT', 'a.txt', 'docs', 'notes.md']],
  ])('brings back the selection %s replaced', async (action, after) => {
    panelStore.patchTab(0, { selected: new Set(['README', 'c.log']) });
    await run(action);
    expect(selected()).toEqual(after);
    await run('select.restore');
    expect(selected()).toEqual(['README', 'c.log']);
  });

  it('keeps the selection a folder change left behind', async () => {
    panelStore.patchTab(0, { selected: new Set(['a.txt']) });
    await panelStore.navigate(0, `${DIR}/docs`);
    await panelStore.navigate(0, DIR);
    await run('select.restore');
    expect(selected()).toEqual(['a.txt']);
  });

  it('says when nothing is remembered or none of it is here', async () => {
    panelStore.rememberSelection(0);
    await run('select.restore');
    panelStore.patchTab(0, { selected: new Set(['a.txt']) });
    panelStore.rememberSelection(0);
    backend.handlers.set('list_dir', (args) => ({
      path: String(args.path),
      entries: [{ name: 'other', isDir: false, size: 1, modified: 0 }],
      inArchive: false,
    }));
    try {
      await panelStore.reload(0);
      await run('select.restore');
    } finally {
      answerStoreStart(listed);
      await panelStore.reload(0);
    }
    expect(toastsAfter(mark)).toEqual(['沒有可還原的選取', '先前選取的項目都不在這裡了']);
  });
});

describe('sideways cursor steps', () => {
  it.each<[View, string, string, string]>([
    ['detail', 'cursor.right', 'a.txt', 'a.txt'],
    ['list', 'cursor.right', 'a.txt', 'c.log'],
    ['list', 'cursor.left', 'c.log', 'a.txt'],
    ['thumbs', 'cursor.right', 'a.txt', 'B.TXT'],
    ['thumbs', 'cursor.down', 'a.txt', 'c.log'],
    ['thumbs', 'cursor.up', 'c.log', 'a.txt'],
  ])('in the %s view %s goes from %s to %s', async (view, action, from, to) => {
    // The rows in listing order, after "..": docs, a.txt, B.TXT, c.log, README, notes.md.
    expect(tab().entries.map((e) => e.name)).toEqual(NAMES);
    panelStore.setListMetrics({ view, pageSize: 10, rowsPerColumn: 2, tilesPerRow: 2 });
    panelStore.patchTab(0, { cursor: from });
    await run(action);
    expect(tab().cursor).toBe(to);
  });
});

describe('the drive menu, the history menu and swapping', () => {
  it('opens the drive menu of the named side and makes it active', async () => {
    panelStore.setSide(0);
    await run('nav.drives.r');
    expect(driveMenu.get().open?.side).toBe(1);
    expect(panelStore.get().side).toBe(1);
    driveMenu.set({ open: null });
  });

  it('exchanges the two panes with their tabs', async () => {
    const [left, right] = panelStore.get().panes;
    await run('nav.swap');
    expect(panelStore.get().panes).toEqual([right, left]);
    await run('nav.swap');
    expect(panelStore.get().panes).toEqual([left, right]);
  });
});

describe('type-ahead', () => {
  it('clears its text when the folder changes', async () => {
    const stop = clearQuickOnFolderChange();
    try {
      typeAhead('r');
      expect(panelStore.get().quick).toBe('r');
      expect(tab().cursor).toBe('README');
      await panelStore.navigate(0, `${DIR}/docs`);
      expect(panelStore.get().quick).toBe('');
    } finally {
      stop();
    }
  });
});

describe('comparing two files', () => {
  it('takes two selected files of the active side, or its file and the other side’s', async () => {
    backend.handlers.set('compare_files', () => null);
    await panelStore.navigate(1, DIR);
    panelStore.patchTab(1, { selected: new Set(), cursor: 'c.log' });
    const compared = () => backend.calls.filter(([n]) => n === 'compare_files').map(([, a]) => a);
    const before = compared().length;

    panelStore.patchTab(0, { selected: new Set(['a.txt', 'notes.md']), cursor: 'a.txt' });
    await run('tool.compareFiles');
    panelStore.patchTab(0, { selected: new Set(), cursor: 'B.TXT' });
    await run('tool.compareFiles');

    expect(
      compared()
        .slice(before)
        .map((a) => [a.left, a.right]),
    ).toEqual([
      [`${DIR}/a.txt`, `${DIR}/notes.md`],
      [`${DIR}/B.TXT`, `${DIR}/c.log`],
    ]);
  });

  it('asks for two files when three are selected', async () => {
    panelStore.patchTab(0, { selected: new Set(['a.txt', 'B.TXT', 'c.log']) });
    await run('tool.compareFiles');
    expect(toastsAfter(mark)).toContain('請選取兩個檔案,或在兩邊各選一個檔案');
  });
});
