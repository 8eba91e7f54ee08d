import { describe, expect, it } from 'vitest';

import { createLanguage } from './lang';
import uiTable from './langTables/ui.en.json';
import templateTable from './langTables/backend-templates.en.json';

// Every English row that holds a count must read right when the count is one: the plural rule
// turns "1 items" into "1 item", and the rows are written so that nothing else around the number
// ("these", "are", a noun the rule does not know) stays plural.

const english = createLanguage({
  session: null,
  local: null,
  globals: { __twLangPref: 'en' },
  platformLanguage: 'en-US',
  reload: () => {},
});

// Words ending in "s" that agree with one: verbs, units and singular nouns.
// prettier-ignore
const singularWithS = new Set([
  'is', 'was', 'has', 'this', 'its', 's', 'ms', 'less', 'process', 'access', 'status', 'plus',
  'across', 'does', 'gets', 'needs', 'takes', 'asks', 'goes', 'uses', 'shows', 'means',
  'contains', 'holds', 'remains', 'stays', 'lists', 'starts', 'ends', 'runs',
]);
// A count followed by one of these is not the count of the next word ("1 with errors").
// prettier-ignore
const notCounting = new Set([
  'with', 'of', 'in', 'on', 'to', 'from', 'for', 'at', 'by', 'and', 'or', 'than', 'per', 'as',
  'into',
]);
const pluralVerbs = new Set(['are', 'were', 'have']);

const looksPlural = (word: string | undefined) =>
  word !== undefined && word.length > 1 && word.endsWith('s') && !singularWithS.has(word);

/** True when an English text reads a count of one as more than one. */
function pluralAfterOne(text: string): boolean {
  if (/\b(?:these|those|several) 1\b/iu.test(text)) return true;
  for (const m of text.matchAll(
    /(?:^|[^\p{L}\p{N}_.,/-])1 (\p{Ll}+)(?: (\p{Ll}+))?(?: (\p{Ll}+))?/gu,
  )) {
    const [, first, second, third] = m;
    if (notCounting.has(first)) continue;
    const adjective = first === 'more' || first === 'new' || first === 'other';
    if (
      looksPlural(first) ||
      (adjective && looksPlural(second)) ||
      [second, third].some((w) => w !== undefined && pluralVerbs.has(w))
    )
      return true;
  }
  return false;
}

/** One filling per placeholder: that one is 1, the others 2. */
function fillings(holes: number): number[][] {
  return Array.from({ length: holes }, (_, at) =>
    Array.from({ length: holes }, (_, i) => (i === at ? 1 : 2)),
  );
}

describe('finding a count of one read as many', () => {
  it.each([
    ['Undo these 1 item', true],
    ['1 archives have problems', true],
    ['1 item were skipped', true],
    ['1 more questions waiting', true],
    ['1 more are not listed', true],
    ['Undo 1 item', false],
    ['1 item was skipped', false],
    ['Problems: 2 files sound, 1 with errors', false],
    ['About 1 s', false],
    ['11 items', false],
    ['Archives: 1 / 2', false],
  ])('%s', (text, expected) => {
    expect(pluralAfterOne(text)).toEqual(expected);
  });
});

describe('English counts of one', () => {
  it('reads right in every page text', () => {
    const wrong: string[] = [];
    for (const key of Object.keys(uiTable)) {
      const numbers = [...key.matchAll(/\{(\d+)\}/g)].map((m) => Number(m[1]));
      if (numbers.length === 0) continue;
      for (const args of fillings(Math.max(...numbers) + 1)) {
        const shown = english.translateUi(key, ...args);
        if (pluralAfterOne(shown)) wrong.push(`${key} → ${shown}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('reads right in every back-end message with holes', () => {
    const wrong: string[] = [];
    for (const template of Object.keys(templateTable)) {
      const pieces = template.split('{}');
      for (const args of fillings(pieces.length - 1)) {
        const text = pieces.reduce((acc, piece, i) => acc + String(args[i - 1]) + piece);
        const shown = english.translateBackend(text);
        if (pluralAfterOne(shown)) wrong.push(`${text} → ${shown}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
