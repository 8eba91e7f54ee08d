import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Entry } from '../records';
import {
  cachedSize,
  createSizeCache,
  createSizeRequests,
  keysRelated,
  listingTotal,
  rootKey,
  SIZE_STORAGE_KEY,
  sizeKey,
  sizeSort,
  type SizeJobDone,
  type SizeMap,
  type SizeResult,
} from './sizes';

class MemoryStorage {
  data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
}

function entry(name: string, isDir: boolean, size = 0, modified: number | null = null): Entry {
  return {
    name,
    isDir,
    isSymlink: false,
    hidden: false,
    system: false,
    readonly: false,
    size,
    modified,
    created: null,
    ext: '',
  };
}

describe('size keys', () => {
  it('keys local, remote and unparsable paths', () => {
    const cases: [string, string][] = [
      ['C:\\Work\\', 'c:\\work'],
      ['C:\\', 'c:'],
      ['\\\\Srv\\Share\\A/', '\\\\srv\\share\\a'],
      ['/home/Me/', '/home/Me'],
      // A folder named "x " beside "x" keeps its own key.
      ['/d/x ', '/d/x '],
      ['/d/x', '/d/x'],
      ['/', '/'],
      ['sftp://Bob@Host/a/B/', 'sftp:Bob@host:22|/a/B'],
      ['sftp://host:2222/', 'sftp:@host:2222|'],
      ['davs://h/x%20y', 'davs:@h:443|/x%20y'],
      ['ftp://a b/x/', '?|ftp://a b/x'],
    ];
    for (const [path, key] of cases) expect(sizeKey(path), path).toBe(key);
  });

  it('relates folders that nest', () => {
    const cases: [string, string, boolean][] = [
      ['c:\\a', 'c:\\a\\b', true],
      ['c:\\a', 'c:', true],
      ['c:\\a', 'c:\\ab', false],
      ['/home/a', '/home/a/b', true],
      ['/', '/home', true],
      ['/home/a', '/home/ab', false],
      ['sftp:@h:22|/a', 'sftp:@h:22|/a/b', true],
      ['sftp:@h:22|', 'sftp:@h:22|/a', true],
      ['sftp:@h:22|/a', 'sftp:@h:2222|/a', false],
      ['sftp:@h:22|/a', '/a', false],
    ];
    for (const [a, b, related] of cases) {
      expect(keysRelated(a, b), `${a} ${b}`).toBe(related);
      expect(keysRelated(b, a), `${b} ${a}`).toBe(related);
    }
  });

  it('names the root of a path', () => {
    const cases: [string, string][] = [
      ['C:\\Work\\x', 'c:'],
      ['\\\\Srv\\Share\\x', '\\\\srv\\share'],
      ['/home/me/x', '/home'],
      ['sftp://u@h/a/b', 'sftp:u@h:22'],
    ];
    for (const [path, root] of cases) expect(rootKey(path), path).toBe(root);
  });
});

describe('reading the cache', () => {
  const map: SizeMap = {
    '/d/a': { b: 30, m: 5, at: 1 },
    '/d/b': { b: 10, m: null, at: 1, p: true },
    '/d/c': { b: 30, m: 5, at: 1 },
  };
  const listing = [
    entry('..', true),
    entry('x.txt', false, 7),
    entry('c', true, 0, 5),
    entry('none', true),
    entry('a', true, 0, 9),
    entry('b', true),
  ];

  it('marks a size stale when the folder changed since', () => {
    expect(cachedSize(map, '/d', listing[2])).toEqual({ bytes: 30, stale: false, partial: false });
    expect(cachedSize(map, '/d', listing[4])).toEqual({ bytes: 30, stale: true, partial: false });
    expect(cachedSize(map, '/d', listing[5])).toEqual({ bytes: 10, stale: false, partial: true });
    expect(cachedSize(map, '/d', listing[3])).toBeNull();
    expect(cachedSize(map, '/d', listing[1])).toBeNull();
  });

  it('totals a listing and tells when a folder size is missing', () => {
    expect(listingTotal(listing, '/d', map, false)).toEqual({ bytes: 77, missing: true });
    expect(listingTotal(listing, '/d', map, true)).toEqual({ bytes: 7, missing: false });
    const complete = [entry('x.txt', false, 7), entry('a', true)];
    expect(listingTotal(complete, '/d', map, false)).toEqual({ bytes: 37, missing: false });
    // A partial size counts, but the total is then a lower bound.
    expect(listingTotal([entry('b', true)], '/d', map, false)).toEqual({
      bytes: 10,
      missing: true,
    });
  });

  it('sorts folders by size, unsized after, files as listed', () => {
    const names = (desc: boolean) => sizeSort(listing, '/d', map, desc).map((e) => e.name);
    expect(names(false)).toEqual(['..', 'b', 'c', 'a', 'none', 'x.txt']);
    expect(names(true)).toEqual(['..', 'c', 'a', 'b', 'none', 'x.txt']);
  });
});

describe('the size cache', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('loads, writes after a quiet 800 ms and drops related folders', () => {
    const storage = new MemoryStorage();
    storage.setItem(SIZE_STORAGE_KEY, JSON.stringify({ 'c:\\a': { b: 1, m: null, at: 1 } }));
    const cache = createSizeCache(storage);
    expect(cache.get().map['c:\\a'].b).toBe(1);

    for (const path of ['C:\\a\\b', 'C:\\', 'C:\\ab', 'D:\\a']) cache.set(path, 5, 3, false);
    cache.set('C:\\a\\p', 2, null, true);
    expect(cache.get().map['c:\\a\\p']).toMatchObject({ b: 2, m: null, p: true });
    expect(cache.get().map['c:\\ab']).not.toHaveProperty('p');
    vi.advanceTimersByTime(799);
    expect(JSON.parse(storage.getItem(SIZE_STORAGE_KEY)!)).toHaveProperty('c:\\a');
    expect(Object.keys(JSON.parse(storage.getItem(SIZE_STORAGE_KEY)!))).toHaveLength(1);

    cache.drop(['C:\\A']);
    expect(Object.keys(cache.get().map).sort()).toEqual(['c:\\ab', 'd:\\a']);
    vi.advanceTimersByTime(800);
    expect(Object.keys(JSON.parse(storage.getItem(SIZE_STORAGE_KEY)!)).sort()).toEqual([
      'c:\\ab',
      'd:\\a',
    ]);
  });

  it('starts empty from an unreadable value and survives a failing storage', () => {
    for (const text of ['{', '[]', '{"k":{"b":"1","m":null,"at":1}}', 'null']) {
      const storage = new MemoryStorage();
      storage.setItem(SIZE_STORAGE_KEY, text);
      expect(createSizeCache(storage).get().map, text).toEqual({});
    }
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
      removeItem: () => undefined,
    };
    const cache = createSizeCache(broken);
    cache.set('/a', 1, null, false);
    expect(() => vi.advanceTimersByTime(1000)).not.toThrow();
    expect(cache.get().map['/a'].b).toBe(1);
  });

  it('stores only the 6000 newest records', () => {
    const storage = new MemoryStorage();
    const records: Record<string, unknown> = {};
    for (let i = 0; i < 6500; i++) records[`/f/${i}`] = { b: i, m: null, at: i };
    storage.setItem(SIZE_STORAGE_KEY, JSON.stringify(records));
    const cache = createSizeCache(storage, () => 10000);
    cache.set('/new', 1, null, false);
    vi.advanceTimersByTime(800);
    const stored = Object.keys(JSON.parse(storage.getItem(SIZE_STORAGE_KEY)!));
    expect(stored).toHaveLength(6000);
    expect(stored).toContain('/new');
    expect(stored).toContain('/f/501');
    expect(stored).not.toContain('/f/500');
    expect(Object.keys(cache.get().map)).toHaveLength(6501);
  });

  it('refreshes the sort copy at most once per 150 ms', () => {
    const cache = createSizeCache(null);
    cache.set('/a', 1, null, false);
    expect(cache.get().sortMap).toHaveProperty('/a');
    cache.set('/b', 1, null, false);
    cache.set('/c', 1, null, false);
    expect(cache.get().sortMap).not.toHaveProperty('/c');
    vi.advanceTimersByTime(150);
    expect(cache.get().sortMap).toHaveProperty('/c');
  });
});

describe('size requests', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A job side that records the jobs started and lets the test send their events.
  function fakeJobs() {
    const started: { id: number; command: string; paths: string[] }[] = [];
    const cancelled: number[] = [];
    let onItem: (item: SizeResult & { id?: number }) => void = () => undefined;
    let onDone: (done: SizeJobDone) => void = () => undefined;
    let next = 1;
    const start = (command: string, paths: string[]) => {
      const id = next++;
      started.push({ id, command, paths });
      return Promise.resolve(id);
    };
    return {
      started,
      cancelled,
      item: (id: number, path: string, bytes: number, errorCount = 0) =>
        onItem({ id, path, bytes, errorCount }),
      done: (id: number, kind: string, data?: unknown, cancelled = false) =>
        onDone({ id, kind, ok: true, cancelled, data }),
      jobs: {
        runDirSize: (path: string) => start('run_dir_size', [path]),
        runDirSizes: (paths: string[]) => start('run_dir_sizes', paths),
        cancelJob: (id: number) => {
          cancelled.push(id);
          return Promise.resolve(null);
        },
        onSizeItem: (cb: typeof onItem) => {
          onItem = cb;
          return Promise.resolve();
        },
        onJobDone: (cb: typeof onDone) => {
          onDone = cb;
          return Promise.resolve();
        },
      },
    };
  }

  function setUp() {
    const fake = fakeJobs();
    const cache = createSizeCache(null);
    const requests = createSizeRequests(cache, fake.jobs);
    return { fake, cache, requests };
  }

  it('gathers one folder’s sub-folders into batches of 48', async () => {
    const { fake, requests } = setUp();
    const entries = Array.from({ length: 60 }, (_, i) => entry(`d${i}`, true));
    requests.requestListingSizes('/p', entries);
    // The same folder again while it waits is not queued twice.
    requests.requestSize('/p/d0', null);
    await vi.advanceTimersByTimeAsync(25);
    expect(fake.started.map((s) => s.paths.length)).toEqual([48, 12]);
    expect(fake.started[0].command).toBe('run_dir_sizes');
    expect(fake.started[0].paths[0]).toBe('/p/d0');
  });

  it('stores the sizes as they come and asks again only what got none', async () => {
    const { fake, cache, requests } = setUp();
    requests.requestSize('/p/a', 11);
    requests.requestSize('/p/b', null);
    await vi.advanceTimersByTimeAsync(25);
    const [{ id }] = fake.started;
    expect(cache.get().busy).toEqual({ '/p/a': true, '/p/b': true });

    fake.item(id, '/p/a', 100);
    // Running: asked again, still not repeated.
    requests.requestSize('/p/b', null);
    expect(cache.get().map['/p/a']).toMatchObject({ b: 100, m: 11 });
    expect(cache.get().busy).toEqual({ '/p/b': true });
    fake.item(id + 100, '/p/b', 5); // another window's job
    expect(cache.get().map).not.toHaveProperty('/p/b');
    fake.done(id, 'size-batch', { requested: 2, finished: 1 }, true);
    expect(cache.get().busy).toEqual({});

    // A measured folder is not asked again; a released one is.
    requests.requestListingSizes('/p', [entry('a', true, 0, 11), entry('b', true)]);
    await vi.advanceTimersByTimeAsync(25);
    expect(fake.started.at(-1)!.paths).toEqual(['/p/b']);
    fake.item(fake.started.at(-1)!.id, '/p/b', 7, 2);
    expect(cache.get().map['/p/b']).toMatchObject({ b: 7, p: true });

    // A folder changed since it was measured is asked again; `force` asks for all.
    requests.requestListingSizes('/p', [entry('a', true, 0, 12), entry('b', true)]);
    await vi.advanceTimersByTimeAsync(25);
    expect(fake.started.at(-1)!.paths).toEqual(['/p/a']);
  });

  it('runs a priority folder alone, ahead of the others, and at most two jobs', async () => {
    const { fake, requests } = setUp();
    for (const name of ['a', 'b']) requests.requestSize(`/p/${name}`, null);
    requests.requestSize('/q/sel', null, true);
    expect(fake.started.map((s) => s.paths)).toEqual([['/q/sel']]);
    await vi.advanceTimersByTimeAsync(25);
    expect(fake.started.map((s) => s.paths)).toEqual([['/q/sel'], ['/p/a', '/p/b']]);
    requests.requestSize('/r/x', null);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.started).toHaveLength(2);
    fake.done(1, 'size-batch', { requested: 1, finished: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.started.at(-1)!.paths).toEqual(['/r/x']);
  });

  it('measures a remote folder alone and takes its size from the job’s end', async () => {
    const { fake, cache, requests } = setUp();
    requests.requestSize('sftp://h/d', 4);
    expect(fake.started[0]).toMatchObject({ command: 'run_dir_size', paths: ['sftp://h/d'] });
    await vi.advanceTimersByTimeAsync(0);
    fake.done(1, 'size', { path: 'sftp://h/d', bytes: 321, errorCount: 0 });
    expect(cache.get().map['sftp:@h:22|/d']).toMatchObject({ b: 321, m: 4 });
    // Listings of remote folders ask nothing.
    requests.requestListingSizes('sftp://h/d', [entry('x', true)]);
    await vi.advanceTimersByTimeAsync(25);
    expect(fake.started).toHaveLength(1);
  });

  it('keeps a job end that comes before the id', async () => {
    const fake = fakeJobs();
    let resolveId: (id: number) => void = () => undefined;
    const cache = createSizeCache(null);
    const requests = createSizeRequests(cache, {
      ...fake.jobs,
      runDirSize: () => new Promise<number>((resolve) => (resolveId = resolve)),
    });
    requests.requestSize('sftp://h/d', null);
    await vi.advanceTimersByTimeAsync(0);
    fake.done(9, 'size', { bytes: 5 });
    resolveId(9);
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get().map['sftp:@h:22|/d'].b).toBe(5);
    expect(cache.get().busy).toEqual({});
  });

  it('drops waiting work and cancels running jobs outside the shown roots', async () => {
    const fake = fakeJobs();
    const resolvers: ((id: number) => void)[] = [];
    const cache = createSizeCache(null);
    const requests = createSizeRequests(cache, {
      ...fake.jobs,
      runDirSizes: () => new Promise<number>((resolve) => resolvers.push(resolve)),
    });
    requests.requestSize('/mnt/a', null, true);
    requests.requestSize('/home/b', null, true);
    requests.requestSize('/mnt/c', null);
    requests.requestSize('/home/d', null);
    // The ids have not come yet: the cancel is sent once the id does.
    requests.keepRoots(['/home']);
    expect(requests.waiting()).toEqual(['/home/d']);
    resolvers[0](41);
    resolvers[1](42);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.cancelled).toEqual([41]);
    requests.dropWaiting();
    expect(requests.waiting()).toEqual([]);
  });
});
