// The interface language of a page: Traditional Chinese (the language the pages and the back end
// are written in), English, or an installed language pack.
//
// Pages pass their own Traditional Chinese texts to translateUi and every text that came from the
// back end to translateBackend. The language is fixed when the page loads (and at most once more
// by applyLanguage at a window's start); a new choice is stored and the window reloads.

import uiTable from './langTables/ui.en.json';
import backendExactTable from './langTables/backend-exact.en.json';
import backendTemplateTable from './langTables/backend-templates.en.json';
import backendPatternTable from './langTables/backend-patterns.en.json';
import osErrorTable from './langTables/os-errors.json';

export type BuiltinLanguage = 'zh-TW' | 'en';

/** A checked language pack. Its maps hold only the entries that passed the check. */
export interface Pack {
  code: string;
  name: string;
  aiName?: string;
  ui: Record<string, string>;
  backend: Record<string, string>;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** What the language layer reads from the page; the browser's globals by default. */
export interface LanguageEnv {
  session: StorageLike | null;
  local: StorageLike | null;
  /** Where the window's start script puts __twLangPref and __twLangPack. */
  globals: Record<string, unknown>;
  /** The platform's language tag (navigator.language). */
  platformLanguage: string;
  reload: () => void;
}

export const LANG_KEY = 'tw.lang';
export const LANG_SESSION_KEY = 'tw.lang.session';
export const LANG_PACK_KEY = 'tw.lang.pack';

// ---------------------------------------------------------------------------------------------
// Tables

/** Own-property lookup: table keys are page and back-end texts, never prototype members. */
function lookup(table: Record<string, string>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

const ui: Record<string, string> = uiTable;
const backendExact: Record<string, string> = backendExactTable;
const osErrors: Record<string, readonly string[]> = osErrorTable;

/** Template rows without holes are whole texts, looked up like the exact table. */
const plainTemplates: Record<string, string> = Object.fromEntries(
  Object.entries(backendTemplateTable as Record<string, string>).filter(([k]) => !k.includes('{}')),
);

export interface CompiledRow {
  re: RegExp;
  english: string;
}

let compiled: CompiledRow[] | null = null;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/**
 * Turns a template with "{}" holes into an anchored pattern. Holes match as little as possible,
 * except a hole that ends the template, which takes the rest.
 */
export function compileTemplate(template: string): RegExp {
  const pieces = template.split('{}');
  let source = '^';
  pieces.forEach((piece, i) => {
    source += escapeRegExp(piece);
    if (i < pieces.length - 1) {
      const last = i === pieces.length - 2 && pieces[pieces.length - 1] === '';
      source += last ? '([\\s\\S]*)' : '([\\s\\S]*?)';
    }
  });
  return new RegExp(source + '$', 'u');
}

/**
 * The template rows with holes, compiled and ordered longest fixed text first (in UTF-16 units),
 * so a specific template wins over a general one such as "{}:{}"; equal lengths keep table order.
 */
export function compileTemplateRows(table: Record<string, string>): CompiledRow[] {
  return Object.entries(table)
    .filter(([k]) => k.includes('{}'))
    .map(([k, english], index) => ({
      re: compileTemplate(k),
      english,
      fixed: k.split('{}').join('').length,
      index,
    }))
    .sort((a, b) => b.fixed - a.fixed || a.index - b.index)
    .map(({ re, english }) => ({ re, english }));
}

/** The compiled templates, then the pattern table in its order; built on first need. */
function compiledPatterns(): CompiledRow[] {
  compiled ??= [
    ...compileTemplateRows(backendTemplateTable),
    ...Object.entries(backendPatternTable as Record<string, string>).map(([p, english]) => ({
      re: new RegExp(p, 'u'),
      english,
    })),
  ];
  return compiled;
}

// ---------------------------------------------------------------------------------------------
// Pure text operations

/** Replaces "{N}" by argument N when there is one; without arguments the text stays as it is. */
export function fillPlaceholders(text: string, args: readonly unknown[]): string {
  if (args.length === 0) return text;
  return text.replace(/\{(\d+)\}/g, (whole, n: string) => {
    const i = Number(n);
    return i < args.length ? String(args[i]) : whole;
  });
}

// The table is kept packed: one noun pair per entry reads better in rows than one per line.
// prettier-ignore
const pluralNouns: Record<string, string> = {
  items: 'item', files: 'file', folders: 'folder', steps: 'step', places: 'place', pages: 'page',
  lines: 'line', groups: 'group', names: 'name', answers: 'answer', problems: 'problem',
  warnings: 'warning', conflicts: 'conflict', matches: 'match', links: 'link', kinds: 'kind',
  hits: 'hit', differences: 'difference', days: 'day', months: 'month', years: 'year',
  levels: 'level', characters: 'character', pixels: 'pixel', batches: 'batch',
  shortcuts: 'shortcut', tokens: 'token', bytes: 'byte', credits: 'credit', others: 'other',
  megapixels: 'megapixel',
};

// "1 " not glued to a number or word before it, at most one lower-case word, then a plural noun
// as a whole word.
const pluralRe = new RegExp(
  `(^|[^\\p{L}\\p{N}_.,/-])1 ((?:\\p{Ll}+ )?)(${Object.keys(pluralNouns).join('|')})(?![\\p{L}\\p{N}_])`,
  'gu',
);

/** English singular after a count of one: "1 items failed" becomes "1 item failed". */
export function applyEnglishPlural(text: string): string {
  return text.replace(
    pluralRe,
    (_m, before: string, word: string, noun: string) => `${before}1 ${word}${pluralNouns[noun]}`,
  );
}

// ---------------------------------------------------------------------------------------------
// Packs

export function isPackCode(code: unknown): code is string {
  return (
    typeof code === 'string' &&
    /^[A-Za-z][A-Za-z0-9-]{1,11}$/.test(code) &&
    !['auto', 'en', 'zh-tw'].includes(code.toLowerCase())
  );
}

export function isBuiltinLanguage(code: unknown): code is BuiltinLanguage {
  return code === 'zh-TW' || code === 'en';
}

export function isPreference(value: unknown): value is string {
  return value === 'auto' || isBuiltinLanguage(value) || isPackCode(value);
}

function tokens(text: string, re: RegExp): string {
  return (text.match(re) ?? []).sort().join('\u0000');
}

function checkedMap(raw: unknown, tokenRe: RegExp): Record<string, string> {
  const out: Record<string, string> = {};
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [key, value] of Object.entries(raw)) {
    if (typeof value !== 'string' || value.trim() === '') continue;
    if (tokens(key, tokenRe) !== tokens(value, tokenRe)) continue;
    // defineProperty keeps a key such as "__proto__" an ordinary entry.
    Object.defineProperty(out, key, {
      value,
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  return out;
}

/**
 * Checks a pack as the back end serves it. A bad code or a blank name refuses the whole pack;
 * entries whose translation is blank or whose placeholders differ from the key's are dropped.
 */
export function checkPack(raw: unknown): Pack | null {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (!isPackCode(r.code)) return null;
  if (typeof r.name !== 'string' || r.name.trim() === '') return null;
  const pack: Pack = {
    code: r.code,
    name: Array.from(r.name.trim()).slice(0, 40).join(''),
    ui: checkedMap(r.ui, /\{\d+\}/g),
    backend: checkedMap(r.backend, /\$\d+/g),
  };
  if (typeof r.aiName === 'string') {
    const aiName = r.aiName.trim();
    if (/^[\p{L}\s()-]{1,40}$/u.test(aiName)) pack.aiName = aiName;
  }
  return pack;
}

// ---------------------------------------------------------------------------------------------
// Language state

export interface Language {
  translateUi(text: string, ...args: unknown[]): string;
  translateBackend(text: string): string;
  currentLanguage(): string;
  currentPack(): Pack | null;
  currentLocale(): string;
  languagePreference(): string;
  effectiveLanguage(preference?: string): string;
  applyLanguage(code: string, rawPack?: unknown): void;
  chooseLanguage(preference: string, pack?: unknown): void;
}

function read(storage: StorageLike | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: StorageLike | null, key: string, value: string | null): void {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // Unavailable or full storage never stops the page.
  }
}

function localeOf(language: string): string {
  if (language === 'zh-TW') return 'zh-TW';
  if (language === 'en') return 'en-US';
  try {
    return Intl.getCanonicalLocales(language)[0] ?? 'en-US';
  } catch {
    return 'en-US';
  }
}

/** A language layer over the given environment; the page uses the one made from its globals. */
export function createLanguage(env: LanguageEnv): Language {
  let language = 'en';
  let pack: Pack | null = null;
  let locale = 'en-US';

  function languagePreference(): string {
    const session = read(env.session, LANG_SESSION_KEY);
    if (isPreference(session)) return session;
    const global = env.globals.__twLangPref;
    if (isPreference(global)) return global;
    const local = read(env.local, LANG_KEY);
    if (isBuiltinLanguage(local)) return local;
    return 'auto';
  }

  /** The raw pack for a code: the chosen pack of this window first, then the start script's. */
  function findPack(code: string): unknown {
    const stored = read(env.session, LANG_PACK_KEY);
    if (stored !== null) {
      try {
        const raw: unknown = JSON.parse(stored);
        if (checkPack(raw)?.code === code) return raw;
      } catch {
        // A damaged stored pack counts as absent.
      }
    }
    const global = env.globals.__twLangPack;
    if (checkPack(global)?.code === code) return global;
    return null;
  }

  function effectiveLanguage(preference: string = languagePreference()): string {
    if (preference === 'auto') return /^zh/i.test(env.platformLanguage) ? 'zh-TW' : 'en';
    if (isBuiltinLanguage(preference)) return preference;
    if (isPackCode(preference) && findPack(preference) !== null) return preference;
    return 'en';
  }

  function applyLanguage(code: string, rawPack?: unknown): void {
    if (isBuiltinLanguage(code)) {
      language = code;
      pack = null;
    } else {
      const checked = isPackCode(code) ? checkPack(rawPack) : null;
      if (checked && checked.code === code) {
        language = code;
        pack = checked;
      } else {
        language = 'en';
        pack = null;
      }
    }
    locale = localeOf(language);
  }

  function chooseLanguage(preference: string, rawPack?: unknown): void {
    write(env.session, LANG_SESSION_KEY, preference);
    const keepPack = rawPack !== undefined && rawPack !== null && isPackCode(preference);
    write(env.session, LANG_PACK_KEY, keepPack ? JSON.stringify(rawPack) : null);
    write(env.local, LANG_KEY, isBuiltinLanguage(preference) ? preference : null);
    env.reload();
  }

  function translateUi(text: string, ...args: unknown[]): string {
    if (language === 'zh-TW') return fillPlaceholders(text, args);
    const own = pack ? lookup(pack.ui, text) : undefined;
    if (own !== undefined) return fillPlaceholders(own, args);
    const filled = fillPlaceholders(lookup(ui, text) ?? text, args);
    return args.length > 0 ? applyEnglishPlural(filled) : filled;
  }

  /** A text of several lines, each line translated on its own; null for a single line. */
  function byLines(text: string, depth: number): string | null {
    if (!/[\r\n]/.test(text)) return null;
    // The split keeps the line breaks (odd indexes) so they come back as they were.
    return text
      .split(/(\r\n|\r|\n)/)
      .map((part, i) => (i % 2 === 1 ? part : translate(part, depth + 1)))
      .join('');
  }

  function osErrorRewrite(text: string): string | null {
    if (!text.includes('(os error ') || /[\r\n]/.test(text)) return null;
    const m = /^([\s\S]*) \(os error (\d+)\)$/.exec(text);
    if (!m) return null;
    const row = Object.hasOwn(osErrors, m[2]) ? osErrors[m[2]] : undefined;
    if (!row) return null;
    const cut = m[1].lastIndexOf(': ');
    const head = cut >= 0 ? m[1].slice(0, cut + 2) : '';
    return `${head}${language === 'zh-TW' ? row[0] : row[1]} (os error ${m[2]})`;
  }

  const splitPrefixes = ['已復原', '已還原', '已把', '已移除', '已從'];

  function translate(text: string, depth: number): string {
    // Back-end texts nest only a few levels; the bound keeps a pathological text from recursing
    // without end through patterns whose capture is the whole text.
    if (text === '' || depth > 8) return text;
    const rewritten = osErrorRewrite(text);
    if (rewritten !== null) return rewritten;
    if (language === 'zh-TW') return byLines(text, depth) ?? text;

    const exact =
      (pack ? lookup(pack.backend, text) : undefined) ??
      lookup(backendExact, text) ??
      lookup(plainTemplates, text);
    if (exact !== undefined) return exact;

    for (let i = text.indexOf(':', 1); i > 0; i = text.indexOf(':', i + 1)) {
      const tail = text.slice(i + 1);
      if (splitPrefixes.some((p) => tail.startsWith(p)))
        return `${translate(text.slice(0, i), depth + 1)}: ${translate(tail, depth + 1)}`;
    }

    for (const row of compiledPatterns()) {
      const m = row.re.exec(text);
      if (!m) continue;
      const own = pack ? lookup(pack.backend, row.english) : undefined;
      const result = (own ?? row.english).replace(/\$(\d+)/g, (_w, n: string) => {
        const group = m[Number(n)];
        if (group === undefined) return '';
        return group === text ? group : translate(group, depth + 1);
      });
      return own !== undefined ? result : applyEnglishPlural(result);
    }
    return byLines(text, depth) ?? text;
  }

  const layer: Language = {
    translateUi,
    translateBackend: (text) => translate(text, 0),
    currentLanguage: () => language,
    currentPack: () => pack,
    currentLocale: () => locale,
    languagePreference,
    effectiveLanguage,
    applyLanguage,
    chooseLanguage,
  };

  const start = effectiveLanguage();
  applyLanguage(start, isBuiltinLanguage(start) ? undefined : findPack(start));
  return layer;
}

// ---------------------------------------------------------------------------------------------
// The page's own language layer

/**
 * True when the window's start script marked a region where some features are withheld (the
 * action list leaves them out).
 */
export function regionLocked(): boolean {
  return (globalThis as { __twRegionLock?: unknown }).__twRegionLock === true;
}

function pageStorage(kind: 'sessionStorage' | 'localStorage'): StorageLike | null {
  try {
    return (globalThis as unknown as Record<string, StorageLike | undefined>)[kind] ?? null;
  } catch {
    return null;
  }
}

function pageEnv(): LanguageEnv {
  const g = globalThis as unknown as Record<string, unknown> & {
    navigator?: { language?: string };
    location?: { reload(): void };
  };
  return {
    session: pageStorage('sessionStorage'),
    local: pageStorage('localStorage'),
    globals: g,
    platformLanguage: g.navigator?.language ?? '',
    reload: () => g.location?.reload(),
  };
}

const page = createLanguage(pageEnv());

/** The text to show for one of the page's own texts; "{N}" is filled with argument N. */
export const translateUi = page.translateUi;
/** The text to show for a text that came from the back end. */
export const translateBackend = page.translateBackend;
/** The language in force: "zh-TW", "en" or a pack code. */
export const currentLanguage = page.currentLanguage;
export const currentPack = page.currentPack;
/** The locale tag for numbers and name comparison. */
export const currentLocale = page.currentLocale;
export const languagePreference = page.languagePreference;
export const effectiveLanguage = page.effectiveLanguage;
export const applyLanguage = page.applyLanguage;
export const chooseLanguage = page.chooseLanguage;
