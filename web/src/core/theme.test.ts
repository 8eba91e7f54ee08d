import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
});

import {
  applyTheme,
  followThemeSetting,
  themeLabel,
  themeNames,
  themeOfReadyRecord,
} from './theme';

class FakeMedia {
  matches = false;
  readonly listeners = new Set<() => void>();
  addEventListener(_type: 'change', l: () => void) {
    this.listeners.add(l);
  }
  removeEventListener(_type: 'change', l: () => void) {
    this.listeners.delete(l);
  }
  set(light: boolean) {
    this.matches = light;
    for (const l of [...this.listeners]) l();
  }
}

class FakeWindow {
  readonly listeners = new Set<() => void>();
  addEventListener(_type: 'focus', l: () => void) {
    this.listeners.add(l);
  }
  removeEventListener(_type: 'focus', l: () => void) {
    this.listeners.delete(l);
  }
  focus() {
    for (const l of [...this.listeners]) l();
  }
}

const attrs = new Map<string, string>();
const media = new FakeMedia();
const g = globalThis as Record<string, unknown>;

beforeEach(() => {
  attrs.clear();
  media.matches = false;
  g.document = { documentElement: { setAttribute: (k: string, v: string) => attrs.set(k, v) } };
  g.matchMedia = (query: string) => {
    expect(query).toBe('(prefers-color-scheme: light)');
    return media;
  };
});

afterEach(() => {
  applyTheme('dark');
  delete g.document;
  delete g.matchMedia;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('applyTheme', () => {
  it('sets the named theme', () => {
    applyTheme('moranti');
    expect(attrs.get('data-theme')).toBe('moranti');
  });

  it('follows the platform preference for "system" without a reload', () => {
    applyTheme('system');
    expect(attrs.get('data-theme')).toBe('dark');
    media.set(true);
    expect(attrs.get('data-theme')).toBe('light');
  });

  it('stops following once another theme is applied', () => {
    applyTheme('system');
    applyTheme('silver');
    media.set(true);
    expect(attrs.get('data-theme')).toBe('silver');
    expect(media.listeners.size).toBe(0);
  });

  it('stops following when the page part that applied it goes away', () => {
    const stop = applyTheme('system');
    stop();
    media.set(true);
    expect(attrs.get('data-theme')).toBe('dark');
  });
});

describe('theme names', () => {
  it('labels every theme in the page language, in list order', () => {
    expect(themeNames.map(themeLabel)).toEqual([
      'Dark',
      'Light',
      'Morandi',
      'NC classic',
      'Silver',
      'Follow system',
    ]);
  });

  it.each([
    [{ theme: 'nc' }, 'nc'],
    [{ theme: 'pink' }, 'dark'],
    [null, 'dark'],
  ])('a prompt window with %j shows %s', (record, expected) => {
    expect(themeOfReadyRecord(record)).toBe(expected);
  });
});

describe('followThemeSetting', () => {
  it('keeps the latest read when an earlier one answers later', async () => {
    const win = new FakeWindow();
    const answers: ((v: unknown) => void)[] = [];
    const read = () => new Promise((resolve) => answers.push(resolve));
    const follower = followThemeSetting(true, read, 'dark', { focusSource: win });
    await settle();
    win.focus();
    await settle();
    expect(answers).toHaveLength(2);
    answers[1]('light');
    await settle();
    answers[0]('nc');
    await settle();
    expect(follower.value).toBe('light');
  });

  it('takes the fallback for a non-theme answer and keeps the value after a failed read', async () => {
    const win = new FakeWindow();
    const results: (() => unknown)[] = [
      () => 'silver',
      () => {
        throw new Error('no settings');
      },
      () => 42,
    ];
    const onChange = vi.fn();
    const follower = followThemeSetting(true, () => results.shift()!(), 'light', {
      focusSource: win,
      onChange,
    });
    expect(follower.value).toBe('light');
    await settle();
    expect(follower.value).toBe('silver');
    win.focus();
    await settle();
    expect(follower.value).toBe('silver');
    win.focus();
    await settle();
    expect(follower.value).toBe('light');
    expect(onChange.mock.calls).toEqual([['silver'], ['light']]);
  });

  it('reads nothing while disabled and stops on request', async () => {
    const win = new FakeWindow();
    const read = vi.fn(() => 'nc');
    const off = followThemeSetting(false, read, 'dark', { focusSource: win });
    win.focus();
    await settle();
    expect(read).not.toHaveBeenCalled();
    expect(off.value).toBe('dark');

    const on = followThemeSetting(true, read, 'dark', { focusSource: win });
    on.stop();
    win.focus();
    await settle();
    expect(read).toHaveBeenCalledTimes(1);
    expect(on.value).toBe('dark');
  });
});
