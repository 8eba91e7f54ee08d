import { describe, expect, it } from 'vitest';
import { firstFolder, folderSteps, nextRenamePart } from './names';

describe('the folders of a new-folder text', () => {
  it.each([
    ['one name', 'docs', [{ under: [], names: ['docs'] }]],
    ['names split by |, blanks trimmed', ' a | b ', [{ under: [], names: ['a', 'b'] }]],
    [
      'a chain made one level at a time',
      'a/b/c',
      [
        { under: [], names: ['a'] },
        { under: ['a'], names: ['b'] },
        { under: ['a', 'b'], names: ['c'] },
      ],
    ],
    [
      'chains sharing a parent make it once',
      'a/b|a/c|d\\e',
      [
        { under: [], names: ['a', 'd'] },
        { under: ['a'], names: ['b', 'c'] },
        { under: ['d'], names: ['e'] },
      ],
    ],
    ['empty parts and links are dropped', '| /x// |', [{ under: [], names: ['x'] }]],
    ['nothing', '  ', []],
  ])('%s', (_, text, steps) => {
    expect(folderSteps(text)).toEqual(steps);
  });

  it('names the first folder for the cursor', () => {
    expect(firstFolder('a/b|c')).toBe('a');
    expect(firstFolder('|')).toBeNull();
  });
});

describe('the parts of a name under rename', () => {
  it.each([
    ['whole → stem', 'report.final.txt', false, [0, 16], [0, 12]],
    ['stem → extension', 'report.final.txt', false, [0, 12], [13, 16]],
    ['extension → whole', 'report.final.txt', false, [13, 16], [0, 16]],
    ['anything else → whole', 'report.final.txt', false, [2, 5], [0, 16]],
    ['a folder keeps the whole name', 'photos.2024', true, [0, 11], [0, 11]],
    ['a hidden name has no extension', '.bashrc', false, [0, 7], [0, 7]],
    ['a name without a dot', 'Makefile', false, [0, 8], [0, 8]],
    ['a trailing dot is no extension', 'odd.', false, [0, 4], [0, 4]],
  ] as const)('%s', (_, name, isDir, [start, end], next) => {
    expect(nextRenamePart(name, isDir, start, end)).toEqual(next);
  });
});
