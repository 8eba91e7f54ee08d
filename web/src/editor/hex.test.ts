import { describe, expect, it } from 'vitest';

import { differenceStops, hexOffset, stepStop } from './compare';
import { parseHexBytes, parseOffset, patchesOf, textBytes, typeNibble } from './hex';
import type { CompareRow } from '../core/records';

describe('the hex view', () => {
  it('sends one patch per run of edited bytes, in offset order', () => {
    const edits = new Map([
      [9, 0x39],
      [2, 0x41],
      [3, 0x42],
      [5, 0x43],
      [4, 0x44],
    ]);
    expect(patchesOf(edits)).toEqual([
      { offset: 2, bytes: [0x41, 0x42, 0x44, 0x43] },
      { offset: 9, bytes: [0x39] },
    ]);
    expect(patchesOf(new Map())).toEqual([]);
  });

  it.each([
    ['4d 5a', [0x4d, 0x5a]],
    ['4D5A90', [0x4d, 0x5a, 0x90]],
    ['  00ff ', [0, 255]],
    ['4d5', null],
    ['zz', null],
    ['', null],
  ])('reads the hex entry %j', (text, want) => {
    expect(parseHexBytes(text)).toEqual(want);
  });

  it.each([
    ['1F0', 0x1f0],
    ['0x1f0', 0x1f0],
    ['#100', 100],
    ['-5', null],
    ['0xg', null],
    ['', null],
  ])('reads the offset %j', (text, want) => {
    expect(parseOffset(text)).toBe(want);
  });

  it('types the high half, then the low half', () => {
    expect(typeNibble(0x12, true, 0xa)).toBe(0xa2);
    expect(typeNibble(0xa2, false, 0xf)).toBe(0xaf);
    expect(textBytes('中')).toEqual([0xe4, 0xb8, 0xad]);
    expect(hexOffset(0x1f)).toBe('0000001F');
  });
});

describe('the compare view', () => {
  const row = (kind: CompareRow['kind']): CompareRow => ({ kind });

  it('stops at the first row of every run of differences', () => {
    const rows = ['changed', 'equal', 'left', 'right', 'equal', 'equal', 'changed'].map((k) =>
      row(k as CompareRow['kind']),
    );
    expect(differenceStops(rows)).toEqual([0, 2, 6]);
    expect(differenceStops([row('equal')])).toEqual([]);
  });

  it.each([
    [3, null, 1, 0],
    [3, null, -1, 2],
    [3, 0, 1, 1],
    [3, 2, 1, 2],
    [3, 0, -1, 0],
    [0, null, 1, null],
  ] as const)('steps among %i stops from %j by %i', (count, at, step, want) => {
    expect(stepStop(count, at, step)).toBe(want);
  });
});
