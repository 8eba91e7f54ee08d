import { describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { sizeClass, TypeIconCache, typeKey } from './typeIcons';

const png = (name: string) => `data:image/png;base64,${name}`;

/** A cache whose batches run when the test says, with the calls it made. */
function cacheAnswering(answer: (items: unknown[]) => unknown) {
  const calls: unknown[][] = [];
  let pending: (() => void) | null = null;
  const cache = new TypeIconCache(
    async (items) => {
      calls.push(items);
      return answer(items);
    },
    (run) => (pending = run),
  );
  const flush = async () => {
    const run = pending;
    pending = null;
    run?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { cache, calls, flush };
}

describe('the keys of type icons', () => {
  it.each([
    ['txt', 'txt'],
    ['TXT', 'txt'],
    [' ..txt ', 'txt'],
    ['tar.gz', ''],
    ['c#', ''],
    ['a'.repeat(16), 'a'.repeat(16)],
    ['a'.repeat(17), ''],
    ['', ''],
    ['c++', 'c++'],
  ])('%j is the type %j', (ext, key) => {
    expect(typeKey(ext)).toBe(key);
  });

  it.each([
    [0, 16],
    [16, 16],
    [17, 32],
    [32, 32],
    [33, 48],
    [256, 48],
  ])('%i pixels are drawn at %i', (px, size) => {
    expect(sizeClass(px)).toBe(size);
  });
});

describe('the page’s cache of type icons', () => {
  it('asks once per type and size, in one call, and keeps what came', async () => {
    const { cache, calls, flush } = cacheAnswering((items) =>
      items.map((item) => {
        const { ext, dir, px } = item as { ext: string; dir: boolean; px: number };
        return ext === 'bin' ? null : png(`${dir ? 'dir' : ext}${px}`);
      }),
    );
    const listener = vi.fn();
    cache.subscribe(listener);
    for (const [ext, dir, px] of [
      ['txt', false, 14],
      ['TXT', false, 16],
      ['x', true, 14],
      ['y', true, 16],
      ['txt', false, 28],
      ['bin', false, 14],
    ] as const)
      expect(cache.icon(ext, dir, px)).toBeNull();
    await flush();
    expect(calls).toEqual([
      [
        { ext: 'txt', dir: false, px: 16 },
        { ext: '', dir: true, px: 16 },
        { ext: 'txt', dir: false, px: 32 },
        { ext: 'bin', dir: false, px: 16 },
      ],
    ]);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(cache.icon('.Txt', false, 10)).toBe(png('txt16'));
    expect(cache.icon('', true, 16)).toBe(png('dir16'));
    expect(cache.icon('txt', false, 32)).toBe(png('txt32'));
    // No icon for a type: the drawn one, and no second question.
    expect(cache.icon('bin', false, 16)).toBeNull();
    await flush();
    expect(calls.length).toBe(1);
  });

  it('keeps the drawn icons when the back end cannot answer, and asks a type only once', async () => {
    const { cache, calls, flush } = cacheAnswering(() => {
      throw new Error('not available');
    });
    const listener = vi.fn();
    cache.subscribe(listener);
    cache.icon('md', false, 16);
    await flush();
    expect(cache.icon('md', false, 16)).toBeNull();
    // Asked again while the first answer is pending or after it failed: not sent twice.
    await flush();
    expect(calls).toEqual([[{ ext: 'md', dir: false, px: 16 }]]);
    expect(listener).not.toHaveBeenCalled();
  });
});
