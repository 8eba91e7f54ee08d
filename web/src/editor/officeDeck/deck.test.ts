import { describe, expect, it } from 'vitest';
import type { DeckOutline, DeckTextBox } from '../../core/contract.gen';
import {
  boxKeyAt,
  deckEdits,
  deleted,
  deleteRefusal,
  freshState,
  moved,
  slideLabel,
  withChange,
} from './deck';

function box(key: string, paragraphs: string[], more: Partial<DeckTextBox> = {}): DeckTextBox {
  return {
    key,
    name: '',
    shape: 2,
    kind: 'title',
    row: 0,
    col: 0,
    paragraphs,
    locked: false,
    bold: false,
    italic: false,
    size: 18,
    color: null,
    ...more,
  };
}

const outline: DeckOutline = {
  version: 'v'.repeat(64),
  sections: false,
  slides: [
    { hidden: false, linked: false, boxes: [box('b0', ['One'])] },
    {
      hidden: false,
      linked: true,
      boxes: [box('b0', ['Two']), box('notes', ['n'], { kind: 'notes' })],
    },
    {
      hidden: false,
      linked: false,
      boxes: [box('b0', ['Three']), box('b1', ['a', 'b'], { locked: true })],
    },
  ],
};

describe('deck edit record', () => {
  it('is null until something differs from the deck as read', () => {
    const s = freshState(outline);
    expect(deckEdits(s)).toBeNull();
    // Changing a box back to what it was leaves nothing to send.
    const back = withChange(
      withChange(s, 0, outline.slides[0].boxes[0], { text: 'X' }),
      0,
      outline.slides[0].boxes[0],
      {
        text: 'One',
      },
    );
    expect(deckEdits(back)).toBeNull();
    expect(deckEdits({ ...s, order: moved(moved(s.order, 0, 1), 1, -1) })).toBeNull();
  });

  it('sends only the changed members, paragraphs split at line feeds', () => {
    let s = freshState(outline);
    s = withChange(s, 2, outline.slides[2].boxes[0], { text: 'Drei\nzwei', bold: true });
    s = withChange(s, 1, outline.slides[1].boxes[1], { size: 24 });
    // A locked box keeps its text; a size out of range is not sent.
    s = withChange(s, 2, outline.slides[2].boxes[1], { text: 'changed', size: 500 });
    expect(deckEdits(s)).toEqual({
      version: outline.version,
      texts: [
        { slide: 1, key: 'notes', size: 24 },
        { slide: 2, key: 'b0', paragraphs: ['Drei', 'zwei'], bold: true },
      ],
      order: null,
    });
    expect(slideLabel(s, 2)).toBe('Drei');
  });

  it('drops the edits of deleted slides and sends the new order', () => {
    let s = freshState(outline);
    s = withChange(s, 0, outline.slides[0].boxes[0], { italic: true });
    s = withChange(s, 2, outline.slides[2].boxes[0], { color: '#ff0000' });
    s = { ...s, order: moved(s.order, 2, -2) };
    expect(s.order).toEqual([2, 0, 1]);
    s = deleted(s, 1);
    expect(deckEdits(s)).toEqual({
      version: outline.version,
      texts: [{ slide: 2, key: 'b0', color: '#ff0000' }],
      order: [2, 1],
    });
  });

  it('refuses to delete a linked slide or the last one', () => {
    const s = freshState(outline);
    expect(deleteRefusal(s, 1)).toBe('linked');
    expect(deleted(s, 1)).toBe(s);
    const one = deleted(deleted(s, 2), 0);
    expect(one.order).toEqual([1]);
    expect(deleteRefusal({ ...one, outline: { ...outline } }, 0)).toBe('last');
    expect(moved([0, 1], 1, 1)).toEqual([0, 1]);
  });

  it('finds the box or table cell under a click on the picture', () => {
    const boxes = [
      box('b0', ['T'], { shape: 2 }),
      ...[1, 2].flatMap((row) =>
        [1, 2, 3].map((col) =>
          box(`b${row * 3 + col - 3}`, ['c'], { kind: 'cell', shape: 9, row, col }),
        ),
      ),
      box('notes', ['n'], { kind: 'notes', shape: 0 }),
    ];
    const table = { shape: 9, x: 0, y: 0, w: 1, h: 1, cols: [0.5, 0.25, 0.25], rows: [0.5, 0.5] };
    expect(boxKeyAt(boxes, { ...table, shape: 2, cols: [], rows: [] }, 0.5, 0.5)).toBe('b0');
    expect(boxKeyAt(boxes, table, 0.1, 0.1)).toBe('b1');
    expect(boxKeyAt(boxes, table, 0.6, 0.9)).toBe('b5');
    expect(boxKeyAt(boxes, table, 0.99, 0.99)).toBe('b6');
    expect(boxKeyAt(boxes, { ...table, shape: 0 }, 0.5, 0.5)).toBeNull();
  });
});
