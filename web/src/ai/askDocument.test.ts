import { describe, expect, it } from 'vitest';
import { historyOf, loweredLimit, textWithin } from './askDocument';

describe('textWithin', () => {
  it.each([
    ['abc', 3, 'abc', false],
    ['abcd', 3, 'abc', true],
    // A three-byte character that does not fit whole is left out, not split.
    ['ab文字', 4, 'ab', true],
    ['ab文字', 5, 'ab文', true],
    // A character outside the basic plane is one four-byte unit of two UTF-16 halves.
    ['a😀b', 4, 'a', true],
    ['a😀b', 5, 'a😀', true],
  ])('cuts %j to %i bytes', (text, limit, expected, cut) => {
    expect(textWithin(text, limit)).toEqual({ text: expected, cut });
  });
});

describe('historyOf', () => {
  it('leaves out turns whose answer was cut off and keeps only question and answer', () => {
    const turns = [
      { question: 'q1', answer: 'a1', cachedTokens: 5, outputLimited: false },
      { question: 'q2', answer: 'half', cachedTokens: null, outputLimited: true },
      { question: 'q3', answer: 'a3', cachedTokens: null, outputLimited: false },
    ];
    expect(historyOf(turns)).toEqual([
      { question: 'q1', answer: 'a1' },
      { question: 'q3', answer: 'a3' },
    ]);
  });
});

describe('loweredLimit', () => {
  it.each([
    [980000, 245000],
    [4096, 1024],
    [3000, 1024],
  ])('lowers %i to %i', (limit, lowered) => {
    expect(loweredLimit(limit)).toBe(lowered);
  });
});
