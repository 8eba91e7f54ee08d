import { describe, expect, it } from 'vitest';

import type { FindStep } from '../core/records';
import {
  findBytesAround,
  findInFile,
  findMatches,
  findPattern,
  findStretches,
  formatHintOf,
  parseHexBytes,
  parseOffset,
  splitHexRow,
  steppedFontSize,
  windowLines,
} from './lister';

describe('matches in the loaded text', () => {
  it.each([
    ['any case', 'Beta beta BETA', 'beta', false, false, [0, 5, 10]],
    ['case', 'Beta beta BETA', 'beta', true, false, [5]],
    ['whole words, letters beyond ASCII', 'beta ßbeta beta_ beta', 'beta', false, true, [0, 17]],
    ['pattern characters are literal', 'a.b axb a.b', 'a.b', false, false, [0, 8]],
    ['empty query', 'text', '', false, false, []],
  ])('%s', (_what, text, query, matchCase, wholeWord, at) => {
    expect(findMatches(text, query, matchCase, wholeWord).matches.map((m) => m.at)).toEqual(at);
  });

  it('counts at most 20,000 and says there are more', () => {
    const r = findMatches('x'.repeat(20001), 'x', false, false);
    expect(r.matches).toHaveLength(20000);
    expect(r.more).toBe(true);
  });

  it('splits a window into lines without a last empty one', () => {
    expect(windowLines('a\r\nb\n')).toEqual(['a', 'b']);
    expect(windowLines('a\nb')).toEqual(['a', 'b']);
  });
});

describe('the find through the whole file', () => {
  // A file of 100 bytes whose only match starts a line at 10; steps scan 30 bytes at a time.
  const steps: [number, number, boolean][] = [];
  const step = async (origin: number, limit: number, backward: boolean): Promise<FindStep> => {
    steps.push([origin, limit, backward]);
    const lo = backward ? Math.max(limit, origin - 30) : origin;
    const hi = backward ? origin : Math.min(limit, origin + 30);
    if (lo <= 10 && 10 < hi)
      return { hit: { lineStart: 10, col: 0, len: 3 }, next: 0, done: false, encoding: 'UTF-8' };
    const next = backward ? lo : hi;
    return { hit: null, next, done: next === limit, encoding: 'UTF-8' };
  };

  it('backward from a window near the end reaches the match before it', async () => {
    steps.length = 0;
    const hit = await findInFile(
      step,
      findStretches(100, 0, 70, 100, true),
      true,
      () => {},
      () => false,
    );
    expect(hit).toEqual({ lineStart: 10, col: 0, len: 3, wrapped: false });
    expect(steps).toEqual([
      [70, 0, true],
      [40, 0, true],
    ]);
  });

  it('forward goes round the end of the file and says so', async () => {
    steps.length = 0;
    const progress: number[] = [];
    const hit = await findInFile(
      step,
      findStretches(100, 0, 40, 60, false),
      false,
      (p) => progress.push(p),
      () => false,
    );
    expect(hit?.wrapped).toBe(true);
    expect(steps[0]).toEqual([60, 100, false]);
    expect(progress.every((p) => p <= 99)).toBe(true);
  });

  it('finds nothing when no stretch holds a match, and stops when asked', async () => {
    const none = async (_origin: number, limit: number): Promise<FindStep> => ({
      hit: null,
      next: limit,
      done: true,
      encoding: 'UTF-8',
    });
    expect(
      await findInFile(
        none,
        findStretches(100, 0, 0, 100, false),
        false,
        () => {},
        () => false,
      ),
    ).toBeNull();
    expect(
      await findInFile(
        step,
        findStretches(100, 0, 70, 100, true),
        true,
        () => {},
        () => true,
      ),
    ).toBeNull();
  });
});

describe('the hex view', () => {
  it.each([
    ['spaced pairs', '4d 5a', [0x4d, 0x5a]],
    ['run of digits, any case', '4D5a90', [0x4d, 0x5a, 0x90]],
    ['commas and 0x', '0x00, 0xFF', [0x00, 0xff]],
    ['empty', '  ', []],
    ['odd digit', '4d 5', null],
    ['not hex', 'zz', null],
  ])('reads a hex entry: %s', (_what, entry, bytes) => {
    expect(parseHexBytes(entry)).toEqual(bytes);
  });

  it('looks for the UTF-8 bytes of a text entry', () => {
    expect(findPattern('Aé', false)).toEqual([0x41, 0xc3, 0xa9]);
    expect(findPattern('41 42', true)).toEqual([0x41, 0x42]);
  });

  it('cuts a hex row into one cell a byte, a short last row too', () => {
    const full = splitHexRow(
      '00000010  4d 5a 90 00 03 00 00 00 04 00 00 00 ff ff 00 00  MZ..............',
      16,
    );
    expect(full.offset).toBe(16);
    expect(full.hex).toHaveLength(16);
    expect(full.cells).toHaveLength(16);
    expect(full.cells.slice(0, 3).map((c) => c.text)).toEqual(['M', 'Z', '.']);
    const short = splitHexRow(`100000000  41 20 42${' '.repeat(39)}  A B`, 16);
    expect(short).toEqual({
      offset: 0x100000000,
      label: '100000000',
      hex: ['41', '20', '42'],
      cells: [
        { text: 'A', at: 0, span: 1 },
        { text: ' ', at: 1, span: 1 },
        { text: 'B', at: 2, span: 1 },
      ],
    });
  });

  it.each([
    // UTF-8: 中 is three bytes, drawn over two columns and followed by one space.
    ['41 42 e4 b8 ad 43 01 44', 'AB中 C.D', 'A0 B1 中2-3 " "4 C5 .6 D7'],
    // GBK: 中 is two bytes and fills both columns alone.
    ['d6 d0 61 62 ff 00 63 64', '中ab..cd', '中0-1 a2 b3 .4 .5 c6 d7'],
    // A character outside the wide ranges takes one column, its padding the rest.
    ['f0 9f 98 80 61 62 63 64', '😀   abcd', '😀0 " "1 " "2 " "3 a4 b5 c6 d7'],
  ])('draws the characters of %s over the columns of their bytes', (hex, column, want) => {
    const row = splitHexRow(`00000000  ${hex}  ${column}`, 8);
    const shown = row.cells
      .map((c) => {
        const text = c.text === ' ' ? '" "' : c.text;
        return c.span === 2 ? `${text}${c.at}-${c.at + 1}` : `${text}${c.at}`;
      })
      .join(' ');
    expect(shown).toBe(want);
    // The cells cover every byte column once.
    expect(row.cells.reduce((n, c) => n + c.span, 0)).toBe(row.hex.length);
  });

  describe('goes from match to match and round the ends of the file', () => {
    // A file of 100 bytes with the pattern at 20 and at 70 (bin_find's rules: forward the first
    // at or after `from`, backward the last that ends by `from`, pattern 2 bytes long).
    const calls: [number, boolean][] = [];
    const find = async (from: number, backward: boolean) => {
      calls.push([from, backward]);
      const hits = [20, 70];
      return backward
        ? ([...hits].reverse().find((h) => h + 2 <= from) ?? null)
        : (hits.find((h) => h >= from) ?? null);
    };
    it.each([
      ['first from the top of the view', null, 0, false, { at: 20, wrapped: false }, [[0, false]]],
      ['next after the current one', 20, 0, false, { at: 70, wrapped: false }, [[21, false]]],
      [
        'round the end to the start',
        70,
        0,
        false,
        { at: 20, wrapped: true },
        [
          [71, false],
          [0, false],
        ],
      ],
      ['previous', 70, 0, true, { at: 20, wrapped: false }, [[70, true]]],
      [
        'round the start to the end',
        20,
        0,
        true,
        { at: 70, wrapped: true },
        [
          [20, true],
          [100, true],
        ],
      ],
    ] as const)('%s', async (_what, cursor, top, backward, hit, made) => {
      calls.length = 0;
      expect(await findBytesAround(find, cursor, top, 100, backward)).toEqual(hit);
      expect(calls).toEqual(made);
    });

    it('answers null when the file holds none', async () => {
      expect(await findBytesAround(async () => null, 5, 0, 100, false)).toBeNull();
      expect(await findBytesAround(async () => null, null, 0, 100, false)).toBeNull();
    });
  });
});

describe('the format a file without an extension looks like', () => {
  const bytes = (...parts: (string | number[])[]) =>
    parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p));
  it.each([
    ['JPEG', bytes([0xff, 0xd8, 0xff, 0xe0]), 'jpg'],
    ['PNG', bytes([0x89], 'PNG\r\n'), 'png'],
    ['GIF', bytes('GIF89a'), 'gif'],
    ['PDF', bytes('%PDF-1.7'), 'pdf'],
    ['ZIP', bytes([0x50, 0x4b, 0x03, 0x04]), 'zip'],
    ['7z', bytes('7z', [0xbc, 0xaf, 0x27, 0x1c]), '7z'],
    ['RAR', bytes('Rar!', [0x1a, 0x07]), 'rar'],
    ['MP4', bytes([0, 0, 0, 0x20], 'ftypisom'), 'mp4'],
    ['MP3', bytes('ID3', [4, 0]), 'mp3'],
    ['WAV', bytes('RIFF', [0, 0, 0, 0], 'WAVEfmt '), 'wav'],
    ['WebP', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 '), 'webp'],
  ])('%s', (_what, head, ext) => {
    expect(formatHintOf(head)?.ext).toBe(ext);
  });

  it.each([
    ['an empty file', bytes()],
    ['plain text', bytes('hello world')],
    ['a RIFF of another kind', bytes('RIFF', [0, 0, 0, 0], 'AVI LIST')],
    ['a spanned zip marker', bytes([0x50, 0x4b, 0x07, 0x08])],
    ['a JPEG cut after two bytes', bytes([0xff, 0xd8])],
    ['a Windows program', bytes('MZ', [0x90, 0])],
  ])('none for %s', (_what, head) => {
    expect(formatHintOf(head)).toBeNull();
  });
});

describe('the text view font size', () => {
  it('steps within its limits', () => {
    expect(steppedFontSize(14, 1)).toBe(16);
    expect(steppedFontSize(14, -1)).toBe(12);
    expect(steppedFontSize(40, 1)).toBe(40);
    expect(steppedFontSize(8, -1)).toBe(8);
  });
});

describe('the offset of the go-to bar', () => {
  it.each([
    ['decimal', ' 4096 ', 4096],
    ['hex', '0x1F', 31],
    ['zero', '0', 0],
    ['a sign', '-5', null],
    ['hex without its prefix', '1f', null],
    ['a fraction', '1.5', null],
    ['beyond what a number holds exactly', '99999999999999999999', null],
    ['nothing', '', null],
  ])('%s', (_what, text, want) => {
    expect(parseOffset(text)).toBe(want);
  });
});
