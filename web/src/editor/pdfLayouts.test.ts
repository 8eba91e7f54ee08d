import { describe, expect, it } from 'vitest';

import { translateUi } from '../core/lang';
import { convertPage, type PageText } from './pdfMarkdown';

type Item = [text: string, x: number, y: number, size?: number];

/** A 600 × 800 page of hand-placed text items, body text 10 units high. */
function page(items: Item[]): PageText {
  const height = 800;
  return {
    width: 600,
    height,
    items: items.map(([str, x, y, size = 10]) => ({
      str,
      dir: 'ltr',
      transform: [size, 0, 0, size, x, height - y],
      width: str.length * size * 0.5,
      height: size,
      hasEOL: true,
    })),
  };
}

const blocksOf = (items: Item[]) => convertPage(1, page(items)).markdown.split('\n\n').slice(1);

describe('the special layouts of a page', () => {
  it('reads ranks down the left edge with numbers at the right as a ranking table', () => {
    expect(
      blocksOf([
        ['Fruit sold in the shop', 50, 60],
        ['1', 40, 100],
        ['Apples', 70, 100],
        ['1,200', 520, 100],
        ['2', 40, 130],
        ['Pears', 70, 130],
        ['from the hills', 70, 142],
        ['950', 530, 130],
        ['3', 40, 160],
        ['Plums', 70, 160],
        ['87.5%', 520, 160],
        ['The end of the list.', 50, 220],
      ]),
    ).toEqual([
      'Fruit sold in the shop',
      [
        `| ${['排名', '項目', '數值'].map((h) => translateUi(h)).join(' | ')} |`,
        '| --- | --- | --- |',
        '| 1 | Apples | 1,200 |',
        '| 2 | Pears — from the hills | 950 |',
        '| 3 | Plums | 87\\.5% |',
      ].join('\n'),
      'The end of the list\\.',
    ]);
  });

  it('leaves two numbered rows, or ranks that skip a number, to the plain conversion', () => {
    for (const ranks of [
      ['1', '2'],
      ['1', '3', '4'],
    ]) {
      const items: Item[] = ranks.flatMap((r, i): Item[] => [
        [r, 40, 100 + 30 * i],
        ['Item', 70, 100 + 30 * i],
        ['10', 540, 100 + 30 * i],
      ]);
      expect(blocksOf(items).some((b) => b.includes(translateUi('排名')))).toBe(false);
    }
  });

  it('turns four large figures in a grid into a list of cards', () => {
    expect(
      blocksOf([
        ['42%', 50, 100, 24],
        ['17%', 350, 100, 24],
        ['Customers served', 50, 120],
        ['Orders shipped', 350, 120],
        ['8%', 50, 200, 24],
        ['3%', 350, 200, 24],
        ['Returns', 50, 220],
        ['Complaints', 350, 220],
      ]),
    ).toEqual([
      [
        '- **42%** — Customers served',
        '- **17%** — Orders shipped',
        '- **8%** — Returns',
        '- **3%** — Complaints',
      ].join('\n'),
    ]);
  });

  it('makes a key-value table of short keys and values aligned at one wide gap', () => {
    expect(
      blocksOf([
        ['Name', 50, 100],
        ['Ann Lee', 300, 100],
        ['City', 50, 115],
        ['Taipei', 301, 115],
      ]),
    ).toEqual(['|  |  |\n| --- | --- |\n| Name | Ann Lee |\n| City | Taipei |']);
  });

  it('converts two columns one after the other, with their headings', () => {
    const right = (n: string) => `Right column text that runs on ${n}`;
    expect(
      blocksOf([
        ['Left side', 50, 85, 12],
        ['Right side', 320, 85, 12],
        ['Left column one', 50, 100],
        [right('one'), 320, 100],
        ['Left column two', 50, 115],
        [right('two'), 320, 115],
        ['Left column three', 50, 130],
        [right('three'), 320, 130],
      ]),
    ).toEqual([
      '#### Left side',
      'Left column one Left column two Left column three',
      '#### Right side',
      `${right('one')} ${right('two')} ${right('three')}`,
    ]);
  });
});
