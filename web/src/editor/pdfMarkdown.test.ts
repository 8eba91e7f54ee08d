import { describe, expect, it } from 'vitest';

import recorded from './testdata/report-text-items.json';
import {
  assembleDocument,
  convertPage,
  escapeMarkdown,
  figuresOf,
  mergeOcrText,
  readBackDocument,
  rolesOfStructTree,
  visualMarkdown,
  withEdit,
  type PageItem,
  type PageText,
} from './pdfMarkdown';
import { rulesOfOperators } from './pdfPageText';

/** A recorded page as the dialog reads it through the reader. */
function recordedPage(n: number): PageText {
  const p = recorded.pages[n];
  return {
    width: p.view[2] - p.view[0],
    height: p.view[3] - p.view[1],
    items: p.items as PageItem[],
    roles: rolesOfStructTree(p.structTree as never),
    rules: rulesOfOperators(
      p.ops.map((o) => o[0] as number),
      p.ops.map((o) => o[1]),
      recorded.opNumbers,
      p.view,
    ),
  };
}

describe('a text PDF made by the word processor', () => {
  it('becomes headings, a paragraph, lists and its ruled table', () => {
    const page = convertPage(1, recordedPage(0));
    expect(page.missing).toBe(false);
    expect(page.markdown).toBe(
      [
        '## Page 1',
        '### Quarterly Report',
        'This report describes the results of the quarter in some detail, with enough words to wrap the paragraph over more than one line of the page so that joining lines is shown\\.',
        '#### Findings',
        '1. Sales grew in every region\\.\n2. Costs fell slightly\\.\n- North office opened',
        '|  |  |\n| --- | --- |\n| Region | Sales |\n| North | 120 |\n| South | 95 |',
        'Prices rose by 5\\* and \\#3 ranked first\\.',
      ].join('\n\n'),
    );
  });
});

/** A page of hand-placed text items: [text, x, baseline from the top, size]. */
function page(items: [string, number, number, number][], extra: Partial<PageText> = {}): PageText {
  const height = 800;
  return {
    width: 600,
    height,
    items: items.map(([str, x, y, size]) => ({
      str,
      dir: 'ltr',
      transform: [size, 0, 0, size, x, height - y],
      width: str.length * size * 0.5,
      height: size,
      hasEOL: true,
    })),
    ...extra,
  };
}

describe('the page rules', () => {
  const body = (y: number, text = 'Body text that runs along the line of the page.') =>
    [text, 50, y, 10] as [string, number, number, number];

  it.each([
    ['a page number alone near the bottom', page([['- 3 -', 290, 780, 10]]), true],
    ['a page with text', page([body(100)]), false],
    ['a page without text items', page([]), true],
  ])('%s counts as missing: %s', (_, input, missing) => {
    const converted = convertPage(3, input);
    expect(converted.missing).toBe(missing);
    if (missing) expect(converted.markdown).toContain('(No extractable text on this page)');
  });

  it('keeps numbered items less than 2.6t apart in one list and starts another further down', () => {
    const md = convertPage(
      1,
      page([
        body(100),
        ['1. First', 50, 130, 10],
        ['2. Second', 50, 150, 10],
        ['3. Third', 50, 180, 10],
      ]),
    ).markdown;
    expect(md.split('\n\n').slice(2)).toEqual(['1. First\n2. Second', '3. Third']);
  });

  it('makes no heading of a line without letters, however large', () => {
    const md = convertPage(1, page([body(100), ['2024', 50, 160, 30], body(200)])).markdown;
    expect(md).toContain('\n\n2024\n\n');
    expect(md).not.toContain('# 2024');
  });

  it('takes structure roles before sizes', () => {
    const input: PageText = {
      ...page([]),
      items: [
        { type: 'beginMarkedContentProps', id: 'm1', tag: 'P' },
        ...page([['Tagged heading', 50, 100, 10]]).items,
        { type: 'endMarkedContent' },
        { type: 'beginMarkedContentProps', id: 'm2', tag: 'P' },
        ...page([['Large but a paragraph', 50, 150, 30]]).items,
        { type: 'endMarkedContent' },
      ],
      roles: rolesOfStructTree({
        role: 'Root',
        children: [
          { role: 'H1', children: [{ type: 'content', id: 'm1' }] },
          { role: 'P', children: [{ type: 'content', id: 'm2' }] },
        ],
      }),
    };
    expect(convertPage(1, input).markdown.split('\n\n').slice(1)).toEqual([
      '### Tagged heading',
      'Large but a paragraph',
    ]);
  });

  it('drops a running footer but never every line', () => {
    const md = convertPage(1, page([body(100), ['Page 4 of 9', 50, 790, 10]])).markdown;
    expect(md).not.toContain('Page 4');
    const only = convertPage(1, page([['Report, page 4 of 9 and more', 50, 30, 10]]));
    expect(only.markdown).toContain('Report, page 4 of 9 and more');
  });

  it('keeps the plain text of a page with rotated text', () => {
    const input = page([body(100)]);
    (input.items[0] as { transform: number[] }).transform[1] = 0.5;
    expect(convertPage(1, input).markdown).toBe(
      '## Page 1\n\nBody text that runs along the line of the page\\.',
    );
  });

  it('converts a table drawn only with curves as text', () => {
    const cells = page([
      ['Region', 60, 100, 10],
      ['Sales', 320, 100, 10],
    ]);
    const md = convertPage(1, { ...cells, rules: [] }).markdown;
    expect(md).not.toContain('|');
  });
});

describe('escaping', () => {
  it.each([
    ['5 * 3 # 2', '5 \\* 3 \\# 2'],
    ['  a_b [c](d) <e> ~f & g-h!  ', 'a\\_b \\[c\\]\\(d\\) \\<e\\> \\~f \\& g\\-h\\!'],
    ['back\\slash `code` {x} + y. |', 'back\\\\slash \\`code\\` \\{x\\} \\+ y\\. \\|'],
  ])('%s', (text, want) => expect(escapeMarkdown(text)).toBe(want));
});

describe('the saved document', () => {
  it('is framed by its markers and ends with a blank line', () => {
    const doc = assembleDocument([{ page: 2, markdown: '## Page 2\n\nx' }]);
    expect(doc).toBe(
      '<!-- tw-pdf-export:v1 -->\n\n<!-- tw-pdf-page:2 -->\n\n## Page 2\n\nx\n\n<!-- tw-pdf-end -->\n\n',
    );
    const figures = assembleDocument(
      [{ page: 1, markdown: 'y' }],
      [{ name: 'tw-figure-1-1', dataUrl: 'data:image/jpeg;base64,AA==' }],
    );
    expect(figures.startsWith('<!-- tw-pdf-export:v2 -->')).toBe(true);
    expect(
      figures.endsWith('<!-- tw-pdf-end -->\n\n[tw-figure-1-1]: data:image/jpeg;base64,AA==\n\n'),
    ).toBe(true);
    expect(readBackDocument(figures)).toEqual({ pages: [{ page: 1, text: 'y' }], complete: true });
  });

  it('reads a document without its end marker as incomplete', () => {
    expect(
      readBackDocument('<!-- tw-pdf-export:v1 -->\r\n\r\n<!-- tw-pdf-page:1 -->\r\n\r\na\r\n'),
    ).toEqual({
      pages: [{ page: 1, text: 'a' }],
      complete: false,
    });
    // A page marker with a leading zero is text of the page before.
    expect(
      readBackDocument(
        '<!-- tw-pdf-export:v1 -->\n<!-- tw-pdf-page:1 -->\nA\n<!-- tw-pdf-page:02 -->\n<!-- tw-pdf-end -->\n',
      )?.pages,
    ).toEqual([{ page: 1, text: 'A\n<!-- tw-pdf-page:02 -->' }]);
  });

  it('cuts a plain Markdown file at its page headings', () => {
    expect(readBackDocument('## 第 1 頁\n\na\n\n## Page 2\n\nb', 'notes.MD')?.pages).toEqual([
      { page: 1, text: '## 第 1 頁\n\na' },
      { page: 2, text: '## Page 2\n\nb' },
    ]);
    expect(readBackDocument('## 第 1 頁\n\na', 'notes.txt')).toBeNull();
    expect(readBackDocument('# Title\n\n## Page 1', 'notes.md')).toBeNull();
  });

  // Any pages of converted text read back as they were written, in order, whole.
  it('reads back every page it wrote (property)', () => {
    let seed = 20261229;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const pieces = [
      '## Page 1',
      'text',
      '\\#',
      '<!-- x -->',
      '| a |',
      '\r',
      ' ',
      '\n',
      '第 3 頁',
      '`',
      '-',
      '<!-- tw-pdf-page:x -->',
    ];
    for (let round = 0; round < 300; round++) {
      const pages = Array.from({ length: 1 + Math.floor(random() * 4) }, (_, i) => {
        let text = '';
        for (let k = Math.floor(random() * 12); k > 0; k--)
          text += pieces[Math.floor(random() * pieces.length)];
        return { page: i + 1 + Math.floor(random() * 3) * 10, markdown: escapeMarkdown(text) };
      });
      const figures =
        random() < 0.5 ? [] : [{ name: 'tw-figure-1-1', dataUrl: 'data:image/jpeg;base64,AA==' }];
      const back = readBackDocument(assembleDocument(pages, figures));
      expect(back).toEqual({
        pages: pages.map((p) => ({ page: p.page, text: p.markdown.trim() })),
        complete: true,
      });
    }
  });
});

describe('OCR text merged into a page', () => {
  it('replaces the placeholder of a missing page and follows the text of a sparse one', () => {
    const missing = convertPage(2, page([]));
    expect(mergeOcrText(missing, 'read').markdown).toBe('## Page 2\n\nread');
    const sparse = convertPage(2, page([['Caption', 50, 100, 10]]));
    expect(mergeOcrText(sparse, 'read').markdown).toBe(
      '## Page 2\n\nCaption\n\n### OCR text\n\nread',
    );
  });
});

describe("a page's own edited text", () => {
  it('stands for the page over its converted and recognised text', () => {
    const missing = convertPage(2, page([]));
    const read = mergeOcrText(missing, 'read');
    const edited = withEdit(read, '## Page 2\n\nmy words');
    expect(edited.markdown).toBe('## Page 2\n\nmy words');
    expect(assembleDocument([edited])).toContain('<!-- tw-pdf-page:2 -->\n\n## Page 2\n\nmy words');
    // Without an edit the page is as converted.
    expect(withEdit(read, undefined)).toBe(read);
  });

  it('gives a page without text its text, and a blank edit leaves the page without', () => {
    const missing = convertPage(3, page([]));
    expect(withEdit(missing, 'typed in').missing).toBe(false);
    expect(withEdit(missing, ' \n ').missing).toBe(true);
  });
});

describe('figures', () => {
  const body = (y: number) =>
    ['Body text that runs along the line of the page.', 50, y, 10] as [
      string,
      number,
      number,
      number,
    ];
  const W = 600;
  const H = 800;
  it('keeps large pictures once, in reading order, and leaves out small and nested ones', () => {
    const photo = { x: 50, y: 400, width: 300, height: 200 };
    const kept = figuresOf(
      [
        photo,
        { ...photo, x: 52 }, // a near copy
        { x: 60, y: 410, width: 100, height: 60 }, // inside the photo
        { x: 50, y: 100, width: 500, height: 100 },
        { x: 10, y: 10, width: 40, height: 40 }, // an icon
      ],
      W,
      H,
    );
    expect(kept).toEqual([{ x: 50, y: 100, width: 500, height: 100 }, photo]);
  });

  it('stands before the first block that is not above it and marks a sparse page', () => {
    const input = page([body(100), ['Caption of forty characters or so here.', 50, 700, 10]], {
      images: [{ x: 50, y: 200, width: 500, height: 450 }],
    });
    const converted = convertPage(4, input);
    expect(converted.sparse).toBe(true);
    expect(visualMarkdown(converted, ['tw-figure-4-1']).split('\n\n')).toEqual([
      '## Page 4',
      'Body text that runs along the line of the page\\.',
      '![Page 4 picture 1][tw-figure-4-1]',
      'Caption of forty characters or so here\\.',
    ]);
    expect(visualMarkdown(converted, [null])).toBe(converted.markdown);
  });
});
