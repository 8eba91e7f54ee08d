import { describe, expect, it } from 'vitest';

import { createLanguage } from './lang';
import exactTable from './langTables/backend-exact.en.json';
import templateTable from './langTables/backend-templates.en.json';
import patternTable from './langTables/backend-patterns.en.json';

// The back end's C++ sources, read as text, to find the Chinese texts it can hand to a page.
// Tests, fuzz targets and test support never reach a user.
const sources = import.meta.glob<string>(
  [
    '../../../{base,platform,core,shell,app}/**/*.{cpp,h}',
    '!../../../**/*_test.{cpp,h}',
    '!../../../**/*_fuzz.cpp',
    '!../../../**/testing/**',
  ],
  { query: '?raw', import: 'default', eager: true },
);

// Chinese literals that never go through the page's translation, with the reason.
// What a workbook's number formats write: the built-in format codes and the Traditional Chinese
// month, weekday and morning/afternoon words of its date formats. Document content, the same in
// every language of the program.
const NUMBER_FORMAT_DATA = [
  ...['一', '二', '三', '四', '五', '六', '七', '八', '九', '十', '十一', '十二'].map(
    (m) => `${m}月`,
  ),
  ...['日', '一', '二', '三', '四', '五', '六'].flatMap((d) => [`星期${d}`, d]),
  '上午/下午',
  '上午',
  '下午',
  'yyyy"年"m"月"d"日"',
  'hh"時"mm"分"',
  'hh"時"mm"分"ss"秒"',
  'AM/PM hh"時"mm"分"',
  'AM/PM hh"時"mm"分"ss"秒"',
];

const NOT_TRANSLATED: Record<string, string> = {
  ...Object.fromEntries(NUMBER_FORMAT_DATA.map((t) => [t, 'number-format data'])),
  // What the SSH sign-in and the connection-error filter look for in texts, never shown.
  驗證碼: 'code prompt word',
  '驗證碼 (verification code): ': 'the prompt a server sends',
  無法連線到: 'connection-error pattern',
  無法在時限內連線: 'connection-error pattern',
  '與 ': 'connection-error pattern',
  '的 SSH 連線失敗': 'connection-error pattern',
  '無法啟動 SFTP': 'connection-error pattern',
  // The language named to the AI provider for its answers, never shown.
  'Traditional Chinese (繁體中文)': 'AI answer language',
  // The native confirm window picks these only for Chinese; its English stands beside them.
  確定: 'confirm window',
  取消: 'confirm window',
  是: 'confirm window',
  否: 'confirm window',
  'Tarnwright Desk:確認企業 AI 端點': 'confirm window',
  '要把你的 AI 金鑰與檔案名稱送往這個位址嗎?': 'confirm window',
  '主機:': 'confirm window',
  '注意:這個網址含非英文字元,上面是它真正的主機名稱(punycode)。請確認不是長得很像的假網址。':
    'confirm window',
  '只有在確定這是你公司的 AI 服務時才按「確定」。這個視窗由 Tarnwright Desk 本身顯示,網頁內容無法代你回答。':
    'confirm window',
  'Tarnwright Desk:複製 AI 金鑰': 'confirm window',
  '要把 {} 的{}({})複製到剪貼簿嗎?\n\n{} 秒後,如果剪貼簿裡還是這把金鑰,會自動清除;剪貼簿管理程式也會被告知不要保存它。金鑰不會顯示在 Tarnwright Desk 的頁面上。\n\n只有在是你自己要複製時才按「確定」。':
    'confirm window',
  目前的金鑰: 'confirm window',
  先前被取代的金鑰: 'confirm window',
};

const han = /\p{Script=Han}/u;

interface Literal {
  text: string;
  line: number;
  /** The source adds other text before it ("x + lit", "s += lit") or after it ("lit + x"). */
  joined?: Joined;
  /** The constant it defines ("kName = lit"), whose uses may join it with other text. */
  constant?: string;
}

interface Joined {
  before: boolean;
  after: boolean;
  /** A literal the source puts right after it before the rest ("kName + ':' + x"). */
  suffix?: string;
}

const simpleEscapes: Record<string, string> = {
  n: '\n',
  t: '\t',
  r: '\r',
  '0': '\0',
  '"': '"',
  "'": "'",
  '\\': '\\',
  '?': '?',
};

/**
 * The string literals of a C++ source, decoded, with literals that only white space separates
 * joined as the compiler joins them. Comments and character literals are skipped.
 */
function cppLiterals(source: string): Literal[] {
  const found: { text: string; line: number; start: number; end: number }[] = [];
  const breaks: number[] = [];
  for (let at = source.indexOf('\n'); at >= 0; at = source.indexOf('\n', at + 1)) breaks.push(at);
  const lineAt = (offset: number) => {
    let lo = 0;
    let hi = breaks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (breaks[mid] < offset) lo = mid + 1;
      else hi = mid;
    }
    return lo + 1;
  };
  let i = 0;
  while (i < source.length) {
    if (source.startsWith('//', i)) {
      const end = source.indexOf('\n', i);
      i = end < 0 ? source.length : end;
      continue;
    }
    if (source.startsWith('/*', i)) {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
      continue;
    }
    const raw = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(source.slice(i, i + 24));
    if (raw && !/[\w]/.test(source[i - 1] ?? '')) {
      const close = `)${raw[1]}"`;
      const bodyStart = i + raw[0].length;
      const bodyEnd = source.indexOf(close, bodyStart);
      const end = bodyEnd < 0 ? source.length : bodyEnd + close.length;
      found.push({ text: source.slice(bodyStart, bodyEnd), line: lineAt(i), start: i, end });
      i = end;
      continue;
    }
    const c = source[i];
    if (c === "'") {
      // A quote inside a number (100'000) separates digits; any other opens a character.
      const word = /(\w+)$/.exec(source.slice(Math.max(0, i - 8), i))?.[1];
      if (word !== undefined && !['u8', 'u', 'U', 'L'].includes(word)) {
        i += 1;
        continue;
      }
      let j = i + 1;
      while (j < source.length && source[j] !== "'" && source[j] !== '\n')
        j += source[j] === '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      let text = '';
      while (j < source.length && source[j] !== '"' && source[j] !== '\n') {
        if (source[j] === '\\') {
          const e = source[j + 1];
          text += simpleEscapes[e] ?? `\\${e}`;
          j += 2;
        } else {
          text += source[j];
          j += 1;
        }
      }
      found.push({ text, line: lineAt(i), start: i, end: j + 1 });
      i = j + 1;
      continue;
    }
    i += 1;
  }
  const joined: typeof found = [];
  for (const lit of found) {
    const last = joined[joined.length - 1];
    if (last && /^\s*$/.test(source.slice(last.end, lit.start))) {
      last.text += lit.text;
      last.end = lit.end;
    } else {
      joined.push({ ...lit });
    }
  }
  return joined.map(({ text, line, start, end }) => {
    const head = source.slice(Math.max(0, start - 80), start);
    const before = /(?:[^+]\+|\+=|<<)\s*(?:std::string(?:_view)?\s*[({]\s*)?$/.test(head);
    const after = /^\s*(?:[)}]\s*)?\+(?![+=])/.test(source.slice(end, end + 20));
    const constant = /\b(k[A-Z]\w*)\s*=\s*$/.exec(head)?.[1];
    return {
      text,
      line,
      ...(before || after ? { joined: { before, after } } : {}),
      ...(constant !== undefined ? { constant } : {}),
    };
  });
}

/**
 * How the sources join each named constant with other text where they use it. A join across a
 * line break is none (the page translates each line), and neither is one after a literal ": "
 * (the general "{}: {}" row takes the two sides apart).
 */
function joinedConstants(sources: readonly string[]): Map<string, Joined> {
  const uses = new Map<string, Joined>();
  const entry = (name: string) => {
    const joined = uses.get(name) ?? { before: false, after: false };
    uses.set(name, joined);
    return joined;
  };
  for (const source of sources) {
    for (const m of source.matchAll(
      /\b(k[A-Z]\w*)\s*[)}]?\s*\+(?![+=])(?:\s*"((?:\\.|[^"\\])*)")?/g,
    )) {
      const [, name, suffix] = m;
      if (suffix?.startsWith('\\n')) continue;
      const joined = entry(name);
      joined.after = true;
      if (suffix !== undefined) joined.suffix = suffix;
    }
    for (const m of source.matchAll(
      /(?:"((?:\\.|[^"\\])*)"\s*)?(?:(?<!\+)\+(?![+=])|\+=)\s*(?:std::string(?:_view)?\s*[({]\s*)?\b(k[A-Z]\w*)\b(?!\s*\[)/g,
    )) {
      const [, prefix, name] = m;
      if (prefix?.endsWith(': ') || prefix?.endsWith('\\n')) continue;
      entry(name).before = true;
    }
  }
  return uses;
}

/** A pattern row's text with its groups as "{}" holes, the way template rows are written. */
function patternForm(pattern: string): string {
  let out = '';
  let depth = 0;
  const body = pattern.replace(/^\^/, '').replace(/(?<!\\)\$$/, '');
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (c === '\\') {
      if (depth === 0) out += body[i + 1] ?? '';
      i += 1;
    } else if (c === '(') {
      if (depth === 0) out += '{}';
      depth += 1;
    } else if (c === ')') {
      depth -= 1;
    } else if (depth === 0) {
      out += c;
    }
  }
  return out;
}

/** Every row key in the "{}" form: exact texts, templates and the pattern rows. */
function rowForms(
  exact: Record<string, string>,
  templates: Record<string, string>,
  patterns: Record<string, string>,
): string[] {
  return [
    ...Object.keys(exact),
    ...Object.keys(templates),
    ...Object.keys(patterns).map(patternForm),
  ];
}

/** What must stand beside a piece in a row: the row's end, a hole, or either. */
type Side = 'end' | 'hole' | 'either';

/** True when `piece` stands in `row` with what each side needs beside it. */
function standsIn(piece: string, row: string, start: Side, end: Side): boolean {
  for (let at = row.indexOf(piece); at >= 0; at = row.indexOf(piece, at + 1)) {
    const after = at + piece.length;
    const left =
      (start !== 'hole' && at === 0) || (start !== 'end' && row.slice(0, at).endsWith('{}'));
    const right =
      (end !== 'hole' && after === row.length) || (end !== 'end' && row.startsWith('{}', after));
    if (left && right) return true;
  }
  return false;
}

/**
 * True when the page's tables translate a back-end literal. fmt's replacement fields are the
 * tables' "{}" holes. A literal may be a whole text or a piece that the back end joins with other
 * text: each of its lines must stand in a row, bounded by the row's ends or by holes where the
 * joined text goes on. A line break in the literal ends the row there, since the page translates
 * a text of several lines line by line.
 */
function isCovered(
  literal: string,
  rows: readonly string[],
  joined: { before: boolean; after: boolean } = { before: false, after: false },
): boolean {
  const lines = literal.replace(/\{\d*(?::[^{}]*)?\}/g, '{}').split(/\r\n|\r|\n/);
  return lines.every((line, i) => {
    if (!han.test(line)) return true;
    const start: Side = i > 0 ? 'end' : joined.before ? 'hole' : 'either';
    const end: Side = i < lines.length - 1 ? 'end' : joined.after ? 'hole' : 'either';
    return rows.some((row) => standsIn(line, row, start, end));
  });
}

const rows = rowForms(exactTable, templateTable, patternTable);

describe('finding the literals of a C++ source', () => {
  it.each([
    ['plain and escaped', 'f("a\\"b\\n");', ['a"b\n']],
    ['adjacent literals join', 'x = "ab"\n    "cd" "e";', ['abcde']],
    ['apart literals stay apart', 'g("a", "b");', ['a', 'b']],
    ['comments are skipped', '// "no"\n/* "no" */ "yes"', ['yes']],
    ['raw strings', 'R"(a "q" \\n)" u8R"x(b)x"', ['a "q" \\nb']],
    ['character literals and digit separators', 'c = \'"\'; n = 100\'000; s = "t";', ['t']],
    ['prefixed character literal', 'c = u8\'"\'; s = "t";', ['t']],
  ])('%s', (_name, source, expected) => {
    expect(cppLiterals(source).map((l) => l.text)).toEqual(expected);
  });

  it('gives the line a literal starts on', () => {
    expect(cppLiterals('a\n\nb("x"\n  "y")').map((l) => l.line)).toEqual([3]);
  });

  it.each([
    ['text added after', 'fail("a:" + name);', { before: false, after: true }],
    ['text added after a conversion', 'std::string("a:") + name', { before: false, after: true }],
    ['text added before', 'name + "a"', { before: true, after: false }],
    ['text appended', 'out += "a";', { before: true, after: false }],
    ['a whole text', 'fail("a");', undefined],
    ['an increment beside it is no joining', 'f(i++, "a");', undefined],
  ])('tells a literal with %s', (_name, source, joined) => {
    expect(cppLiterals(source).map((l) => l.joined)).toEqual([joined]);
  });

  it('names the constant a literal defines and finds where its uses join it', () => {
    expect(cppLiterals('constexpr std::string_view kGone = "a:";').map((l) => l.constant)).toEqual([
      'kGone',
    ]);
    const uses = joinedConstants([
      'fail(std::string(kGone) + why);',
      'x = name + kTail; y = kHex[i] + 1; z += kHex[b];',
      'fail(std::string(kWhole));',
      'p = std::string(ns::kStop) + ":" + why;',
      'line = name + ": " + std::string(kReason);',
      'text = std::string(kNotice) +\n    "\\n\\nmore";',
    ]);
    expect(Object.fromEntries(uses)).toEqual({
      kGone: { before: false, after: true },
      kTail: { before: true, after: false },
      kStop: { before: false, after: true, suffix: ':' },
    });
  });
});

describe('deciding whether the tables translate a literal', () => {
  const fixture = rowForms(
    { 甲: 'A', 最重要的一項: 'The most important one' },
    {
      '找不到 {}': '$1 not found',
      '找不到 {}。說明': '$1 not found. Note',
      '已還原 {} 個項目': 'Restored $1 items',
      '{}:停止({})': '$1 ($2)',
    },
    { '^略過名稱\\((.+)\\)$': 'Skipped ($1)' },
  );
  it.each([
    ['an exact row', '甲', true],
    ['a template with its hole', '已還原 {} 個項目', true],
    ['fmt fields are holes', '已還原 {:d} 個項目', true],
    ['a piece before a hole', '找不到 ', true],
    ['a piece between two holes', ':停止(', true],
    ['a pattern row', '略過名稱(', true],
    ['no row', '乙', false],
    ['a piece that is not next to a hole', '還原', false],
    ['a template without its hole', '已還原 個項目', false],
    ['lines of a joined text', '。說明\n\n最重要的一項\n', true],
    ['a first line must end its row', '找不到 \n最重要的一項', false],
    ['a line that must be a whole row', '\n找不到 \n', false],
    ['an English text', 'no such file', true],
  ])('%s', (_name, literal, expected) => {
    expect(isCovered(literal, fixture)).toBe(expected);
  });

  it.each([
    ['a piece before a hole, text added after', '找不到 ', { before: false, after: true }, true],
    ['a piece after a hole, text added before', ':停止(', { before: true, after: true }, true],
    ['a whole row, text added after', '甲', { before: false, after: true }, false],
    ['a whole row, text added before', '甲', { before: true, after: false }, false],
    [
      'a template, text added after its end',
      '找不到 {}。說明',
      { before: false, after: true },
      false,
    ],
  ])('%s', (_name, literal, joined, expected) => {
    expect(isCovered(literal, fixture, joined)).toBe(expected);
  });

  it('reads a pattern row as a template', () => {
    expect(patternForm('^這台電腦無法偵測人臉:(.+)$')).toBe('這台電腦無法偵測人臉:{}');
    expect(patternForm('^a \\(b\\) ((?:x|y)+) c$')).toBe('a (b) {} c');
  });
});

describe('the English tables of back-end texts', () => {
  const constantUses = joinedConstants(Object.values(sources));
  const found = Object.entries(sources).flatMap(([file, source]) =>
    cppLiterals(source)
      .filter((l) => han.test(l.text))
      .map((l) => {
        const use = l.constant !== undefined ? constantUses.get(l.constant) : undefined;
        const joined = {
          before: (l.joined?.before ?? false) || (use?.before ?? false),
          after: (l.joined?.after ?? false) || (use?.after ?? false),
        };
        const text = l.text + (use?.suffix ?? '');
        return { ...l, text, joined, file: file.replace(/^(\.\.\/)+/, '') };
      }),
  );

  it('reads the back end’s sources', () => {
    expect(found.map((l) => l.file)).toContain('base/error.h');
  });

  it('has English for every Chinese text the back end can show', () => {
    const missing = found
      .filter((l) => !Object.hasOwn(NOT_TRANSLATED, l.text) && !isCovered(l.text, rows, l.joined))
      .map((l) => `${l.file}:${l.line}: ${JSON.stringify(l.text)}`);
    expect(missing).toEqual([]);
  });

  it('keeps only texts the sources still hold in the list of untranslated texts', () => {
    const texts = new Set(found.map((l) => l.text));
    expect(Object.keys(NOT_TRANSLATED).filter((t) => !texts.has(t))).toEqual([]);
  });

  it('has English, not Chinese, on the English side', () => {
    const tables = { ...exactTable, ...templateTable, ...patternTable } as Record<string, string>;
    expect(Object.entries(tables).filter(([, english]) => han.test(english))).toEqual([]);
  });

  it('fills only holes a row has', () => {
    const holes = [
      ...Object.entries(templateTable).map(([k, v]) => [k, v, k.split('{}').length - 1] as const),
      ...Object.entries(patternTable).map(
        ([k, v]) => [k, v, (new RegExp(`${k}|`, 'u').exec('') ?? ['']).length - 1] as const,
      ),
    ];
    const bad = holes.filter(([, english, count]) =>
      [...english.matchAll(/\$(\d+)/g)].some((m) => Number(m[1]) < 1 || Number(m[1]) > count),
    );
    expect(bad).toEqual([]);
  });
});

describe('back-end texts built from pieces, in English', () => {
  const english = createLanguage({
    session: null,
    local: null,
    globals: { __twLangPref: 'en' },
    platformLanguage: 'en-US',
    reload: () => {},
  });
  const aboutText =
    '找不到 THIRD-PARTY-LICENSES.txt。這個檔案通常和 tarnwright 程式一起安裝在安裝資料夾(例如 /usr/share/tarnwright);可攜版在解壓縮時可能遺漏了它。' +
    '\n\n最重要的一項:\n' +
    'RAR 支援:本程式以 libarchive 讀取 RAR 壓縮檔,加密的 RAR 壓縮檔則交給您自行安裝的 unrar 工具解開。RAR 格式的授權只允許解壓縮,不允許撰寫與 RAR 相容的壓縮程式或重建 RAR 壓縮演算法,因此本程式只解壓縮 RAR 壓縮檔,從不建立 RAR 壓縮檔。各元件的完整授權條款收錄在安裝資料夾的 THIRD-PARTY-LICENSES.txt。' +
    '\n\n其他元件採用寬鬆授權(MIT / Apache-2.0 / BSD / ISC / Unlicense)或 LGPL 授權。';
  it.each([
    ['a count of one', '新增 1 個資料夾', 'New 1 folder'],
    ['a specific label before a general one', '複製 a.txt → b.txt', 'Copy a.txt → b.txt'],
    [
      'a hole filled with another row',
      '找不到 LICENSE(已搜尋:(無))',
      'LICENSE was not found (searched: (none))',
    ],
    [
      'a named object at the start',
      '管理員檔所在的資料夾的擁有者不是 Administrators / SYSTEM / TrustedInstaller(uid 1000)',
      'The folder of the administrator file is not owned by Administrators / SYSTEM / TrustedInstaller (uid 1000)',
    ],
    ['a panel label', '[右] docs/a', '[right] docs/a'],
    [
      'a reader’s own text after a prefix',
      'RAR 錯誤:Header CRC error',
      'RAR error: Header CRC error',
    ],
    ['an item error after its path', '/a/b: 名稱是空的', '/a/b: The name is empty'],
    [
      'a whole sentence in the first hole',
      '目的地自確認後已變更，請重新核對後再儲存。無法換回原檔（x）；原檔現在位於 /t',
      'The destination changed after it was confirmed; check it again before saving. The original could not be put back (x); it is now at /t',
    ],
    [
      'an edit kept after a refused write-back',
      '目的地自確認後已變更，請重新核對後再儲存。你的修改保留在 /run/t/0/a.txt',
      'The destination changed after it was confirmed; check it again before saving. Your changes are kept in /run/t/0/a.txt',
    ],
    [
      'lines appended to a refusal',
      'a:「b」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)\n無法還原 /d/b(留在 /d/t):x: disk gone',
      'a: "b" was taken by another file after the preview; to avoid overwriting it, nothing was renamed (everything was put back)\nCan\'t put back /d/b (left at /d/t): x: disk gone',
    ],
  ])('%s', (_name, text, expected) => {
    expect(english.translateBackend(text)).toBe(expected);
  });

  it('reads a long list of item errors line by line', () => {
    const lines = Array.from({ length: 12 }, (_, i) => `/a/${i}: 名稱是空的`);
    expect(english.translateBackend(lines.join('\n'))).toBe(
      lines.map((line) => line.replace('名稱是空的', 'The name is empty')).join('\n'),
    );
  });

  it('reads the built-in notice of the third-party licenses line by line', () => {
    expect(han.test(english.translateBackend(aboutText))).toBe(false);
  });
});
