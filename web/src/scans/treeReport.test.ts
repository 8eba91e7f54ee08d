import { describe, expect, it } from 'vitest';

import { fullPath, kindShares, readTreeReport, shownPath } from './treeReport';

describe('the folder-structure report', () => {
  it('names folders below the root', () => {
    expect(fullPath('/home/a', '')).toBe('/home/a');
    expect(fullPath('/home/a', 'x/y')).toBe('/home/a/x/y');
    expect(fullPath('/', 'etc')).toBe('/etc');
    expect(shownPath('')).toBe('.');
  });

  it('orders the kinds by their share', () => {
    expect(kindShares({ bytes: 100, kinds: [10, 0, 0, 60, 0, 0, 0, 30] })).toEqual([
      { kind: 3, share: 0.6 },
      { kind: 7, share: 0.3 },
      { kind: 0, share: 0.1 },
    ]);
    expect(kindShares({ bytes: 0, kinds: [0, 0, 0, 0, 0, 0, 0, 0] })).toEqual([]);
  });

  it('refuses answers that are no report', () => {
    expect(readTreeReport(null)).toBeNull();
    expect(readTreeReport({ root: {} })).toBeNull();
  });
});
