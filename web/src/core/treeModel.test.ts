import { describe, expect, it, vi } from 'vitest';

// The back end as the level loader meets it: `list_dir` answers a fixed folder, and every call
// is recorded.
const backend = vi.hoisted(() => ({ calls: [] as [string, Record<string, unknown>][] }));
vi.mock('../shell', () => ({
  invoke: (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    if (name !== 'list_dir') return Promise.resolve(true);
    const entry = (name: string, isDir: boolean, extra = {}) => ({
      name,
      isDir,
      isSymlink: false,
      hidden: false,
      system: false,
      ...extra,
    });
    return Promise.resolve({
      path: args.path,
      inArchive: false,
      entries: [
        entry('..', true),
        entry('src', true),
        entry('.git', true, { hidden: true }),
        entry('link', true, { isSymlink: true }),
        entry('README', false),
      ],
    });
  },
  listen: () => () => undefined,
}));

import {
  listingLoader,
  pathChain,
  rootName,
  TreeCache,
  TreeModel,
  treeKey,
  treeKeyDown,
  type FolderItem,
  type LevelLoader,
  type TreeRow,
} from './treeModel';

const all = { showHidden: true, showSystem: true };
const plain = { showHidden: false, showSystem: false };

type Dir = { [name: string]: Dir };

/** A folder tree in memory: each folder's level is answered from it; ".x" names are hidden. */
function fakeFs(tree: Dir) {
  const calls: string[] = [];
  const cancels: string[] = [];
  const held = new Map<string, () => void>();
  let hold = false;
  const find = (path: string): Dir | null => {
    let at: Dir = tree;
    for (const part of path.split('/').filter(Boolean)) {
      if (!(part in at)) return null;
      at = at[part];
    }
    return at;
  };
  const loader: LevelLoader = (path, _key, onCancel) => {
    calls.push(path);
    onCancel(() => cancels.push(path));
    const answer = (): FolderItem[] => {
      const dir = find(path);
      if (dir === null) throw new Error(`Cannot list ${path}`);
      return Object.keys(dir).map((name) => ({
        name,
        hidden: name.startsWith('.'),
        system: false,
        link: name.endsWith('@'),
      }));
    };
    if (!hold) return Promise.resolve().then(answer);
    return new Promise((done, fail) =>
      held.set(path, () => {
        try {
          done(answer());
        } catch (err) {
          fail(err);
        }
      }),
    );
  };
  return {
    loader,
    calls,
    cancels,
    holdAnswers: (on: boolean) => (hold = on),
    release: (path: string) => held.get(path)?.(),
    tree,
  };
}

const names = (rows: TreeRow[]) => rows.map((r) => '  '.repeat(r.depth) + r.name);

const sample = (): Dir => ({
  home: { ann: { docs: {}, '.cache': { deep: {} } }, bob: { music: {} } },
  tmp: {},
});

describe('path chain and keys', () => {
  it.each([
    ['/home/ann/docs', ['/home/ann/docs', '/home/ann', '/home', '/']],
    ['/', ['/']],
    ['/x/a.zip>/d/e', ['/x/a.zip>/d/e', '/x/a.zip>/d', '/x/a.zip>']],
    ['/x/a.zip>', ['/x/a.zip>']],
    ['sftp://u@h/srv/www', ['sftp://u@h/srv/www', 'sftp://u@h/srv', 'sftp://u@h/']],
  ])('chain of %s', (location, chain) => {
    expect(pathChain(location)).toEqual(chain);
  });

  it.each([
    ['/home/Ann/', '/home/Ann'],
    ['/', '/'],
    ['C:\\Users\\', 'c:\\users'],
    ['sftp://u@h/Srv/', 'sftp://u@h/Srv'],
  ])('key of %s', (path, key) => expect(treeKey(path)).toBe(key));

  it.each([
    ['/x/a.zip>', 'a.zip'],
    ['/', '/'],
    ['sftp://u@h/', 'sftp://u@h'],
  ])('root name of %s', (path, name) => expect(rootName(path)).toBe(name));
});

describe('tree model', () => {
  it('reveals a location: opens the way, loads each level, selects it', async () => {
    const fs = fakeFs(sample());
    const model = new TreeModel('/', fs.loader);
    expect(await model.reveal('/home/ann/docs')).toBe(true);
    expect(model.selected).toBe('/home/ann/docs');
    expect(names(model.visibleRows(plain))).toEqual([
      '/',
      '  home',
      '    ann',
      '      docs',
      '    bob',
      '  tmp',
    ]);
    expect(await model.reveal('/x/a.zip>/d')).toBe(false);
  });

  it('shows a hidden folder on the way to the selection, and no other', async () => {
    const fs = fakeFs(sample());
    const model = new TreeModel('/', fs.loader);
    await model.reveal('/home/ann/.cache/deep');
    const rows = names(model.visibleRows(plain));
    expect(rows).toContain('      .cache');
    await model.reveal('/home/bob');
    expect(names(model.visibleRows(plain))).not.toContain('      .cache');
    expect(names(model.visibleRows(all))).toContain('      .cache');
  });

  it('collapsing a folder that holds the selection selects the folder', async () => {
    const model = new TreeModel('/', fakeFs(sample()).loader);
    await model.reveal('/home/ann/docs');
    model.collapse('/home');
    expect(model.selected).toBe('/home');
    expect(names(model.visibleRows(plain))).toEqual(['/', '  home', '  tmp']);
  });

  it('collapsing cancels pending loads below and their late answers are dropped', async () => {
    const fs = fakeFs(sample());
    const model = new TreeModel('/', fs.loader);
    await model.reveal('/home');
    fs.holdAnswers(true);
    model.expand('/home/ann');
    expect(model.node('/home/ann')!.loading).toBe(true);
    model.collapse('/home');
    expect(fs.cancels).toEqual(['/home/ann']);
    expect(model.node('/home/ann')!.loading).toBe(false);
    fs.release('/home/ann');
    await Promise.resolve();
    await Promise.resolve();
    expect(model.node('/home/ann')!.loaded).toBe(false);
  });

  it('a failed level keeps its error, counts as loaded, and expanding retries', async () => {
    const fs = fakeFs({ a: {} });
    const model = new TreeModel('/', fs.loader);
    await model.reveal('/a');
    delete fs.tree.a;
    await model.load('/a');
    const node = model.node('/a')!;
    expect(node.error).toBe('Cannot list /a');
    expect(node.loaded).toBe(true);
    fs.tree.a = { b: {} };
    model.collapse('/a');
    model.expand('/a');
    await new Promise((r) => setTimeout(r, 0));
    expect(model.node('/a')!.error).toBeNull();
    expect(model.node('/a')!.children).toEqual(['/a/b']);
  });

  it('a refresh drops vanished folders but keeps the way to the selection', async () => {
    const fs = fakeFs(sample());
    const model = new TreeModel('/', fs.loader);
    await model.reveal('/home/ann/docs');
    fs.tree.home = { carl: {} };
    await model.load('/home');
    expect(model.node('/home')!.children).toEqual(['/home/carl', '/home/ann']);
    expect(model.node('/home/bob')).toBeUndefined();
    expect(model.node('/home/ann/docs')).toBeDefined();
  });

  it('tells children known and unknown apart before a folder is loaded', async () => {
    const fs = fakeFs(sample());
    const model = new TreeModel('/', fs.loader);
    await model.reveal('/home');
    const row = (name: string) => model.visibleRows(plain).find((r) => r.name === name)!;
    expect(row('ann').hasKids).toBeNull();
    expect(row('tmp').hasKids).toBeNull();
    await model.load('/tmp');
    expect(row('tmp').hasKids).toBe(false);
  });

  it('filters loaded folders by name with the folders that lead to them', async () => {
    const model = new TreeModel('/', fakeFs(sample()).loader);
    await model.bulkLoad(all);
    expect(names(model.filteredRows('MUS', plain))).toEqual([
      '/',
      '  home',
      '    bob',
      '      music',
    ]);
    expect(names(model.filteredRows('deep', plain))).toEqual([]);
    expect(names(model.filteredRows('deep', all))).toEqual([
      '/',
      '  home',
      '    ann',
      '      .cache',
      '        deep',
    ]);
  });

  it('bulk load reads every level, skips links and hidden folders, stops at the cap', async () => {
    const tree: Dir = {
      a: { a1: {}, a2: {} },
      'l@': { inside: {} },
      '.h': { x: {} },
      b: { b1: {} },
    };
    const fs = fakeFs(tree);
    const done = await new TreeModel('/', fs.loader).bulkLoad(plain);
    // The root, a, a1, a2, b, b1, and the link and the hidden folder (listed, not descended).
    expect(done).toEqual({ count: 8, capped: false, cancelled: false });
    expect(fs.calls).not.toContain('/l@');
    expect(fs.calls).not.toContain('/.h');

    const counts: number[] = [];
    const capped = await new TreeModel('/', fakeFs(tree).loader).bulkLoad(plain, 5, (n) =>
      counts.push(n),
    );
    expect(capped.capped).toBe(true);
    expect(counts).toEqual([5]);
  });

  it('a second bulk load cancels the first', async () => {
    const model = new TreeModel('/', fakeFs(sample()).loader);
    const first = model.bulkLoad(all);
    const second = model.bulkLoad(all);
    expect((await first).cancelled).toBe(true);
    expect((await second).cancelled).toBe(false);
  });
});

describe('moves and keys', () => {
  async function opened() {
    const fs = fakeFs({ alpha: {}, beta: {}, bravo: {}, box: { inner: {} }, charlie: {} });
    const model = new TreeModel('/', fs.loader);
    await model.reveal('/');
    return model;
  }

  it.each([
    [['ArrowDown'], 'alpha'],
    [['ArrowDown', 'ArrowDown', 'ArrowUp'], 'alpha'],
    [['End'], 'charlie'],
    [['End', 'Home'], '/'],
    [['PageDown'], 'charlie'],
    [['b'], 'beta'],
    [['b', 'b'], 'beta'],
    [['End', 'ArrowLeft'], '/'],
  ])('keys %j select %s', async (keys, name) => {
    const model = await opened();
    for (const key of keys)
      treeKeyDown(model, model.visibleRows(plain), { key }, { open: () => {}, leave: () => {} }, 0);
    expect(model.node(model.selected)!.name).toBe(name);
  });

  it('repeating a letter walks through the folders with that initial; two letters search', async () => {
    const model = await opened();
    const press = (key: string, at: number) =>
      treeKeyDown(
        model,
        model.visibleRows(plain),
        { key },
        { open: () => {}, leave: () => {} },
        at,
      );
    press('b', 0);
    expect(model.node(model.selected)!.name).toBe('beta');
    press('b', 1000);
    expect(model.node(model.selected)!.name).toBe('bravo');
    press('b', 2000);
    expect(model.node(model.selected)!.name).toBe('box');
    press('b', 3000);
    press('r', 3100);
    expect(model.node(model.selected)!.name).toBe('bravo');
  });

  it('right opens a folder then steps in; left steps out; Enter opens; Escape leaves', async () => {
    const model = await opened();
    const opened_: string[] = [];
    let left = 0;
    const actions = { open: (r: TreeRow) => opened_.push(r.path), leave: () => left++ };
    const press = (key: string, extra = {}) =>
      treeKeyDown(model, model.visibleRows(plain), { key, ...extra }, actions, 0);
    model.select('/box');
    press('ArrowRight');
    await new Promise((r) => setTimeout(r, 0));
    expect(model.node('/box')!.expanded).toBe(true);
    press('+');
    expect(model.selected).toBe('/box/inner');
    press('Backspace');
    expect(model.selected).toBe('/box');
    press('-');
    expect(model.node('/box')!.expanded).toBe(false);
    press('Enter');
    press('Escape');
    expect(opened_).toEqual(['/box']);
    expect(left).toBe(1);
    expect(press('ArrowDown', { ctrlKey: true })).toBe(false);
  });
});

describe('model cache', () => {
  it('keeps one model per root and drops the oldest beyond six', () => {
    const cancelled: string[] = [];
    const cache = new TreeCache(() => (path, _k, onCancel) => {
      onCancel(() => cancelled.push(path));
      return new Promise(() => {});
    });
    const first = cache.follow('/a.zip>/x');
    expect(first.root).toBe('/a.zip>');
    expect(cache.follow('/a.zip>/y')).toBe(first);
    for (let i = 0; i < 6; i++) cache.follow(`/z${i}.zip>`);
    expect(cache.size()).toBe(6);
    expect(cancelled).toContain('/a.zip>');
    expect(cache.follow('/a.zip>/x')).not.toBe(first);
  });
});

describe('level loader', () => {
  it('lists a folder by name under its own listing key and cancels under the same key', async () => {
    const loader = listingLoader();
    let cancel = () => {};
    const items = await loader('/home/ann', '/home/ann', (hook) => (cancel = hook));
    expect(items).toEqual([
      { name: 'src', hidden: false, system: false, link: false },
      { name: '.git', hidden: true, system: false, link: false },
      { name: 'link', hidden: false, system: false, link: true },
    ]);
    cancel();
    const [[name, args], [cancelName, cancelArgs]] = backend.calls.slice(-2);
    expect(name).toBe('list_dir');
    expect(args).toMatchObject({ path: '/home/ann', sort: 'name', desc: false });
    expect(args.panel).toMatch(/^tree\d+:\/home\/ann$/);
    expect(cancelName).toBe('cancel_list');
    expect(cancelArgs).toEqual({ panel: args.panel });
    const again = listingLoader();
    await again('/x', '/x', () => {});
    const last = backend.calls[backend.calls.length - 1][1];
    expect(last.panel).not.toBe(String(args.panel).replace('/home/ann', '/x'));
    expect(last.req as number).toBeGreaterThan(args.req as number);
  });
});
