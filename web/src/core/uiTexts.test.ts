import { describe, expect, it } from 'vitest';

import { actionList, FUNCTION_BAR } from './actions';
import uiTable from './langTables/ui.en.json';
import { shortTitle } from './palette';
import { TREE_PANE_TOASTS, TREE_VIEW_REFUSAL } from './treeViews';

// Every page module's source, read as text, to find the texts it hands to the UI translation.
const sources = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const table = uiTable as Record<string, string>;

/** The literal first arguments of translateUi calls in a source text. */
function translatedLiterals(source: string): string[] {
  const found: string[] = [];
  for (const m of source.matchAll(/translateUi\(\s*'((?:\\.|[^'\\])*)'/g))
    found.push(m[1].replace(/\\(.)/g, '$1'));
  return found;
}

describe('the English table of page texts', () => {
  it('finds the texts of a source', () => {
    expect(
      translatedLiterals(`translateUi('a'); translateUi(\n  'b {0}', x); translateUi(v)`),
    ).toEqual(['a', 'b {0}']);
    expect(translatedLiterals(`translateUi('it\\'s')`)).toEqual([`it's`]);
  });

  it('has an entry for every text a page translates', () => {
    const missing: string[] = [];
    for (const [file, source] of Object.entries(sources))
      for (const text of translatedLiterals(source))
        if (!Object.hasOwn(table, text)) missing.push(`${file}: ${text}`);
    expect(missing).toEqual([]);
  });

  it('has an entry for the tree views’ texts kept in constants', () => {
    const texts = [...Object.values(TREE_PANE_TOASTS), TREE_VIEW_REFUSAL];
    expect(texts.filter((t) => !Object.hasOwn(table, t))).toEqual([]);
  });

  it('has an entry for the texts the page keeps in tables: actions and bar keys', () => {
    const actions = actionList(false);
    const texts = [
      ...actions.flatMap((a) => [a.title, a.group]),
      ...FUNCTION_BAR.flatMap((row) => Object.values(row).map((key) => key.label)),
    ];
    // A text without Chinese (the group "AI") reads the same in English.
    const han = /\p{Script=Han}/u;
    expect(texts.filter((t) => han.test(t) && !Object.hasOwn(table, t))).toEqual([]);
    // The palette's short titles are their own texts for some actions.
    const shortMissing: string[] = [];
    for (const a of actions)
      shortTitle(a, (text) => {
        if (han.test(text) && !Object.hasOwn(table, text)) shortMissing.push(`${a.id}: ${text}`);
        return text;
      });
    expect(shortMissing).toEqual([]);
  });
});
