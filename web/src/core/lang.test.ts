import { describe, expect, it, vi } from 'vitest';
import {
  applyEnglishPlural,
  checkPack,
  compileTemplateRows,
  createLanguage,
  fillPlaceholders,
  LANG_KEY,
  LANG_PACK_KEY,
  LANG_SESSION_KEY,
  type LanguageEnv,
  type StorageLike,
} from './lang';
import { parseHostKeyWarning } from './store/failures';

class MemoryStorage implements StorageLike {
  readonly items = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.items.set(k, v);
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const brokenStorage: StorageLike = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

function env(over: Partial<LanguageEnv> = {}): LanguageEnv {
  return {
    session: new MemoryStorage(),
    local: new MemoryStorage(),
    globals: {},
    platformLanguage: 'en-US',
    reload: vi.fn(),
    ...over,
  };
}

const english = () => createLanguage(env({ globals: { __twLangPref: 'en' } }));
const chinese = () => createLanguage(env({ globals: { __twLangPref: 'zh-TW' } }));

const frPack = {
  code: 'fr',
  name: 'Français',
  ui: { '{0} 個項目失敗': '{0} éléments en échec', 語言: 'Langue' },
  backend: {
    '需要密碼:': 'Mot de passe requis :',
    'Path not found: $1': 'Chemin introuvable : $1',
  },
};
const french = () => createLanguage(env({ globals: { __twLangPref: 'fr', __twLangPack: frPack } }));

describe('translateUi', () => {
  it.each([
    ['English row with a count of one', english, ['{0} 個項目失敗', 1], '1 item failed'],
    ['English row with eleven', english, ['{0} 個項目失敗', 11], '11 items failed'],
    [
      'English row without arguments keeps the placeholder',
      english,
      ['{0} 個項目失敗'],
      '{0} items failed',
    ],
    ['Chinese fills the key itself', chinese, ['{0} 個項目失敗', 1], '1 個項目失敗'],
    ['a text without a row is its key', english, ['沒有這一列 {0}', 3], '沒有這一列 3'],
    [
      'a pack row wins, without the English plural rule',
      french,
      ['{0} 個項目失敗', 1],
      '1 éléments en échec',
    ],
    [
      'a text the pack lacks comes from the English table',
      french,
      ['切換語言會重新載入視窗。'],
      'Changing the language reloads the window.',
    ],
  ] as const)('%s', (_name, make, [text, ...args], expected) => {
    expect(make().translateUi(text, ...args)).toBe(expected);
  });

  it('fills only the placeholders it has arguments for', () => {
    expect(fillPlaceholders('{0}/{1}/{2}', ['a', 'b'])).toBe('a/b/{2}');
    expect(fillPlaceholders('{0}{0}', [7])).toBe('77');
  });
});

describe('English plural rule', () => {
  it.each([
    ['1 items failed', '1 item failed'],
    ['1 new files', '1 new file'],
    ['Copied 1 files and 1 folders', 'Copied 1 file and 1 folder'],
    ['(1 matches)', '(1 match)'],
    ['1 megapixels', '1 megapixel'],
    ['11 items', '11 items'],
    ['0.1 pixels', '0.1 pixels'],
    ['1,1 items', '1,1 items'],
    ['a1 items', 'a1 items'],
    ['1 big new files', '1 big new files'],
    ['1 itemsx', '1 itemsx'],
    ['1 New files', '1 New files'],
  ])('%s', (text, expected) => {
    expect(applyEnglishPlural(text)).toBe(expected);
  });
});

describe('translateBackend', () => {
  const os5 = '/home/a/x: Permission denied (os error 5)';
  it.each([
    ['empty text', english, '', ''],
    ['exact row', english, '需要密碼:', 'Password required:'],
    [
      'os error in English keeps the head',
      english,
      os5,
      '/home/a/x: Access is denied (os error 5)',
    ],
    ['os error in Chinese', chinese, os5, '/home/a/x: 存取被拒 (os error 5)'],
    [
      'os error with the last ": " as the cut',
      english,
      'a: b: gone (os error 2)',
      'a: b: The system cannot find the file specified (os error 2)',
    ],
    [
      'os error without a head',
      english,
      'gone (os error 3)',
      'The system cannot find the path specified (os error 3)',
    ],
    [
      'os error code outside the table goes on',
      english,
      'x: oops (os error 1)',
      'x: oops (os error 1)',
    ],
    [
      'os error inside a template is left to the template',
      english,
      '找不到路徑: /x (os error 1)',
      'Path not found: /x (os error 1)',
    ],
    [
      'template with nested translation',
      english,
      '無法還原 /a/b:需要密碼:',
      "Can't put back /a/b: Password required:",
    ],
    [
      'template whose last hole takes the rest',
      english,
      '不是資料夾: /home/a: b',
      'Not a folder: /home/a: b',
    ],
    ['split rule', english, '/a/b:已還原 /c', '/a/b: 已還原 /c'],
    [
      'split rule translates both sides',
      english,
      '需要密碼::已移除 需要密碼:',
      'Password required:: 已移除 需要密碼:',
    ],
    [
      'pattern table row',
      english,
      '這台電腦無法偵測人臉:沒有相機',
      'This computer cannot detect faces: 沒有相機',
    ],
    [
      'two lines, only the second has a row',
      english,
      '某行\n需要密碼:',
      '某行\nPassword required:',
    ],
    [
      'line breaks are kept as they were',
      english,
      '需要密碼:\r\n某行',
      'Password required:\r\n某行',
    ],
    ['Chinese: single line unchanged', chinese, '需要密碼:', '需要密碼:'],
    [
      'Chinese: os error rewritten line by line',
      chinese,
      'a\nb: x (os error 32)',
      'a\nb: 檔案正被另一個程式使用 (os error 32)',
    ],
    [
      'an English command-road text stays',
      english,
      'Command foo not found',
      'Command foo not found',
    ],
    ['a pack exact row', french, '需要密碼:', 'Mot de passe requis :'],
    [
      'a pack value for a template English text',
      french,
      '找不到路徑: /x',
      'Chemin introuvable : /x',
    ],
    [
      'os errors in a pack language read in English',
      french,
      'x: y (os error 5)',
      'x: Access is denied (os error 5)',
    ],
  ] as const)('%s', (_name, make, text, expected) => {
    expect(make().translateBackend(text)).toBe(expected);
  });

  it('tries a specific template before a general one', () => {
    const rows = compileTemplateRows({
      '{}:{}': 'GENERAL $1 $2',
      '無法還原 {}:{}': 'SPECIFIC $1 $2',
    });
    expect(rows.map((r) => r.english)).toEqual(['SPECIFIC $1 $2', 'GENERAL $1 $2']);
    const m = rows[0].re.exec('無法還原 a:b:c');
    expect(m?.slice(1)).toEqual(['a', 'b:c']);
  });

  it('matches holes across line breaks', () => {
    const [row] = compileTemplateRows({ 'x {} y {}': '$1|$2' });
    expect(row.re.exec('x a\nb y c\nd')?.slice(1)).toEqual(['a\nb', 'c\nd']);
  });

  it('escapes pattern characters of a template', () => {
    const [row] = compileTemplateRows({ '(a.b) {} [c]': '$1' });
    expect(row.re.test('(a.b) z [c]')).toBe(true);
    expect(row.re.test('(aXb) z [c]')).toBe(false);
  });

  // The changed-key dialog reads the host and fingerprint out of the translated warning.
  it('keeps the changed host key warning readable in English', () => {
    const warning =
      '警告:[nas]:2222 的主機金鑰已變更!伺服器目前的金鑰指紋 SHA256:Ab+/9(ed25519)與已知主機記錄不符,' +
      '可能遭到中間人攻擊,已拒絕連線。若確定伺服器更換了金鑰,請用「忘記主機金鑰」' +
      '(或從 /home/a/known_hosts 刪除該主機的舊記錄)後再連線。';
    const text = english().translateBackend(warning);
    expect(text).toMatch(/^Warning: the host key of \[nas\]:2222 has changed!/);
    expect(text).toContain('/home/a/known_hosts');
    expect(parseHostKeyWarning(text)).toEqual({
      label: '[nas]:2222',
      fingerprint: 'SHA256:Ab+/9',
    });
  });
});

describe('checkPack', () => {
  const base = { code: 'fr', name: 'Français', ui: {}, backend: {} };
  it.each([
    ['built-in code in another case', { ...base, code: 'EN' }],
    ['auto', { ...base, code: 'Auto' }],
    ['zh-tw', { ...base, code: 'zh-tw' }],
    ['one character', { ...base, code: 'x' }],
    ['thirteen characters', { ...base, code: 'abcdefghijklm' }],
    ['digit first', { ...base, code: '1a' }],
    ['blank name', { ...base, name: '  ' }],
    ['name not a text', { ...base, name: 3 }],
    ['not a record', 'fr'],
    ['an array', [base]],
  ])('refuses a pack: %s', (_name, raw) => {
    expect(checkPack(raw)).toBeNull();
  });

  it('keeps twelve-character codes and cuts the name to 40 characters', () => {
    const pack = checkPack({ ...base, code: 'abcdefghijk-', name: `  ${'名'.repeat(45)}  ` });
    expect(pack?.code).toBe('abcdefghijk-');
    expect(pack?.name).toBe('名'.repeat(40));
  });

  it.each([
    ['  Français (Canada)  ', 'Français (Canada)'],
    ['Deutsch-Schweiz', 'Deutsch-Schweiz'],
    ['French1', undefined],
    ['', undefined],
    ['a'.repeat(41), undefined],
  ])('aiName %j', (aiName, expected) => {
    expect(checkPack({ ...base, aiName })?.aiName).toBe(expected);
  });

  it('keeps only entries with a text and the same placeholders', () => {
    const pack = checkPack({
      ...base,
      ui: {
        '{0} 個項目': 'items',
        '{0} 與 {1}': '{1} et {0}',
        '{0} 次': '{0} {0}',
        空: '   ',
        數: 5,
        __proto__x: 'ok',
      },
      backend: { 'A $1': 'B $1', 'C $1': 'D', 'E {0}': 'F' },
    });
    expect(pack?.ui).toEqual({ '{0} 與 {1}': '{1} et {0}', __proto__x: 'ok' });
    expect(pack?.backend).toEqual({ 'A $1': 'B $1', 'E {0}': 'F' });
  });

  it('treats missing or non-record maps as empty', () => {
    expect(checkPack({ code: 'fr', name: 'F', ui: [1], backend: 'x' })).toMatchObject({
      ui: {},
      backend: {},
    });
  });

  it('takes a "__proto__" key as an ordinary entry', () => {
    const raw = JSON.parse('{"code":"fr","name":"F","ui":{"__proto__":"p"}}');
    const lang = createLanguage(env({ globals: { __twLangPref: 'fr', __twLangPack: raw } }));
    expect(lang.translateUi('__proto__')).toBe('p');
    expect(lang.translateUi('constructor')).toBe('constructor');
  });

  it('a dropped entry falls back to the English row', () => {
    const pack = { code: 'fr', name: 'F', ui: { '{0} 個項目失敗': 'sans nombre' } };
    const lang = createLanguage(env({ globals: { __twLangPref: 'fr', __twLangPack: pack } }));
    expect(lang.translateUi('{0} 個項目失敗', 2)).toBe('2 items failed');
  });
});

describe('language preference and the language in force', () => {
  it.each([
    ['nothing stored', {}, {}, {}, 'auto'],
    [
      'session first',
      { [LANG_SESSION_KEY]: 'fr-CA' },
      { __twLangPref: 'en' },
      { [LANG_KEY]: 'zh-TW' },
      'fr-CA',
    ],
    ['start script next', {}, { __twLangPref: 'zh-TW' }, { [LANG_KEY]: 'en' }, 'zh-TW'],
    [
      'an invalid session value falls through',
      { [LANG_SESSION_KEY]: 'zh-tw' },
      { __twLangPref: 'x' },
      { [LANG_KEY]: 'en' },
      'en',
    ],
    ['local storage holds only built-in codes', {}, {}, { [LANG_KEY]: 'fr' }, 'auto'],
  ])('%s', (_name, session, globals, local, expected) => {
    const lang = createLanguage(
      env({ session: new MemoryStorage(session), local: new MemoryStorage(local), globals }),
    );
    expect(lang.languagePreference()).toBe(expected);
  });

  it('reads unreadable storage as absent', () => {
    const lang = createLanguage(
      env({ session: brokenStorage, local: brokenStorage, globals: { __twLangPref: 'en' } }),
    );
    expect(lang.languagePreference()).toBe('en');
  });

  it.each([
    ['zh-HK', 'zh-TW'],
    ['ZH', 'zh-TW'],
    ['de-DE', 'en'],
    ['', 'en'],
  ])('"auto" with the platform language %s gives %s', (platformLanguage, expected) => {
    const lang = createLanguage(env({ platformLanguage }));
    expect(lang.effectiveLanguage('auto')).toBe(expected);
    expect(lang.currentLanguage()).toBe(expected);
  });

  it('a pack preference without a usable pack gives English', () => {
    const lang = createLanguage(
      env({ session: new MemoryStorage({ [LANG_SESSION_KEY]: 'fr-CA' }) }),
    );
    expect(lang.effectiveLanguage()).toBe('en');
    expect(lang.currentLanguage()).toBe('en');
    expect(lang.currentLocale()).toBe('en-US');
  });

  it('finds the pack chosen in this window before the start script one', () => {
    const session = new MemoryStorage({
      [LANG_SESSION_KEY]: 'fr',
      [LANG_PACK_KEY]: JSON.stringify({ ...frPack, name: 'Session' }),
    });
    const lang = createLanguage(env({ session, globals: { __twLangPack: frPack } }));
    expect(lang.currentLanguage()).toBe('fr');
    expect(lang.currentPack()?.name).toBe('Session');
    expect(lang.currentLocale()).toBe('fr');
  });

  it('ignores a damaged stored pack and a pack of another code', () => {
    const session = new MemoryStorage({ [LANG_SESSION_KEY]: 'fr', [LANG_PACK_KEY]: '{bad' });
    const lang = createLanguage(
      env({ session, globals: { __twLangPack: { ...frPack, code: 'de' } } }),
    );
    expect(lang.effectiveLanguage()).toBe('en');
  });
});

describe('applyLanguage', () => {
  it.each([
    ['zh-TW', undefined, 'zh-TW', 'zh-TW', false],
    ['en', frPack, 'en', 'en-US', false],
    ['fr', frPack, 'fr', 'fr', true],
    ['de', frPack, 'en', 'en-US', false],
    ['fr', null, 'en', 'en-US', false],
    ['pt-br', { ...frPack, code: 'pt-br' }, 'pt-br', 'pt-BR', true],
  ])('%s', (code, pack, language, locale, hasPack) => {
    const lang = chinese();
    lang.applyLanguage(code, pack);
    expect(lang.currentLanguage()).toBe(language);
    expect(lang.currentLocale()).toBe(locale);
    expect(lang.currentPack() !== null).toBe(hasPack);
  });
});

describe('chooseLanguage', () => {
  it('stores a built-in choice everywhere and reloads', () => {
    const e = env({ session: new MemoryStorage({ [LANG_PACK_KEY]: '{}' }) });
    createLanguage(e).chooseLanguage('zh-TW');
    const session = e.session as MemoryStorage;
    expect(session.items.get(LANG_SESSION_KEY)).toBe('zh-TW');
    expect(session.items.has(LANG_PACK_KEY)).toBe(false);
    expect((e.local as MemoryStorage).items.get(LANG_KEY)).toBe('zh-TW');
    expect(e.reload).toHaveBeenCalledOnce();
  });

  it('stores a pack in the session only and removes the shared value', () => {
    const e = env({ local: new MemoryStorage({ [LANG_KEY]: 'en' }) });
    createLanguage(e).chooseLanguage('fr', frPack);
    const session = e.session as MemoryStorage;
    expect(session.items.get(LANG_SESSION_KEY)).toBe('fr');
    expect(JSON.parse(session.items.get(LANG_PACK_KEY)!)).toEqual(frPack);
    expect((e.local as MemoryStorage).items.has(LANG_KEY)).toBe(false);
    // The next load of the window finds the pack.
    expect(createLanguage({ ...e, globals: {} }).currentLanguage()).toBe('fr');
  });

  it('"auto" removes the stored pack and the shared value', () => {
    const e = env({
      session: new MemoryStorage({ [LANG_PACK_KEY]: JSON.stringify(frPack) }),
      local: new MemoryStorage({ [LANG_KEY]: 'en' }),
    });
    createLanguage(e).chooseLanguage('auto', frPack);
    expect((e.session as MemoryStorage).items.has(LANG_PACK_KEY)).toBe(false);
    expect((e.local as MemoryStorage).items.has(LANG_KEY)).toBe(false);
  });

  it('reloads even when storage refuses every write', () => {
    const e = env({ session: brokenStorage, local: brokenStorage });
    createLanguage(e).chooseLanguage('en');
    expect(e.reload).toHaveBeenCalledOnce();
  });
});

describe('regionLocked', () => {
  it('reads the start script flag when present', async () => {
    const { regionLocked } = await import('./lang');
    const g = globalThis as Record<string, unknown>;
    expect(regionLocked()).toBe(false);
    g.__twRegionLock = true;
    try {
      expect(regionLocked()).toBe(true);
    } finally {
      delete g.__twRegionLock;
    }
  });
});
