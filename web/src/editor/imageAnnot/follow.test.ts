import { describe, expect, it } from 'vitest';
import type { ImageOp, RedactObject } from '../imageEdit/ops';
import { flattenOps, objectsAfterStep, redactionOfOp } from './follow';
import { objectAfterStep, newBubble, type DrawingObject } from './objects';

// Boxes of texts and stickers measured plainly: a 10 × 4 box at the object's corner.
const box = (o: DrawingObject) => ({ x: Number(o.x), y: Number(o.y), w: 10, h: 4 });
const size = { w: 100, h: 50 };

describe('objects follow a later step', () => {
  const line: DrawingObject = {
    id: 'l',
    kind: 'arrow',
    points: [
      [10, 5],
      [30, 20],
    ],
    size: 2,
    style: { strokes: [{ color: '#ff0000', width: 2 }], dropShadow: { blur: 4, x: 1, y: 1 } },
  };
  const rect: DrawingObject = { id: 'r', kind: 'rect', x: 10, y: 5, w: 20, h: 10, style: {} };
  const text: DrawingObject = { id: 't', kind: 'text', text: 'a', x: 10, y: 5, style: {} };

  it.each<[string, ImageOp, [number, number][], object, object]>([
    // A turn to the right on 100 × 50: (x, y) goes to (50 - y, x).
    [
      'turn right',
      { t: 'rotate', deg: 90 },
      [
        [45, 10],
        [30, 30],
      ],
      { x: 35, y: 10, w: 10, h: 20 },
      { x: 38, y: 13 },
    ],
    [
      'turn left',
      { t: 'rotate', deg: 270 },
      [
        [5, 90],
        [20, 70],
      ],
      { x: 5, y: 70, w: 10, h: 20 },
      { x: 2, y: 83 },
    ],
    [
      'half turn',
      { t: 'rotate', deg: 180 },
      [
        [90, 45],
        [70, 30],
      ],
      { x: 70, y: 35, w: 20, h: 10 },
      { x: 80, y: 41 },
    ],
    [
      'mirror left and right',
      { t: 'flip', horizontal: true },
      [
        [90, 5],
        [70, 20],
      ],
      { x: 70, y: 5, w: 20, h: 10 },
      { x: 80, y: 5 },
    ],
    [
      'mirror top and bottom',
      { t: 'flip', horizontal: false },
      [
        [10, 45],
        [30, 30],
      ],
      { x: 10, y: 35, w: 20, h: 10 },
      { x: 10, y: 41 },
    ],
    [
      'crop',
      { t: 'crop', x: 5, y: 2, w: 50, h: 30 },
      [
        [5, 3],
        [25, 18],
      ],
      { x: 5, y: 3, w: 20, h: 10 },
      { x: 5, y: 3 },
    ],
  ])('%s', (_, step, points, rectBox, textAt) => {
    expect(objectAfterStep(line, step, size, box).points).toEqual(points);
    expect(objectAfterStep(rect, step, size, box)).toMatchObject(rectBox);
    // A text stays upright: its box's centre moves with the step.
    expect(objectAfterStep(text, step, size, box)).toMatchObject(textAt);
  });

  it('scales sizes and style lengths with a resize, keeping other style members', () => {
    const moved = objectAfterStep(
      { ...line, style: { ...line.style, bevel: { depth: 3, shade: 'soft' } } },
      { t: 'resize', w: 200, h: 100 },
      size,
      box,
    );
    expect(moved.points).toEqual([
      [20, 10],
      [60, 40],
    ]);
    expect(moved.size).toBe(4);
    expect(moved.style).toEqual({
      strokes: [{ color: '#ff0000', width: 4 }],
      dropShadow: { blur: 8, x: 2, y: 2 },
      bevel: { depth: 6, shade: 'soft' },
    });
  });

  it("moves a bubble's tail with its text, and leaves objects put for a document correction", () => {
    const bubble = newBubble('b', 'hi', { x: 10, y: 5 }, [40, 30], 10, '#000000');
    expect(objectAfterStep(bubble, { t: 'flip', horizontal: true }, size, box).tail).toEqual([
      60, 30,
    ]);
    const doc: ImageOp = {
      t: 'document',
      points: [
        { x: 0, y: 0 },
        { x: 9, y: 0 },
        { x: 9, y: 9 },
        { x: 0, y: 9 },
      ],
      w: 10,
      h: 10,
    };
    expect(objectAfterStep(bubble, doc, size, box)).toBe(bubble);
  });

  it('carries redaction objects along', () => {
    const redactions: RedactObject[] = [
      {
        shape: 'rect',
        x: 10,
        y: 5,
        w: 20,
        h: 10,
        radius: 2,
        kind: { k: 'mosaic', block: 4 },
        feather: 0,
      },
      {
        shape: 'brush',
        points: [[10, 5]],
        width: 6,
        kind: { k: 'blur', radius: 3 },
        feather: 1,
      },
    ];
    const right = objectsAfterStep({ t: 'rotate', deg: 90 }, size, [], redactions, box);
    expect(right.redactions[0]).toMatchObject({ x: 35, y: 10, w: 10, h: 20, radius: 2 });
    const big = objectsAfterStep({ t: 'resize', w: 50, h: 25 }, size, [], redactions, box);
    expect(big.redactions[1]).toMatchObject({ points: [[5, 2.5]], width: 3 });
  });
});

describe('flattening', () => {
  it('commits the redactions that cover a pixel, then one overlay of every drawing', () => {
    const kind: RedactObject['kind'] = { k: 'fill', rgba: [0, 0, 0, 255] };
    const redactions: RedactObject[] = [
      { shape: 'ellipse', x: 1.4, y: 2, w: 10, h: 5, radius: 0, kind, feather: 0.6 },
      { shape: 'rect', x: 200, y: 2, w: 10, h: 5, radius: 0, kind, feather: 0 },
    ];
    const drawings: DrawingObject[] = [
      { id: 'a', kind: 'badge', x: 1, y: 1, size: 10, style: {} },
      { id: 'b', kind: 'rect', x: 1, y: 1, w: 3, h: 3, style: {} },
    ];
    const render = (list: readonly DrawingObject[]) => list.map((o) => o.id).join('+');
    const ops = flattenOps(drawings, redactions, size, render);
    expect(ops).toEqual([
      { t: 'redact', x: 1, y: 2, w: 10, h: 5, shape: 'ellipse', kind, radius: 0, feather: 1 },
      { t: 'overlay', png: 'a+b' },
    ]);
    // The page draws a committed redaction as the object it came from.
    expect(redactionOfOp(ops[0])).toEqual({
      shape: 'ellipse',
      x: 1,
      y: 2,
      w: 10,
      h: 5,
      radius: 0,
      kind,
      feather: 1,
    });
    expect(flattenOps([], [], size, render)).toEqual([]);
  });
});
