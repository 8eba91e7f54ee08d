import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, emitEvent as emit, resetBackend, callsOf } from '../shell/fake';

import {
  clipboardSource,
  createPanelStore,
  historyJump,
  historyList,
  isLoginFailed,
  archivePasswordFailure,
  isHostKeyChanged,
  isToolNeeded,
  layoutSignature,
  mergeSettings,
  openTarget,
  parseHostKeyWarning,
  SearchResultSets,
  targetEntries,
  visibleEntries,
  type Entry,
} from './panelStore';
import { entry, tab } from './panelStore.fixtures';

const NOT_FOUND = '找不到資料夾';

/** A folder tree: path → entry names ("x/" for a folder). */
let tree: Record<string, Entry[]>;

function setTree(folders: Record<string, (string | Entry)[]>): void {
  tree = Object.fromEntries(
    Object.entries(folders).map(([path, names]) => [
      path,
      names.map((n) => (typeof n === 'string' ? entry(n) : n)),
    ]),
  );
}

function listing(args: Record<string, unknown>) {
  const path = String(args.path);
  if (!(path in tree)) throw NOT_FOUND;
  return { path, entries: tree[path], inArchive: path.includes('>') };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

/** A store whose panes show the given folders, both listed. */
async function storeAt(left: string, right = left, settings: Record<string, unknown> = {}) {
  backend.handlers.set('load_settings', () => ({
    ...settings,
    session: {
      panes: [
        { tabs: [{ path: left, sortKey: 'name', desc: false }], active: 0, view: 'detail' },
        { tabs: [{ path: right, sortKey: 'name', desc: false }], active: 0, view: 'detail' },
      ],
      activeSide: 0,
    },
  }));
  const store = createPanelStore();
  await store.init();
  backend.calls.length = 0;
  return store;
}

const names = (entries: Entry[]) => entries.map((e) => e.name);

beforeEach(() => {
  resetBackend();
  setTree({
    '/': ['home/', 'tmp/'],
    '/home': ['a/'],
    '/home/a': ['b/', 'B2/', 'f.txt'],
    '/home/a/b': [],
  });
  backend.handlers.set('list_dir', listing);
  backend.handlers.set('save_settings', () => null);
  backend.handlers.set('watch_dirs', () => null);
  backend.handlers.set('drives', () => [{ path: '/', free: 5 }]);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('state object', () => {
  it('merges fields shallowly and tells subscribers until they leave', () => {
    const store = createPanelStore();
    const seen: string[] = [];
    const leave = store.subscribe(() => seen.push(store.get().quick));
    const before = store.get();
    store.set({ quick: 'ab' });
    expect(store.get().panes).toBe(before.panes);
    expect(store.get()).not.toBe(before);
    leave();
    store.set({ quick: 'abc' });
    expect(seen).toEqual(['ab']);
    expect(store.get().quick).toBe('abc');
  });

  it.each([
    [null, false, false],
    [{ showHidden: true }, true, true],
    [{ showHidden: true, showSystem: false }, true, false],
    [{ showHidden: 'yes' }, 'yes', false],
    [{ showSystem: true }, false, true],
  ])('settings %j give showHidden %s and showSystem %s', (loaded, hidden, system) => {
    const s = mergeSettings(loaded);
    expect(s.showHidden).toBe(hidden);
    expect(s.showSystem).toBe(system);
    expect(s.theme).toBe('dark');
    expect(s.confirmDelete).toBe(true);
  });
});

describe('init', () => {
  it('restores the saved panes, clamping the active tab and replacing remote folders', async () => {
    backend.handlers.set('load_settings', () => ({
      session: {
        panes: [
          {
            tabs: [
              { path: '/home', sortKey: 'size', desc: true },
              { path: '/tmp', sortKey: 'bogus', desc: false },
            ],
            active: 7,
            view: 'thumbs',
          },
          {
            tabs: [{ path: 'sftp://u@h/srv', sortKey: 'name', desc: false }],
            active: 0,
            view: 'grid',
          },
        ],
        activeSide: 1,
      },
    }));
    backend.handlers.set('places', () => [{ name: '使用者資料夾', path: '/home/a' }]);
    setTree({ ...tree, '/tmp': [] });
    const store = createPanelStore();
    await store.init();
    const { panes, side, ready } = store.get();
    expect(ready).toBe(true);
    expect(side).toBe(1);
    expect(panes[0].tabs.map((t) => [t.path, t.sortKey, t.desc])).toEqual([
      ['/home', 'size', true],
      ['/tmp', 'name', false],
    ]);
    expect(panes[0].active).toBe(1);
    expect(panes[0].view).toBe('thumbs');
    expect(panes[1].tabs[0].path).toBe('/home/a');
    expect(panes[1].view).toBe('detail');
    // Only the active tabs are listed.
    expect(
      callsOf('list_dir')
        .map((a) => a.path)
        .sort(),
    ).toEqual(['/home/a', '/tmp']);
    expect(callsOf('watch_dirs')).toEqual([{ paths: ['/tmp', '/home/a'] }]);
  });

  it('opens the user folder and the downloads without a session, and the root when places fail', async () => {
    backend.handlers.set('places', () => [
      { name: '使用者資料夾', path: '/home' },
      { name: '下載', path: '/home/a' },
    ]);
    let store = createPanelStore();
    await store.init();
    expect(store.get().panes.map((p) => p.tabs[0].path)).toEqual(['/home', '/home/a']);

    backend.handlers.delete('places');
    backend.handlers.delete('load_settings');
    store = createPanelStore();
    await store.init();
    expect(store.get().panes.map((p) => p.tabs[0].path)).toEqual(['/', '/']);
    expect(store.get().settings.theme).toBe('dark');
  });

  it('sends a pane whose saved folder is gone to the root with a note', async () => {
    const store = await storeAt('/gone', '/home');
    expect(store.activeTab(0).path).toBe('/');
    expect(store.activeTab(0).error).toBeNull();
    expect(store.activeTab(0).back).toEqual([]);
    expect(store.get().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', NOT_FOUND],
      ['info', '上次的位置 /gone 已不存在或無法開啟，已改為根目錄 /。'],
    ]);
  });

  it('runs once', async () => {
    const store = createPanelStore();
    await Promise.all([store.init(), store.init()]);
    expect(backend.calls.filter(([n]) => n === 'load_settings')).toHaveLength(1);
  });

  describe('over a reload the page makes itself', () => {
    // The window's session storage, which lives through the window's reloads.
    const items = new Map<string, string>();
    beforeEach(() => {
      items.clear();
      (globalThis as Record<string, unknown>).sessionStorage = {
        getItem: (k: string) => items.get(k) ?? null,
        setItem: (k: string, v: string) => void items.set(k, v),
        removeItem: (k: string) => void items.delete(k),
      };
    });
    afterEach(() => {
      delete (globalThis as Record<string, unknown>).sessionStorage;
    });

    it('brings back every tab with its history and cursor, once', async () => {
      const before = await storeAt('/home', '/');
      await before.navigate(0, '/home/a');
      await before.navigate(0, '/home/a/b');
      await before.navigate(0, '/home/a');
      before.moveCursor(0, 'down');
      await before.addTab(1, '/tmp');
      setTree({ ...tree, '/tmp': ['t.txt'] });
      await before.reload(1);
      // The saved session still holds the old layout; the kept panes win over it.
      before.keepForReload();

      const after = createPanelStore();
      await after.init();
      const [left, right] = after.get().panes;
      const was = before.get().panes;
      expect(left.tabs[0]).toMatchObject({
        path: '/home/a',
        back: was[0].tabs[0].back,
        fwd: was[0].tabs[0].fwd,
        cursor: was[0].tabs[0].cursor,
      });
      expect(left.tabs[0].back).toEqual(['/home', '/home/a', '/home/a/b']);
      expect(left.tabs[0].cursor).toBe('B2');
      expect(right.tabs.map((t) => t.path)).toEqual(['/', '/tmp']);
      expect(right.active).toBe(1);

      // A later start of the window restores the saved session as before.
      const again = createPanelStore();
      await again.init();
      expect(again.get().panes[0].tabs[0]).toMatchObject({ path: '/home', back: [] });
    });

    it('lists a kept tab with a history when it becomes the shown one', async () => {
      const before = await storeAt('/home');
      await before.navigate(0, '/home/a');
      await before.addTab(0, '/home');
      before.keepForReload();
      const after = createPanelStore();
      await after.init();
      expect(after.get().panes[0].tabs[0].entries).toEqual([]);
      after.closeTab(0, 1);
      await flush();
      expect(names(after.activeTab(0).entries)).toEqual(['b', 'B2', 'f.txt']);
      expect(after.activeTab(0).back).toEqual(['/home']);
    });
  });
});

describe('navigate', () => {
  it('keeps history: a pushed change goes to back (at most 100) and empties forward', async () => {
    const store = await storeAt('/home');
    store.patchTab(0, { fwd: ['/x'], back: Array.from({ length: 100 }, (_, i) => `/old${i}`) });
    await store.navigate(0, '/home/a');
    let tab = store.activeTab(0);
    expect(tab.back).toHaveLength(100);
    expect(tab.back.at(-1)).toBe('/home');
    expect(tab.back[0]).toBe('/old1');
    expect(tab.fwd).toEqual([]);

    store.patchTab(0, { fwd: ['/y'] });
    await store.navigate(0, '/home', { push: false });
    tab = store.activeTab(0);
    expect(tab.back.at(-1)).toBe('/home');
    expect(tab.fwd).toEqual(['/y']);
  });

  it('drops the answer of an older request, even when it arrives last', async () => {
    const store = await storeAt('/home');
    const waiting: (() => void)[] = [];
    backend.handlers.set(
      'list_dir',
      (args) => new Promise((done) => waiting.push(() => done(listing(args)))),
    );
    const first = store.navigate(0, '/home/a');
    await flush();
    const second = store.navigate(0, '/');
    await flush();
    const [a, b] = callsOf('list_dir');
    expect([a.panel, b.panel]).toEqual(['0:0', '0:0']);
    expect(Number(b.req)).toBeGreaterThan(Number(a.req));
    waiting[1]();
    await second;
    waiting[0]();
    await first;
    const tab = store.activeTab(0);
    expect(tab.path).toBe('/');
    expect(names(tab.entries)).toEqual(['home', 'tmp']);
    expect(tab.back).toEqual(['/home']);
  });

  it.each([
    ['a POSIX folder', { '/home/a': ['b/', 'B/'], '/home/a/B': [] }, '/home/a/B', '/home/a', 'B'],
    [
      'a POSIX folder without folding',
      { '/home/a': ['b/'], '/home/a/B': [] },
      '/home/a/B',
      '/home/a',
      null,
    ],
    [
      'a Windows folder, case folded',
      { 'C:\\a': ['b/'], 'C:\\a\\B': [] },
      'C:\\a\\B',
      'C:\\a',
      'b',
    ],
    [
      'an archive folder',
      { '/d/x.zip>': ['dir/'], '/d/x.zip>/dir': [] },
      '/d/x.zip>/dir',
      '/d/x.zip>',
      'dir',
    ],
    ['an archive top level', { '/d': ['x.zip'], '/d/x.zip>': [] }, '/d/x.zip>', '/d', 'x.zip'],
  ])(
    'going up from %s puts the cursor on the folder left',
    async (_, folders, from, to, cursor) => {
      setTree(folders as Record<string, string[]>);
      const store = await storeAt(from);
      await store.navigate(0, to);
      // Without a match the cursor lands on the first visible row, the parent row here.
      expect(store.activeTab(0).cursor).toBe(cursor ?? (to === '/home/a' ? '..' : null));
    },
  );

  it('clears selection and filter on a change of folder and keeps what still exists otherwise', async () => {
    const store = await storeAt('/home/a');
    store.patchTab(0, { selected: new Set(['f.txt', 'b']), filter: 'b', cursor: 'b' });
    setTree({ ...tree, '/home/a': ['b/', 'g.txt'] });
    await store.navigate(0, '/home/a');
    let tab = store.activeTab(0);
    expect([...tab.selected]).toEqual(['b']);
    expect(tab.filter).toBe('b');
    expect(tab.cursor).toBe('b');

    await store.navigate(0, '/home');
    tab = store.activeTab(0);
    expect(tab.selected.size).toBe(0);
    expect(tab.filter).toBe('');
    expect(store.lastSelection(0)).toEqual({ path: '/home/a', names: ['b'] });
  });

  it('puts a changed local folder first in the recent list without duplicates', async () => {
    const store = await storeAt('/home', '/home', {
      recent: ['/tmp', '/home/a', ...Array.from({ length: 40 }, (_, i) => `/r${i}`)],
    });
    await store.navigate(0, '/home/a');
    const recent = store.get().settings.recent;
    expect(recent.slice(0, 3)).toEqual(['/home/a', '/tmp', '/r0']);
    expect(recent).toHaveLength(30);
    expect(callsOf('save_settings').at(-1)).toEqual({ value: { recent } });
  });

  it.each([
    ['a missing folder', NOT_FOUND, null, NOT_FOUND],
    ['an empty failure text', '', null, '無法開啟'],
    ['a cancelled listing', 'tw:cancelled', null, null],
    ['a needed password', '需要密碼: /d/x.zip', 'password', null],
    ['a needed tool', '需要 WinRAR 才能開啟', 'rar-tool', null],
  ])('reports %s', async (_, failure, dialog, error) => {
    const store = await storeAt('/home');
    backend.handlers.set('list_dir', () => {
      throw failure;
    });
    await store.navigate(0, '/d/x.zip>/in');
    const tab = store.activeTab(0);
    expect(tab.loading).toBe(false);
    expect(tab.path).toBe('/home');
    expect(tab.error).toBe(error);
    expect(store.get().dialog?.type ?? null).toBe(dialog);
    expect(store.get().toasts.map((t) => t.text)).toEqual(error ? [error] : []);
  });

  it('opens the password dialog for the archive file with the retry of the navigation', async () => {
    const store = await storeAt('/home');
    backend.handlers.set('list_dir', () => {
      throw '密碼錯誤: x.zip';
    });
    await store.navigate(0, '/d/x.zip>/in');
    const dialog = store.get().dialog;
    expect(dialog).toMatchObject({ type: 'password', archive: '/d/x.zip', wrong: true });
    if (dialog?.type !== 'password') throw new Error('no password dialog');
    setTree({ ...tree, '/d/x.zip>/in': ['f'] });
    backend.handlers.set('list_dir', listing);
    dialog.retry();
    await flush();
    expect(store.activeTab(0).path).toBe('/d/x.zip>/in');
  });

  it('warns about names skipped by the listing', async () => {
    const store = await storeAt('/home');
    backend.handlers.set('list_dir', (args) => ({ ...listing(args), warnings: ['a', 'b'] }));
    await store.navigate(0, '/home/a');
    expect(store.get().toasts.map((t) => t.text)).toEqual(['2 個檔名因無法在 Windows 使用而略過']);
  });
});

describe('reload and cancel', () => {
  it('keeps the cursor on its name, else on the row now at its place, and keeps live selection', async () => {
    const store = await storeAt('/home/a');
    store.patchTab(0, { cursor: 'B2', selected: new Set(['b', 'f.txt']) });
    setTree({ ...tree, '/home/a': ['b/', 'c/', 'f.txt'] });
    await store.reload(0);
    let tab = store.activeTab(0);
    // Rows were .., b, B2, f.txt; B2 sat at index 2, where c now is.
    expect(tab.cursor).toBe('c');
    expect([...tab.selected].sort()).toEqual(['b', 'f.txt']);
    setTree({ ...tree, '/home/a': ['b/'] });
    await store.reload(0);
    tab = store.activeTab(0);
    expect(tab.cursor).toBe('b');
    expect([...tab.selected]).toEqual(['b']);
    expect(callsOf('list_dir').every((a) => !('panel' in a) && !('req' in a))).toBe(true);
  });

  it('moves a tab whose folder was deleted to the parent without adding history', async () => {
    const store = await storeAt('/home/a/b');
    delete tree['/home/a/b'];
    await store.reload(0);
    const tab = store.activeTab(0);
    expect(tab.path).toBe('/home/a');
    expect(tab.back).toEqual([]);
    expect(tab.cursor).toBe('b');
  });

  it('loses to a navigation started while it runs', async () => {
    const store = await storeAt('/home');
    let release!: () => void;
    backend.handlers.set('list_dir', (args) =>
      args.panel === undefined
        ? new Promise(
            (done) => (release = () => done({ path: '/home', entries: [entry('late/')] })),
          )
        : listing(args),
    );
    const reloading = store.reload(0);
    await store.navigate(0, '/home/a');
    release();
    await reloading;
    expect(store.activeTab(0).path).toBe('/home/a');
    expect(names(store.activeTab(0).entries)).toEqual(['b', 'B2', 'f.txt']);
  });

  it('cancels a running listing: stops it on the back end and drops its answer', async () => {
    const store = await storeAt('/home', '/home');
    await store.addTab(1, '/home');
    let release!: () => void;
    backend.handlers.set(
      'list_dir',
      (args) => new Promise((done) => (release = () => done(listing(args)))),
    );
    backend.handlers.set('cancel_list', () => true);
    const going = store.navigate(1, '/home/a');
    await flush();
    expect(store.activeTab(1).loading).toBe(true);
    expect(store.cancelLoad(1)).toBe(true);
    expect(callsOf('cancel_list')).toEqual([{ panel: '1:1' }]);
    release();
    await going;
    const tab = store.activeTab(1);
    expect(tab.loading).toBe(false);
    expect(tab.path).toBe('/home');
    expect(store.get().toasts.map((t) => t.text)).toEqual(['已取消載入']);
    expect(store.cancelLoad(1)).toBe(false);
  });
});

describe('tabs', () => {
  it('adds a tab after the active one with its sort, and lists it', async () => {
    const store = await storeAt('/home', '/home/a');
    store.patchTab(1, { sortKey: 'size', desc: true });
    store.setSide(0);
    await store.addTab(1);
    const pane = store.get().panes[1];
    expect(pane.active).toBe(1);
    expect(pane.tabs[1]).toMatchObject({ path: '/home/a', sortKey: 'size', desc: true, back: [] });
    expect(names(pane.tabs[1].entries)).toEqual(['b', 'B2', 'f.txt']);
    expect(store.get().side).toBe(1);
    expect(new Set(pane.tabs.map((t) => t.id)).size).toBe(2);
  });

  it('closes tabs keeping the same tab active, and never the last one', async () => {
    const store = await storeAt('/home');
    await store.addTab(0, '/home/a');
    await store.addTab(0, '/tmp');
    await store.switchTab(0, 1);
    const activeId = store.activeTab(0).id;
    store.closeTab(0, 0);
    expect(store.activeTab(0).id).toBe(activeId);
    store.closeTab(0, 0);
    expect(store.get().panes[0].tabs).toHaveLength(1);
    store.closeTab(0, 0);
    expect(store.get().panes[0].tabs).toHaveLength(1);
  });

  it('lists a restored tab that becomes active when the shown one closes', async () => {
    backend.handlers.set('load_settings', () => ({
      session: {
        panes: [
          {
            tabs: [
              { path: '/home/a', sortKey: 'name', desc: false },
              { path: '/home', sortKey: 'name', desc: false },
            ],
            active: 1,
            view: 'detail',
          },
        ],
      },
    }));
    const store = createPanelStore();
    await store.init();
    expect(store.get().panes[0].tabs[0].entries).toEqual([]);
    store.closeTab(0, 1);
    await flush();
    expect(names(store.activeTab(0).entries)).toEqual(['b', 'B2', 'f.txt']);
  });

  it.each([
    [0, 2, ['b', 'c', 'a'], 0],
    [2, 0, ['c', 'a', 'b'], 2],
    [1, 1, ['a', 'b', 'c'], 1],
    [0, 3, ['a', 'b', 'c'], 1],
  ])('moves tab %i to %i: order %j, active index %i', async (from, to, order, active) => {
    const store = await storeAt('/home');
    const pane = store.get().panes[0];
    const tabs = ['a', 'b', 'c'].map((p, i) => ({
      ...pane.tabs[0],
      id: `x${p}`,
      path: `/${p}`,
      active: i,
    }));
    store.set({ panes: [{ ...pane, tabs, active: 1 }, store.get().panes[1]] });
    store.moveTab(0, from, to);
    const after = store.get().panes[0];
    expect(after.tabs.map((t) => t.path.slice(1))).toEqual(order);
    expect(after.active).toBe(active);
    expect(after.tabs[after.active].id).toBe('xb');
  });

  it('lists a never-listed tab on switching and reloads a listed one', async () => {
    const store = await storeAt('/home');
    const pane = store.get().panes[0];
    const fresh = { ...pane.tabs[0], id: 'fresh', path: '/home/a', entries: [] };
    store.set({ panes: [{ ...pane, tabs: [pane.tabs[0], fresh] }, store.get().panes[1]] });
    await store.switchTab(0, 1);
    expect(callsOf('list_dir').map((a) => 'panel' in a)).toEqual([true]);
    await store.switchTab(0, 0);
    expect(callsOf('list_dir').map((a) => 'panel' in a)).toEqual([true, false]);
  });

  it.each([
    ['name', false, 'name', true],
    ['name', false, 'size', true],
    ['name', false, 'modified', true],
    ['size', true, 'ext', false],
    ['size', true, 'size', false],
  ] as const)('sort %s/%s then %s gives descending %s', async (key, desc, next, want) => {
    const store = await storeAt('/home');
    store.patchTab(0, { sortKey: key, desc });
    await store.setSort(0, next);
    expect(store.activeTab(0)).toMatchObject({ sortKey: next, desc: want });
    expect(callsOf('list_dir').at(-1)).toMatchObject({ sort: next, desc: want });
  });
});

describe('persistence, watch and events', () => {
  it('saves the layout 400 ms after the last change, then renews the watch', async () => {
    vi.useFakeTimers();
    const store = await storeAt('/home', '/home/a');
    const sets = store.searchResultSets;
    const search = sets.register({ paths: ['/home/a/f.txt'], origin: '/home/a' });
    backend.handlers.set('stat_entries', () => [entry('/home/a/f.txt')]);
    await store.addTab(0, search);
    store.patchTab(0, { sortKey: 'path' });
    await vi.advanceTimersByTimeAsync(300);
    store.setView(1, 'list');
    await vi.advanceTimersByTimeAsync(300);
    expect(callsOf('save_settings').filter((a) => 'session' in (a.value as object))).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    const saves = callsOf('save_settings').filter((a) => 'session' in (a.value as object));
    expect(saves).toEqual([
      {
        value: {
          session: {
            panes: [
              {
                tabs: [
                  { path: '/home', sortKey: 'name', desc: false },
                  { path: '/home/a', sortKey: 'name', desc: false },
                ],
                active: 1,
                view: 'detail',
              },
              {
                tabs: [{ path: '/home/a', sortKey: 'name', desc: false }],
                active: 0,
                view: 'list',
              },
            ],
            activeSide: 0,
          },
        },
      },
    ]);
    expect(callsOf('watch_dirs').at(-1)).toEqual({ paths: ['/home/a'] });
  });

  it('reloads the panes showing a changed folder or the folder above it', async () => {
    await storeAt('/home/a', '/home/a/b');
    emit('dir-changed', ['/home/a/b']);
    await flush();
    expect(
      callsOf('list_dir')
        .map((a) => a.path)
        .sort(),
    ).toEqual(['/home/a', '/home/a/b']);
    backend.calls.length = 0;
    emit('dir-changed', ['/home/a/b/c/d', '/tmp']);
    await flush();
    expect(callsOf('list_dir')).toEqual([]);
  });

  it('releases an archive once no tab shows it', async () => {
    setTree({ ...tree, '/d/x.zip>': ['in/'], '/d/x.zip>/in': [], '/d': ['x.zip'] });
    const store = await storeAt('/home', '/d/x.zip>');
    backend.handlers.set('archive_forget', () => null);
    await store.addTab(1, '/d/x.zip>/in');
    await store.navigate(1, '/d');
    expect(callsOf('archive_forget')).toEqual([]);
    store.closeTab(1, 0);
    expect(callsOf('archive_forget')).toEqual([{ archive: '/d/x.zip' }]);
  });

  it('shows the exit guard dialogs', async () => {
    const store = await storeAt('/home');
    emit('confirm-exit-queue', 3);
    expect(store.get().dialog).toEqual({ type: 'exit-queue', count: 3 });
    const list = [{ name: 'a.txt', unsynced: true, editorOpen: false }];
    emit('confirm-exit-edits', list);
    expect(store.get().dialog).toEqual({ type: 'exit-edits', list });
  });

  it('keeps error notes 7 s and others 3.5 s', async () => {
    vi.useFakeTimers();
    const store = createPanelStore();
    store.toast('bad', 'error');
    store.toast('fine');
    await vi.advanceTimersByTimeAsync(3499);
    expect(store.get().toasts.map((t) => t.text)).toEqual(['bad', 'fine']);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get().toasts.map((t) => t.text)).toEqual(['bad']);
    await vi.advanceTimersByTimeAsync(3500);
    expect(store.get().toasts).toEqual([]);
  });

  it('keeps new settings in the page when saving them fails', async () => {
    const store = createPanelStore();
    backend.handlers.set('save_settings', () => {
      throw '設定必須是物件';
    });
    await store.updateSettings({ density: 'compact' });
    expect(store.get().settings.density).toBe('compact');
    expect(store.get().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', '設定儲存失敗：設定必須是物件'],
    ]);
  });
});

describe('tab queries', () => {
  const entries = [
    entry('plain'),
    entry('.dot', { hidden: true }),
    entry('sys', { system: true }),
    entry('both', { hidden: true, system: true }),
  ];

  it.each([
    [false, false, ['..', 'plain']],
    [true, false, ['..', 'plain', '.dot']],
    [false, true, ['..', 'plain', 'sys']],
    [true, true, ['..', 'plain', '.dot', 'sys', 'both']],
  ])('with showHidden %s and showSystem %s shows %j', (showHidden, showSystem, want) => {
    expect(names(visibleEntries(tab({ entries }), { showHidden, showSystem }))).toEqual(want);
  });

  it('shows the parent row only with a parent or inside an archive, and hides it under a filter', () => {
    const all = { showHidden: true, showSystem: true };
    expect(names(visibleEntries(tab({ path: '/', entries }), all))[0]).toBe('plain');
    expect(names(visibleEntries(tab({ path: '/x.zip>', inArchive: true, entries }), all))[0]).toBe(
      '..',
    );
    expect(names(visibleEntries(tab({ filter: 'O', entries }), all))).toEqual(['.dot', 'both']);
    expect(
      names(
        visibleEntries(tab({ path: 'search:1', entries }), {
          showHidden: false,
          showSystem: false,
        }),
      ),
    ).toEqual(names(entries));
  });

  it('targets the selection in listing order, else the cursor unless it is the parent row', () => {
    const s = { showHidden: true, showSystem: true };
    expect(names(targetEntries(tab({ entries, selected: new Set(['sys', 'plain']) }), s))).toEqual([
      'plain',
      'sys',
    ]);
    expect(names(targetEntries(tab({ entries, cursor: 'both' }), s))).toEqual(['both']);
    expect(targetEntries(tab({ entries, cursor: '..' }), s)).toEqual([]);
  });

  it('opens the parent, a folder, or the tab folder for a file', () => {
    const sets = new SearchResultSets();
    const t = tab({ path: '/home/a' });
    expect(
      openTarget(t, visibleEntries(t, { showHidden: false, showSystem: false })[0], sets),
    ).toEqual({
      path: '/home',
      item: true,
    });
    expect(openTarget(t, entry('b/'), sets)).toEqual({ path: '/home/a/b', item: true });
    expect(openTarget(t, entry('f'), sets)).toEqual({ path: '/home/a', item: false });
    const search = sets.register({ paths: ['/x/y'], origin: '/x' });
    expect(openTarget(tab({ path: search }), entry('/x/y'), sets)).toEqual({
      path: '/x',
      item: false,
    });
    expect(openTarget(tab({ path: search }), entry('/x/d/'), sets)).toEqual({
      path: '/x/d',
      item: true,
    });
  });

  it('lists history newest first and jumps with rebuilt lists', () => {
    const t = tab({ back: ['/a', '/b'], path: '/c', fwd: ['/e', '/d'] });
    expect(historyList(t)).toEqual([
      { path: '/e', current: false, at: 4 },
      { path: '/d', current: false, at: 3 },
      { path: '/c', current: true, at: 2 },
      { path: '/b', current: false, at: 1 },
      { path: '/a', current: false, at: 0 },
    ]);
    expect(historyJump(t, 2)).toBeNull();
    expect(historyJump(t, 0)).toEqual({ path: '/a', back: [], fwd: ['/e', '/d', '/c', '/b'] });
    expect(historyJump(t, 3)).toEqual({ path: '/d', back: ['/a', '/b', '/c'], fwd: ['/e'] });
  });

  it('names the layout by paths, active tabs, sort and views', () => {
    const a = tab({ path: '/a' });
    const b = tab({ path: '/b', sortKey: 'size', desc: true });
    const sig = layoutSignature({
      panes: [
        { tabs: [a, b], active: 1, view: 'detail' },
        { tabs: [a], active: 0, view: 'list' },
      ],
    });
    expect(sig).toBe('/a|/b1#/a0#sizetruedetail#namefalselist');
  });
});

describe('helpers', () => {
  it.each([
    [
      'own record without a sequence',
      { paths: ['/a'], cut: true, seq: null, onSystem: false },
      { paths: ['/s'], moves: false, seq: 4 },
      'internal',
    ],
    [
      'own record, same sequence',
      { paths: ['/a'], cut: false, seq: 4, onSystem: true },
      { paths: ['/s'], moves: false, seq: 4 },
      'internal',
    ],
    [
      'own record, system changed',
      { paths: ['/a'], cut: false, seq: 3, onSystem: true },
      { paths: ['/s'], moves: true, seq: 4 },
      'system',
    ],
    [
      'own record, no system answer',
      { paths: ['/a'], cut: false, seq: 3, onSystem: true },
      null,
      'internal',
    ],
    ['nothing own, empty system', null, { paths: [], moves: false, seq: 1 }, 'none'],
  ])('clipboard: %s', (_, own, system, from) => {
    const source = clipboardSource(own, system);
    expect(source.from).toBe(from);
    if (source.from === 'system')
      expect(source).toMatchObject({ paths: ['/s'], cut: true, onSystem: true });
  });

  it('tells remote and archive failures apart', () => {
    expect(isHostKeyChanged({ message: 'x 主機金鑰已變更 y' })).toBe(true);
    expect(isLoginFailed('  SSH 登入失敗: denied')).toBe(true);
    expect(isLoginFailed('登入 SSH 登入失敗')).toBe(false);
    expect(archivePasswordFailure('需要密碼: a.7z')).toBe('need');
    expect(archivePasswordFailure('密碼錯誤: a.7z')).toBe('bad');
    expect(archivePasswordFailure('x 密碼錯誤: a.7z')).toBeNull();
    expect(isToolNeeded('需要 WinRAR')).toBe(true);
  });

  it('reads the label and fingerprint of a host-key warning in both languages', () => {
    expect(
      parseHostKeyWarning('警告:u@h:22 的主機金鑰已變更!伺服器目前的金鑰指紋 SHA256:abc+/=（舊）'),
    ).toEqual({ label: 'u@h:22', fingerprint: 'SHA256:abc+/=' });
    expect(
      parseHostKeyWarning(
        "The host key of h has changed! The server's current key fingerprint SHA256:Zz9 (was)",
      ),
    ).toEqual({ label: 'h', fingerprint: 'SHA256:Zz9' });
  });

  it('keeps at most 40 result lists and falls back to the root for a lost one', () => {
    const sets = new SearchResultSets();
    const first = sets.register({ paths: ['/A/x'], origin: '/A' });
    sets.replaceOne(first, '/a/X', '/A/y');
    expect(sets.lookup(first)?.paths).toEqual(['/A/y']);
    for (let i = 0; i < 40; i++) sets.register({ paths: [], origin: '/' });
    expect(sets.lookup(first)).toBeNull();
    expect(sets.origin(first)).toBe('/');
    expect(sets.origin('/home')).toBe('/home');
  });
});
