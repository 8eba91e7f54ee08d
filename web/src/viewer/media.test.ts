import { describe, expect, it } from 'vitest';
import { checkPdfRange, ownViewOf, pdfHeadOf, rangesOf, steppedIndex } from './media';

describe('the view a checked kind opens in', () => {
  it.each([
    ['pdf', 'pdf'],
    ['image', 'image'],
    ['svg', 'image'],
    ['hdr', 'hdr'],
    ['video', 'video'],
    ['audio', 'audio'],
    ['epub', 'epub'],
    ['kdbx', 'kdbx'],
    ['office', 'office'],
    // Shown as text: archives, files for outside programs, no kind, a refusal's null.
    ['archive', null],
    ['external', null],
    ['markdown', null],
    [null, null],
    ['PDF', null],
  ])('%s → %s', (kind, view) => {
    expect(ownViewOf(kind)).toBe(view);
  });
});

describe('stepping through the list', () => {
  it.each([
    ['next inside the list', 3, 1, 1, false, 2],
    ['past the last stops', 3, 2, 1, false, null],
    ['before the first stops', 3, 0, -1, false, null],
    ['past the last wraps with labels', 3, 2, 1, true, 0],
    ['before the first wraps with labels', 3, 0, -1, true, 2],
    ['a path not in the list', 3, -1, 1, true, null],
    ['a list of one', 1, 0, 1, true, null],
  ])('%s', (_what, length, at, by, wrap, want) => {
    expect(steppedIndex(length, at, by, wrap)).toBe(want);
  });
});

describe('the PDF reader against the media route', () => {
  const headers = (h: Record<string, string>) => ({ get: (n: string) => h[n] ?? null });
  const tag = 'a'.repeat(64);

  it('takes the size and tag of a HEAD answer', () => {
    expect(pdfHeadOf(200, headers({ 'Content-Length': '2048', ETag: `"${tag}"` }))).toEqual({
      size: 2048,
      tag,
    });
  });

  it.each([
    ['a changed file', 409, { 'Content-Length': '1', ETag: `"${tag}"` }, 'PDF_SOURCE_CHANGED'],
    ['a refused file', 403, {}, 'PDF_SOURCE_FAILED'],
    ['no tag', 200, { 'Content-Length': '1' }, 'PDF_SOURCE_FAILED'],
    [
      'a tag with other characters',
      200,
      { 'Content-Length': '1', ETag: '"AB/1"' },
      'PDF_SOURCE_FAILED',
    ],
    ['a weak tag', 200, { 'Content-Length': '1', ETag: `W/"${tag}"` }, 'PDF_SOURCE_FAILED'],
    [
      'a length that is no number',
      200,
      { 'Content-Length': '1e3', ETag: `"${tag}"` },
      'PDF_SOURCE_FAILED',
    ],
  ])('refuses %s', (_what, status, h, code) => {
    expect(() => pdfHeadOf(status, headers(h))).toThrow(code);
  });

  it.each([
    ['the exact range', 206, 'bytes 0-9/100', 10, null],
    ['a whole-file answer', 200, null, 100, 'PDF_SOURCE_FAILED'],
    ['a changed file', 409, null, 0, 'PDF_SOURCE_CHANGED'],
    ['another range', 206, 'bytes 0-19/100', 10, 'PDF_SOURCE_FAILED'],
    ['another size', 206, 'bytes 0-9/101', 10, 'PDF_SOURCE_FAILED'],
    ['a short body', 206, 'bytes 0-9/100', 9, 'PDF_SOURCE_FAILED'],
  ])('a range answer: %s', (_what, status, contentRange, length, code) => {
    const check = () => checkPdfRange(status, contentRange, length, 0, 9, 100);
    if (code === null) expect(check).not.toThrow();
    else expect(check).toThrow(code);
  });

  it('asks for ranges of at most 1 MiB, the last one short', () => {
    const mib = 1_048_576;
    expect(rangesOf(mib, 3 * mib + 5)).toEqual([
      [mib, 2 * mib - 1],
      [2 * mib, 3 * mib - 1],
      [3 * mib, 3 * mib + 4],
    ]);
    expect(rangesOf(10, 10)).toEqual([]);
  });
});
