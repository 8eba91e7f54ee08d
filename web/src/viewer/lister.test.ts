import { describe, expect, it } from 'vitest';

import type { FindStep } from '../core/records';
import { findInFile, findMatches, findStretches, windowLines } from './lister';

describe('matches in the loaded text', () => {
  it.each([
    ['any case', 'Beta beta BETA', 'beta', false, false, [0, 5, 10]],
    ['case', 'Beta beta BETA', 'beta', true, false, [5]],
    ['whole words, letters beyond ASCII', 'beta ßbeta beta_ beta', 'beta', false, true, [0, 17]],
    ['pattern characters are literal', 'a.b axb a.b', 'a.b', false, false, [0, 8]],
    ['empty query', 'text', '', false, false, []],
  ])('%s', (_what, text, query, matchCase, wholeWord, at) => {
    expect(findMatches(text, query, matchCase, wholeWord).matches.map((m) => m.at)).toEqual(at);
  });

  it('counts at most 20,000 and says there are more', () => {
    const r = findMatches('x'.repeat(20001), 'x', false, false);
    expect(r.matches).toHaveLength(20000);
    expect(r.more).toBe(true);
  });

  it('splits a window into lines without a last empty one', () => {
    expect(windowLines('a\r\nb\n')).toEqual(['a', 'b']);
    expect(windowLines('a\nb')).toEqual(['a', 'b']);
  });
});

describe('the find through the whole file', () => {
  // A file of 100 bytes whose only match starts a line at 10; steps scan 30 bytes at a time.
  const steps: [number, number, boolean][] = [];
  const step = async (origin: number, limit: number, backward: boolean): Promise<FindStep> => {
    steps.push([origin, limit, backward]);
    const lo = backward ? Math.max(limit, origin - 30) : origin;
    const hi = backward ? origin : Math.min(limit, origin + 30);
    if (lo <= 10 && 10 < hi)
      return { hit: { lineStart: 10, col: 0, len: 3 }, next: 0, done: false, encoding: 'UTF-8' };
    const next = backward ? lo : hi;
    return { hit: null, next, done: next === limit, encoding: 'UTF-8' };
  };

  it('backward from a window near the end reaches the match before it', async () => {
    steps.length = 0;
    const hit = await findInFile(
      step,
      findStretches(100, 0, 70, 100, true),
      true,
      () => {},
      () => false,
    );
    expect(hit).toEqual({ lineStart: 10, col: 0, len: 3, wrapped: false });
    expect(steps).toEqual([
      [70, 0, true],
      [40, 0, true],
    ]);
  });

  it('forward goes round the end of the file and says so', async () => {
    steps.length = 0;
    const progress: number[] = [];
    const hit = await findInFile(
      step,
      findStretches(100, 0, 40, 60, false),
      false,
      (p) => progress.push(p),
      () => false,
    );
    expect(hit?.wrapped).toBe(true);
    expect(steps[0]).toEqual([60, 100, false]);
    expect(progress.every((p) => p <= 99)).toBe(true);
  });

  it('finds nothing when no stretch holds a match, and stops when asked', async () => {
    const none = async (_origin: number, limit: number): Promise<FindStep> => ({
      hit: null,
      next: limit,
      done: true,
      encoding: 'UTF-8',
    });
    expect(
      await findInFile(
        none,
        findStretches(100, 0, 0, 100, false),
        false,
        () => {},
        () => false,
      ),
    ).toBeNull();
    expect(
      await findInFile(
        step,
        findStretches(100, 0, 70, 100, true),
        true,
        () => {},
        () => true,
      ),
    ).toBeNull();
  });
});
