// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';

import { htmlNodes, inlineOf, markdownBlocks } from './preview';

describe('the markdown reader', () => {
  it('reads the common blocks', () => {
    const text = [
      '# Title #',
      'A paragraph',
      'over two lines.',
      '',
      '- one',
      '* two',
      '1. first',
      '2) second',
      '> quoted',
      '---',
      '```js',
      '# not a heading',
      '  kept as is',
      '```',
      '###### six',
      '####### seven is text',
    ].join('\r\n');
    expect(markdownBlocks(text)).toEqual([
      { t: 'h', level: 1, c: [{ t: 'text', s: 'Title' }] },
      { t: 'p', c: [{ t: 'text', s: 'A paragraph over two lines.' }] },
      { t: 'ul', items: [[{ t: 'text', s: 'one' }], [{ t: 'text', s: 'two' }]] },
      { t: 'ol', items: [[{ t: 'text', s: 'first' }], [{ t: 'text', s: 'second' }]] },
      { t: 'quote', c: [{ t: 'text', s: 'quoted' }] },
      { t: 'hr' },
      { t: 'code', s: '# not a heading\n  kept as is' },
      { t: 'h', level: 6, c: [{ t: 'text', s: 'six' }] },
      { t: 'p', c: [{ t: 'text', s: '####### seven is text' }] },
    ]);
  });

  it('keeps an unclosed fence to the end as code', () => {
    expect(markdownBlocks('```\nline\n# more')).toEqual([{ t: 'code', s: 'line\n# more' }]);
  });

  it.each([
    [
      'code first',
      'a `*b*` c',
      [
        { t: 'text', s: 'a ' },
        { t: 'code', s: '*b*' },
        { t: 'text', s: ' c' },
      ],
    ],
    [
      'strong and em',
      '**b** _i_',
      [
        { t: 'strong', c: [{ t: 'text', s: 'b' }] },
        { t: 'text', s: ' ' },
        { t: 'em', c: [{ t: 'text', s: 'i' }] },
      ],
    ],
    [
      'a link',
      '[see *this*](https://x.example/a)',
      [
        {
          t: 'link',
          href: 'https://x.example/a',
          c: [
            { t: 'text', s: 'see ' },
            { t: 'em', c: [{ t: 'text', s: 'this' }] },
          ],
        },
      ],
    ],
    ['lone marks stay text', '2 * 3 and a_b', [{ t: 'text', s: '2 * 3 and a_b' }]],
  ])('inline: %s', (_what, text, want) => {
    expect(inlineOf(text)).toEqual(want);
  });
});

describe('the HTML preview', () => {
  it('keeps the text elements and drops scripts, styles, pictures and every attribute', () => {
    const nodes = htmlNodes(
      '<html><head><title>t</title><style>p{}</style></head><body onload="x()">' +
        '<h1 style="color:red">Head</h1><script>alert(1)</script>' +
        '<p>one <b onclick="y()">two</b><img src="http://x.example/i.png"></p>' +
        '<custom-tag>inner</custom-tag><a href="http://x.example/" target="_top">go</a><br>' +
        '</body></html>',
    );
    expect(nodes).toEqual([
      { tag: 'h1', children: [{ text: 'Head' }] },
      { tag: 'p', children: [{ text: 'one ' }, { tag: 'b', children: [{ text: 'two' }] }] },
      { text: 'inner' },
      { tag: 'a', title: 'http://x.example/', children: [{ text: 'go' }] },
      { tag: 'br', children: [] },
    ]);
  });
});
