import { describe, expect, it } from 'vitest';

import { fitsCorrection, lineRange, restoreLines, safeCorrection } from './ocrCorrection';

describe('the AI correction of OCR text', () => {
  it('sends pages of at most 12,000 bytes', () => {
    expect(fitsCorrection('a'.repeat(12_000))).toBe(true);
    expect(fitsCorrection('a'.repeat(12_001))).toBe(false);
    // Counted in UTF-8: 4,000 CJK characters are 12,000 bytes.
    expect(fitsCorrection('字'.repeat(4_000))).toBe(true);
    expect(fitsCorrection('字'.repeat(4_000) + 'a')).toBe(false);
  });

  it.each([
    ['  fixed text \n', 'fixed text'],
    ['<b>bold</b>', '&lt;b&gt;bold&lt;/b&gt;'],
    ['see ![x](y)', 'see \\![x](y)'],
    ['   ', null],
  ])('takes %j as %j', (answer, want) => {
    expect(safeCorrection(answer)).toBe(want);
  });

  it.each([
    [0, 1, '1'],
    [2, 3, '3–5'],
    [4, 0, '—'],
  ])('names lines %i + %i as %s', (start, count, want) => {
    expect(lineRange(start, count)).toBe(want);
  });

  it('puts the OCR lines of a change back in place of the corrected ones', () => {
    const before = 'one\ntwo\nthree';
    const after = 'one\n2\nextra\nthree';
    expect(
      restoreLines(before, after, { beforeStart: 1, beforeCount: 1, afterStart: 1, afterCount: 2 }),
    ).toBe(before);
    // A line only the correction added goes; one it dropped comes back.
    expect(
      restoreLines('a\nb', 'a', { beforeStart: 1, beforeCount: 1, afterStart: 1, afterCount: 0 }),
    ).toBe('a\nb');
  });
});
