import { describe, expect, it } from 'vitest';
import { LoadCache } from './loadCache';

/** A cache whose loads finish only when the test says, recording starts and releases. */
function harness(capacity = 3, concurrency = 2) {
  const started: string[] = [];
  const released: string[] = [];
  const finish = new Map<string, (ok: boolean) => void>();
  const cache = new LoadCache<string>({
    capacity,
    concurrency,
    load: (key) =>
      new Promise((done, fail) => {
        started.push(key);
        finish.set(key, (ok) => (ok ? done(`url:${key}`) : fail(new Error('bad'))));
      }),
    release: (value) => released.push(value),
  });
  const settle = async (key: string, ok = true) => {
    finish.get(key)!(ok);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { cache, started, released, settle };
}

describe('LoadCache', () => {
  it('runs at most the allowed loads, the last asked first', async () => {
    const { cache, started, settle } = harness(10, 2);
    const got: (string | null)[] = [];
    for (const key of ['a', 'b', 'c', 'd', 'e']) cache.request(key, (v) => got.push(v));
    expect(started).toEqual(['a', 'b']);
    await settle('a');
    expect(started).toEqual(['a', 'b', 'e']);
    await settle('b');
    expect(started).toEqual(['a', 'b', 'e', 'd']);
    expect(got).toEqual(['url:a', 'url:b']);
  });

  it('answers a cached key at once and keeps it longest', async () => {
    const { cache, released, settle } = harness(2, 1);
    for (const key of ['a', 'b']) {
      cache.request(key, () => {});
      await settle(key);
    }
    let hit: string | null = null;
    cache.request('a', (v) => (hit = v));
    expect(hit).toBe('url:a');
    // 'b' is now the least recently used: a third result pushes it out and releases it.
    cache.request('c', () => {});
    await settle('c');
    expect(released).toEqual(['url:b']);
  });

  it('drops a waiting request that is abandoned, and releases a late result', async () => {
    const { cache, started, released, settle } = harness(10, 1);
    const got: string[] = [];
    const stopA = cache.request('a', (v) => got.push(v!));
    const stopB = cache.request('b', (v) => got.push(v!));
    stopB();
    stopA();
    await settle('a');
    expect(started).toEqual(['a']);
    expect(released).toEqual(['url:a']);
    expect(got).toEqual([]);
    expect(cache.pending).toEqual({ waiting: 0, running: 0 });
  });

  it('shares one load between two askers and remembers a failure as no picture', async () => {
    const { cache, started, settle } = harness(10, 2);
    const got: (string | null)[] = [];
    cache.request('a', (v) => got.push(v));
    cache.request('a', (v) => got.push(v));
    await settle('a', false);
    expect(got).toEqual([null, null]);
    cache.request('a', (v) => got.push(v));
    expect(started).toEqual(['a']);
    expect(got).toEqual([null, null, null]);
  });
});
