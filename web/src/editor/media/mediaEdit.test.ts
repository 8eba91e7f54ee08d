import { describe, expect, it } from 'vitest';
import { mediaKindOf, parseRanges } from './mediaEdit';

describe('media views', () => {
  it('picks the view by extension', () => {
    expect(['a.MP3', 'b.flac', 'c.mp4', 'd.MKV', 'e.txt'].map(mediaKindOf)).toEqual([
      'audio',
      'audio',
      'video',
      'video',
      null,
    ]);
  });

  it.each([
    ['', 10, []],
    [
      '0-2.5, 4-6',
      10,
      [
        [0, 2.5],
        [4, 6],
      ],
    ],
    ['1:00-1:30', 120, [[60, 90]]],
    ['8-20', 10, [[8, 10]]],
  ])('reads kept ranges %j', (text, duration, ranges) => {
    expect(parseRanges(text, duration)).toEqual(ranges);
  });

  it.each([['3-1'], ['abc'], ['1-2, 1.5-3'], ['12-14'], ['1.5:00-2']])(
    'refuses the ranges %j',
    (text) => {
      expect(typeof parseRanges(text, 10)).toBe('string');
    },
  );
});
