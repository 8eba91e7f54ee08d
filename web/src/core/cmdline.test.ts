/// <reference types="node" />
// The command line's quoting (read back by a real POSIX shell), insertion and history rules.

import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import {
  browseStep,
  cleanHistory,
  highlightAfterRemove,
  insertIntoLine,
  nameForShell,
  pushHistory,
  quoteForShell,
} from './cmdline';

/** The words a POSIX shell makes of `line`, one per argument it would pass. */
function shellWords(line: string): string[] {
  const out = execFileSync('/bin/sh', ['-c', `for w in ${line}; do printf '%s\\0' "$w"; done`], {
    encoding: 'utf8',
    env: { PATH: '/usr/bin:/bin', HOME: '/nonexistent' },
  });
  return out.split('\0').slice(0, -1);
}

const NAMES = [
  'plain.txt',
  'a b  c.txt',
  "it's.txt",
  "''",
  'say "hi".txt',
  'line\nbreak',
  'tab\there',
  '$HOME',
  'x$(touch /nonexistent/owned).txt',
  '`id`',
  'a;b&c|d>e<f',
  '*.txt',
  '~user',
  '\\back\\slash',
  '名稱 空白.txt',
  '',
];

describe('quoting for the shell', () => {
  it.each(NAMES)('%j comes back from the shell as one unchanged word', (name) => {
    expect(shellWords(quoteForShell(name))).toEqual([name]);
  });

  it('writes names as single-quoted words', () => {
    expect(quoteForShell('a b')).toBe("'a b'");
    expect(quoteForShell("it's")).toBe("'it'\\''s'");
  });

  it.each([
    ['-rf', './-rf'],
    ['--help', './--help'],
    ['a-b', 'a-b'],
    ["-it's", "./-it's"],
  ])('a name %j of the folder reaches a program as %j, never as an option', (name, word) => {
    expect(shellWords(nameForShell(name))).toEqual([word]);
  });
});

describe('insertion', () => {
  it.each([
    // value, selection start, end, text → value, caret
    ['', 0, 0, "'x'", "'x' ", 4],
    ['ls', 2, 2, "'x'", "ls 'x' ", 7],
    ['ls ', 3, 3, "'x'", "ls 'x' ", 7],
    ['ls  -l', 3, 3, "'x'", "ls 'x' -l", 7],
    ['cat old.txt', 4, 11, "'new'", "cat 'new' ", 10],
    ['cp  dest', 3, 3, "'a'", "cp 'a' dest", 7],
    ['ab', 1, 1, "'x'", "a 'x' b", 6],
  ])('%j at %i..%i with %s gives %j', (value, start, end, text, want, caret) => {
    expect(insertIntoLine(value, start, end, text)).toEqual({ value: want, caret });
  });
});

describe('history', () => {
  it('puts a run command first, once, and keeps the newest 50', () => {
    expect(pushHistory(['b', 'a', 'c'], 'a')).toEqual(['a', 'b', 'c']);
    const full = Array.from({ length: 50 }, (_, i) => `cmd ${49 - i}`);
    const after = pushHistory(full, 'cmd 50');
    expect(after).toHaveLength(50);
    expect(after[0]).toBe('cmd 50');
    expect(after).not.toContain('cmd 0');
    expect(pushHistory(full, 'cmd 0')).toHaveLength(50);
  });

  it('cleans what the settings hold: texts only, no blanks, first occurrence, at most 50', () => {
    expect(cleanHistory(['a', '', '  ', 5, null, 'b', 'a', 'c'])).toEqual(['a', 'b', 'c']);
    expect(cleanHistory('a')).toEqual([]);
    expect(cleanHistory(undefined)).toEqual([]);
    expect(cleanHistory(Array.from({ length: 60 }, (_, i) => `c${i}`))).toHaveLength(50);
  });

  it('browses between the typed text (−1) and the oldest entry', () => {
    expect(browseStep(-1, 3, true)).toBe(0);
    expect(browseStep(2, 3, true)).toBe(2);
    expect(browseStep(0, 3, false)).toBe(-1);
    expect(browseStep(-1, 3, false)).toBe(-1);
  });

  it('keeps the highlight inside the list after a removal', () => {
    expect(highlightAfterRemove(2, 2)).toBe(1);
    expect(highlightAfterRemove(0, 3)).toBe(0);
    expect(highlightAfterRemove(1, 3)).toBe(1);
  });
});
