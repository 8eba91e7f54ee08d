import { describe, expect, it } from 'vitest';

// The language tables as written: JSON keeps the last of two rows with one key, so a row added
// again by a later change silently replaces the first, whichever translation was meant.
const tables = import.meta.glob<string>('./langTables/*.json', {
  query: '?raw',
  import: 'default',
  eager: true,
});

/** The keys of a table's top-level rows that stand more than once. */
function repeatedKeys(text: string): string[] {
  const seen = new Set<string>();
  const repeated = new Set<string>();
  for (const m of text.matchAll(/^\s+("(?:[^"\\]|\\.)*")\s*:/gmu)) {
    const key = JSON.parse(m[1]) as string;
    if (seen.has(key)) repeated.add(key);
    seen.add(key);
  }
  return [...repeated];
}

describe('language tables', () => {
  it('finds a repeated row', () => {
    expect(repeatedKeys('{\n  "a": "x",\n  "b": "y",\n  "a": "z"\n}')).toEqual(['a']);
  });

  it.each(Object.keys(tables))('%s holds each text once', (name) => {
    expect(repeatedKeys(tables[name])).toEqual([]);
  });
});
