import { beforeEach, describe, expect, it, vi } from 'vitest';

// The page's language layer takes its storage and globals when it loads.
const page = vi.hoisted(() => {
  const store = () => {
    const items = new Map<string, string>();
    return {
      items,
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => void items.set(k, v),
      removeItem: (k: string) => void items.delete(k),
    };
  };
  const g = globalThis as Record<string, unknown>;
  const reload = vi.fn();
  g.__twLangPref = 'zh-TW';
  g.sessionStorage = store();
  g.localStorage = store();
  g.location = { reload };
  return {
    reload,
    session: g.sessionStorage as ReturnType<typeof store>,
    local: g.localStorage as ReturnType<typeof store>,
    invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  };
});
vi.mock('../shell', () => ({ invoke: page.invoke, listen: vi.fn() }));

import { applyLanguage, currentLanguage, translateUi } from './lang';
import { adoptBackendLanguage, announceLanguage, pickLanguage } from './langStart';

const pack = { code: 'fr', name: 'Français', ui: { 語言: 'Langue' } };

beforeEach(() => {
  page.invoke.mockReset();
  page.reload.mockReset();
  page.session.items.clear();
  page.local.items.clear();
  applyLanguage('zh-TW');
});

describe('window start', () => {
  it('tells the back end the language in force and ignores a failure', async () => {
    page.invoke.mockRejectedValue('Command set_lang not found');
    await announceLanguage();
    expect(page.invoke).toHaveBeenCalledWith('set_lang', { lang: 'zh-TW' });
  });

  it.each([
    ['a built-in code', { ed_lang: 'en' }, false, 'en'],
    ['a pack code with its pack', { ed_lang: 'fr', lang_pack: pack }, false, 'fr'],
    [
      'a pack code in a window that takes built-in codes only',
      { ed_lang: 'fr', lang_pack: pack },
      true,
      'zh-TW',
    ],
    ['no answer', { ed_lang: null }, false, 'zh-TW'],
    ['a pack that is gone', { ed_lang: 'fr', lang_pack: null }, false, 'zh-TW'],
  ])('adopts %s', async (_name, answers, builtinOnly, expected) => {
    page.invoke.mockImplementation(
      async (command) => (answers as Record<string, unknown>)[command],
    );
    await adoptBackendLanguage(builtinOnly);
    expect(currentLanguage()).toBe(expected);
  });

  it('keeps the language when asking fails', async () => {
    page.invoke.mockRejectedValue('gone');
    await adoptBackendLanguage();
    expect(currentLanguage()).toBe('zh-TW');
  });

  it('translates with an adopted pack', async () => {
    page.invoke.mockImplementation(async (command) => (command === 'ed_lang' ? 'fr' : pack));
    await adoptBackendLanguage();
    expect(translateUi('語言')).toBe('Langue');
  });
});

describe('pickLanguage', () => {
  it('stores a built-in choice, tells the back end and reloads, even when the back end fails', async () => {
    page.invoke.mockRejectedValue('x');
    await pickLanguage('en', () => {});
    expect(page.invoke).toHaveBeenCalledWith('set_lang_pref', { pref: 'en' });
    expect(page.session.items.get('tw.lang.session')).toBe('en');
    expect(page.local.items.get('tw.lang')).toBe('en');
    expect(page.reload).toHaveBeenCalledOnce();
  });

  it('fetches a pack and stores it with the choice', async () => {
    page.invoke.mockImplementation(async (command) => (command === 'lang_pack' ? pack : null));
    await pickLanguage('fr', () => {});
    expect(page.invoke.mock.calls).toEqual([
      ['lang_pack', { code: 'fr' }],
      ['set_lang_pref', { pref: 'fr' }],
    ]);
    expect(JSON.parse(page.session.items.get('tw.lang.pack')!)).toEqual(pack);
    expect(page.reload).toHaveBeenCalledOnce();
  });

  it('changes nothing when the pack cannot be had', async () => {
    page.invoke.mockResolvedValue(null);
    const errors: string[] = [];
    const kept = vi.fn();
    await pickLanguage('fr', (t) => errors.push(t), kept);
    expect(kept).not.toHaveBeenCalled();
    expect(errors).toEqual(['這個語言包無法使用']);
    expect(page.invoke.mock.calls).toEqual([['lang_pack', { code: 'fr' }]]);
    expect(page.reload).not.toHaveBeenCalled();
    expect(page.session.items.size).toBe(0);
  });

  it.each([
    ['a built-in choice', 'en', null],
    ['a pack', 'fr', pack],
  ])('lets the window keep its state just before it reloads for %s', async (_w, code, answer) => {
    page.invoke.mockResolvedValue(answer);
    const order: string[] = [];
    page.reload.mockImplementation(() => order.push('reload'));
    await pickLanguage(
      code,
      () => {},
      () => order.push('keep'),
    );
    expect(order).toEqual(['keep', 'reload']);
  });
});
