import { describe, expect, it } from 'vitest';

import {
  checksFromPicks,
  dedupeGroups,
  keepOldest,
  minSizeBytes,
  recheckGroups,
  refusedPath,
  summaryText,
  toggleCheck,
  withoutFiles,
  type DupGroup,
} from './dupesModel';

const group: DupGroup = {
  size: 10,
  files: [
    { path: '/a', size: 10, modified: 300 },
    { path: '/b', size: 10, modified: 100 },
    { path: '/c', size: 10, modified: null },
  ],
};

describe('checking duplicates', () => {
  it('never checks the last unchecked file of a group', () => {
    let checked = toggleCheck(new Set(), group, '/a');
    checked = toggleCheck(checked, group, '/b');
    expect([...checked]).toEqual(['/a', '/b']);
    expect([...toggleCheck(checked, group, '/c')]).toEqual(['/a', '/b']);
    expect([...toggleCheck(checked, group, '/a')]).toEqual(['/b']);
  });

  it('keeps the oldest; no time counts as latest and a tie keeps the first', () => {
    expect([...keepOldest([group])].sort()).toEqual(['/a', '/c']);
    const tie: DupGroup = {
      size: 1,
      files: [
        { path: '/x', size: 1, modified: 5 },
        { path: '/y', size: 1, modified: 5 },
      ],
    };
    expect([...keepOldest([tie])]).toEqual(['/y']);
    const none: DupGroup = {
      size: 1,
      files: [
        { path: '/p', size: 1, modified: null },
        { path: '/q', size: 1, modified: null },
      ],
    };
    expect([...keepOldest([none])]).toEqual(['/q']);
  });

  it('asks the re-check for the groups with checked files only', () => {
    const other: DupGroup = { size: 1, files: [{ path: '/z', size: 1, modified: 1 }] };
    expect(recheckGroups([group, other], new Set(['/b']))).toEqual([
      { keep: ['/a', '/c'], delete: ['/b'] },
    ]);
    expect(refusedPath('/b:已不存在', new Set(['/a', '/b']))).toBe('/b');
  });

  it('reads the size field and sums up', () => {
    expect(minSizeBytes('1')).toBe(1024);
    expect(minSizeBytes('2.6')).toBe(3072);
    expect(minSizeBytes('-4')).toBe(0);
    expect(minSizeBytes('x')).toBe(0);
    expect(summaryText({ groups: [], wasted: 0 }, new Set())).toBe('No duplicate files found');
    expect(summaryText({ groups: [group], wasted: 20 }, new Set(['/a']))).toBe(
      '1 duplicate group taking about 20 B extra; the checked files free 10 B',
    );
  });
});

describe('the result after a delete', () => {
  const pair = (a: string, b: string, size: number): DupGroup => ({
    size,
    files: [
      { path: a, size, modified: 1 },
      { path: b, size, modified: 2 },
    ],
  });
  const result = { groups: [group, pair('/x', '/y', 4), pair('/p', '/q', 7)], wasted: 31 };

  it('drops the deleted files, the groups left alone and their share of the waste', () => {
    const after = withoutFiles(result, new Set(['/a', '/y']));
    expect(after.groups.map((g) => g.files.map((f) => f.path))).toEqual([
      ['/b', '/c'],
      ['/p', '/q'],
    ]);
    expect(after.wasted).toBe(10 + 7);
  });

  it('keeps everything when nothing went, and ends empty when every group did', () => {
    expect(withoutFiles(result, new Set())).toEqual(result);
    expect(withoutFiles(result, new Set(['/a', '/b', '/x', '/p']))).toEqual({
      groups: [],
      wasted: 0,
    });
  });
});

describe('the AI keep advice', () => {
  const group = (...paths: string[]): DupGroup => ({
    size: 4,
    files: paths.map((path, i) => ({ path, size: 4, modified: i === 0 ? -5 : 1000 })),
  });

  it('sends paths and times only, a time before 1970 as unknown', () => {
    expect(dedupeGroups([group('/a', '/b')])).toEqual([
      {
        size: 4,
        files: [
          { path: '/a', modified: null },
          { path: '/b', modified: 1000 },
        ],
      },
    ]);
  });

  it('checks every file of a picked group but the one kept, never a whole group', () => {
    const groups = [group('/a', '/b', '/c'), group('/d', '/e'), group('/f', '/g')];
    const got = checksFromPicks(groups, [
      { group: 0, keep: 1, why: '' },
      { group: 1, keep: 2, why: 'no such file' },
      { group: 9, keep: 0, why: 'no such group' },
    ]);
    expect([...got.checked]).toEqual(['/a', '/c']);
    expect(got.refused).toBe(2);
  });
});
