import { describe, expect, it } from 'vitest';
import type { Entry } from '../records';
import { withFullPaths } from './fullPaths';

const entry = (name: string): Entry => ({
  name,
  isDir: false,
  isSymlink: false,
  hidden: false,
  system: false,
  readonly: false,
  size: 0,
  modified: null,
  created: null,
  ext: '',
});

describe('withFullPaths', () => {
  it.each([
    ['last names', ['a.txt', 'b.txt'], ['/r/a.txt', '/r/s/b.txt'], ['/r/a.txt', '/r/s/b.txt']],
    ['a path left out', ['b.txt'], ['/r/a.txt', '/r/s/b.txt'], ['/r/s/b.txt']],
    ['one name twice', ['x', 'x'], ['/r/x', '/r/gone', '/r/s/x'], ['/r/x', '/r/s/x']],
    ['full paths already', ['/r/a.txt'], ['/r/a.txt'], ['/r/a.txt']],
    ['the root', ['/'], ['/'], ['/']],
  ])('%s', (_what, names, paths, named) => {
    expect(withFullPaths(names.map(entry), paths).map((e) => e.name)).toEqual(named);
  });
});
