import { describe, expect, it } from 'vitest';

import { followTheme, type ThemeSources } from './theme';
import type { ThemeName } from '../core/theme';

// Sources whose answers the test gives by hand, in any order.
function fakeSources(startAnswer: Promise<string | null> = Promise.resolve(null)) {
  const asks: { resolve(v: string | null): void; reject(e: unknown): void }[] = [];
  const applied: ThemeName[] = [];
  let focus: (() => void) | null = null;
  const sources: ThemeSources = {
    inherited: () => new Promise((resolve, reject) => asks.push({ resolve, reject })),
    startTheme: () => startAnswer,
    apply: (t) => applied.push(t),
    onFocus(listener) {
      focus = listener;
      return () => (focus = null);
    },
  };
  return { sources, asks, applied, focus: () => focus?.() };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the editor window's theme", () => {
  it('asks again on focus, and the latest request wins over an earlier late answer', async () => {
    const f = fakeSources();
    followTheme(f.sources, false);
    f.focus();
    expect(f.asks).toHaveLength(2);
    f.asks[1].resolve('silver');
    await settle();
    f.asks[0].resolve('light');
    await settle();
    expect(f.applied).toEqual(['silver']);
  });

  it.each([
    ['a theme name', 'moranti', ['moranti']],
    ['system', 'system', ['system']],
    ['no setting', null, ['dark']],
    ['an unknown name', 'purple', ['dark']],
  ])('shows %s as the main program has it', async (_what, answer, want) => {
    const f = fakeSources();
    followTheme(f.sources, false);
    f.asks[0].resolve(answer);
    await settle();
    expect(f.applied).toEqual(want);
  });

  it('changes nothing when the request fails', async () => {
    const f = fakeSources();
    followTheme(f.sources, false);
    f.asks[0].reject(new Error('gone'));
    await settle();
    expect(f.applied).toEqual([]);
  });

  it('keeps a compare start theme against inherited answers and later focus', async () => {
    const f = fakeSources(Promise.resolve('nc'));
    followTheme(f.sources, true);
    await settle();
    f.asks[0].resolve('light');
    f.focus();
    await settle();
    expect(f.applied).toEqual(['nc']);
    expect(f.asks).toHaveLength(1);
  });

  it('inherits in a compare window started without a theme', async () => {
    const f = fakeSources(Promise.resolve(null));
    followTheme(f.sources, true);
    await settle();
    f.focus();
    f.asks[1].resolve('silver');
    await settle();
    expect(f.applied).toEqual(['silver']);
  });

  it('applies nothing after it is stopped', async () => {
    const f = fakeSources();
    const stop = followTheme(f.sources, false);
    stop();
    f.asks[0].resolve('light');
    f.focus();
    await settle();
    expect(f.applied).toEqual([]);
    expect(f.asks).toHaveLength(1);
  });
});
