import { describe, expect, it } from 'vitest';
import { quickKind } from './quickView';
import type { Entry } from './records';

const entry = (name: string, isDir = false): Entry => ({
  name,
  isDir,
  isSymlink: false,
  hidden: false,
  system: false,
  readonly: false,
  size: 1,
  modified: null,
  created: null,
  ext: '',
});

describe('quick view kind', () => {
  it.each([
    ['/home/a', false, null, 'none'],
    ['/home/a', false, entry('..', true), 'none'],
    ['/home/a', false, entry('docs', true), 'folder'],
    ['/home/a', false, entry('notes.txt'), 'text'],
    ['/home/a', false, entry('Makefile'), 'text'],
    ['/home/a', false, entry('photo.JPG'), 'image'],
    ['/home/a', false, entry('logo.svg'), 'image'],
    ['/home/a.zip>/x', false, entry('notes.txt'), 'unsupported'],
    ['/home/a.zip', true, entry('notes.txt'), 'unsupported'],
    ['sftp://u@h/srv', false, entry('notes.txt'), 'unsupported'],
    ['search:3', false, entry('/home/a/notes.txt'), 'text'],
    ['search:3', false, entry('/home/a.zip>/notes.txt'), 'unsupported'],
  ] as const)('%s %s %j is %s', (path, inArchive, e, kind) => {
    expect(quickKind(path, inArchive, e)).toBe(kind);
  });
});
