import { describe, expect, it } from 'vitest';
import {
  MAX_POSITIONS,
  bookLang,
  chapterDocument,
  pageStepOfClick,
  pageStepOfKey,
  readFontSize,
  startOf,
  tocLines,
  withPosition,
} from './epub';

describe('reading positions', () => {
  it('keeps one per book, newest first, at most 200', () => {
    let raw: string | null = null;
    for (let i = 0; i < MAX_POSITIONS + 5; i++)
      raw = withPosition(raw, { path: `/b/${i}.epub`, chapter: 1, fraction: 0.5 });
    raw = withPosition(raw, { path: '/b/204.epub', chapter: 2, fraction: 0.25 });
    const list = JSON.parse(raw) as { path: string }[];
    expect(list).toHaveLength(MAX_POSITIONS);
    expect(list[0]).toEqual({ path: '/b/204.epub', chapter: 2, fraction: 0.25 });
    expect(list.filter((p) => p.path === '/b/204.epub')).toHaveLength(1);
    expect(list.some((p) => p.path === '/b/0.epub')).toBe(false);
  });

  it.each([
    ['a stored place', 5, { chapter: 3, fraction: 0.5 }],
    ['a chapter the book no longer has', 3, { chapter: 0, fraction: 0 }],
  ])('opens %s', (_, chapters, want) => {
    const raw = JSON.stringify([{ path: '/a.epub', chapter: 3, fraction: 0.5 }]);
    expect(startOf(raw, '/a.epub', chapters)).toEqual(want);
  });

  it.each(['not json', '{"path":1}', '[{"path":"/a.epub","chapter":-1,"fraction":0}]'])(
    'reads %s as nothing stored',
    (raw) => expect(startOf(raw, '/a.epub', 9)).toEqual({ chapter: 0, fraction: 0 }),
  );
});

it.each([
  [null, 18],
  ['9', 9],
  ['32', 32],
  ['8', 18],
  ['33', 18],
  ['20.5', 18],
])('reads the font size %s as %d', (raw, want) => expect(readFontSize(raw)).toBe(want));

it.each([
  ['zh-TW', 'zh-TW'],
  ['', null],
  ['a'.repeat(35), 'a'.repeat(35)],
  ['a'.repeat(36), null],
  ['en" onload="x', null],
])('takes the language %s as %s', (lang, want) => expect(bookLang(lang)).toBe(want));

it('puts the chapter under the frame policy', () => {
  const doc = chapterDocument('<p>x</p>', 'he', 20);
  expect(doc).toContain(`content="default-src 'none'; style-src 'unsafe-inline'; img-src data:"`);
  expect(doc).toContain('<html lang="he">');
  expect(doc).toContain('font-size:20px');
  expect(doc).toMatch(/<body><p>x<\/p><\/body>/);
  expect(chapterDocument('', 'x y', 18)).toContain('<html><head>');
});

it('indents entries by their depth, at most six levels, and lists chapters without entries', () => {
  const toc = [
    { label: 'A', chapter: 0, anchor: null, depth: 0 },
    { label: 'B', chapter: 1, anchor: 's', depth: 2 },
    { label: 'C', chapter: 1, anchor: null, depth: 9 },
  ];
  expect(tocLines(toc, 2, (n) => `#${n}`)).toEqual([
    { text: 'A', chapter: 0, anchor: null },
    { text: '\u3000\u3000B', chapter: 1, anchor: 's' },
    { text: '\u3000'.repeat(6) + 'C', chapter: 1, anchor: null },
  ]);
  expect(tocLines([], 2, (n) => `#${n}`).map((l) => l.text)).toEqual(['#1', '#2']);
});

it.each([
  ['ArrowRight', false, 1],
  ['ArrowLeft', false, -1],
  ['ArrowRight', true, -1],
  ['ArrowLeft', true, 1],
  ['PageDown', true, 1],
  ['PageUp', true, -1],
  ['x', false, null],
])('pages by the key %s (rtl %s) by %s', (key, rtl, want) =>
  expect(pageStepOfKey(key, rtl)).toBe(want),
);

it.each([
  [10, false, -1],
  [290, false, 1],
  [150, false, null],
  [10, true, 1],
  [290, true, -1],
])('pages by a click at %d of 300 (rtl %s) by %s', (x, rtl, want) =>
  expect(pageStepOfClick(x, 300, rtl)).toBe(want),
);
