import { describe, expect, it } from 'vitest';
import { translateUi } from '../../core/lang';
import {
  STYLE_KEYS,
  drawingOps,
  fullStyle,
  newBubble,
  newSticker,
  nextBadgeNumber,
  sizedObject,
  styleSource,
  withSavedStyle,
  layerName,
  movedObject,
  objectColour,
  objectPoints,
  styleOf,
  withColour,
  newSavedStyle,
  readSavedStyles,
  restoreObjects,
  savedStyleScale,
  twDocument,
  type DrawingObject,
} from './objects';

const style = { fill: '#f00', opacity: 1 };

describe('layerName', () => {
  it.each<[Partial<DrawingObject>, string]>([
    [{ kind: 'text', text: '  Hello\nsecond line' }, 'Hello'],
    [{ kind: 'text', text: '\n' }, '文字'],
    [{ kind: 'text', text: 'x'.repeat(50) }, 'x'.repeat(40)],
    [{ kind: 'text', text: '說話', bubble: true }, '對話框'],
    [{ kind: 'rect' }, '矩形'],
    [{ kind: 'marker' }, '螢光筆'],
    [{ kind: 'badge' }, '貼紙'],
  ])('%j → %s', (object, name) => {
    expect(layerName({ id: 'a', style, ...object } as DrawingObject)).toBe(name);
  });
});

describe('restoreObjects', () => {
  const objs: DrawingObject[] = [
    { id: 'a', kind: 'text', text: '<b>not markup</b>', style },
    { id: 'b', kind: 'arrow', style, x1: 0, y1: 0, x2: 5, y2: 5 },
  ];

  it('takes back what it wrote for a picture of the same size', () => {
    expect(restoreObjects(twDocument(objs, 40, 30), 40, 30)).toEqual(objs);
  });

  it.each([
    ['another size', twDocument(objs, 41, 30)],
    ['another version', JSON.stringify({ v: 2, w: 40, h: 30, objs })],
    ['no JSON', '{"v":1,'],
    ['objects not a list', JSON.stringify({ v: 1, w: 40, h: 30, objs: {} })],
  ])('gives nothing for %s', (_, tw) => {
    expect(restoreObjects(tw, 40, 30)).toEqual([]);
  });

  it('drops objects of unknown kinds, without a text id or style, or with a text that is no text', () => {
    const mixed = [
      { id: 'ok', kind: 'pen', style },
      { id: 'r', kind: 'redact', style },
      { id: 7, kind: 'rect', style },
      { id: 'n', kind: 'rect', style: null },
      { id: 's', kind: 'rect', style: [] },
      { id: 't', kind: 'text', text: { html: '<img>' }, style },
    ];
    const got = restoreObjects(JSON.stringify({ v: 1, w: 4, h: 4, objs: mixed }), 4, 4);
    expect(got.map((o) => o.id)).toEqual(['ok']);
  });

  it('keeps at most 2000 objects', () => {
    const many = Array.from({ length: 2100 }, (_, i) => ({ id: `o${i}`, kind: 'rect', style }));
    const got = restoreObjects(JSON.stringify({ v: 1, w: 4, h: 4, objs: many }), 4, 4);
    expect(got).toHaveLength(2000);
    expect(got[1999].id).toBe('o1999');
  });
});

describe('saved styles', () => {
  it('reads only entries with a text id and a style object', () => {
    const text = JSON.stringify([
      { id: 'my1', name: 'A', text: false, size: 10, style },
      { id: 2, style },
      { id: 'my3', style: 'red' },
    ]);
    expect(readSavedStyles(text).map((s) => s.id)).toEqual(['my1']);
    expect(readSavedStyles('{"id":"x"}')).toEqual([]);
    expect(readSavedStyles('not json')).toEqual([]);
  });

  it('names a new style by its number and keeps a copy of the style', () => {
    const saved = readSavedStyles(JSON.stringify([{ id: 'my1', name: 'A', size: 10, style }]));
    const from = { text: true, size: 0, weight: 700, font: 'Noto Sans', style: { ...style } };
    const made = newSavedStyle(saved, from, 1700000000000);
    expect(made).toEqual({
      id: 'my' + (1700000000000).toString(36),
      name: translateUi('我的樣式 {0}', 2),
      text: true,
      size: 1,
      weight: 700,
      font: 'Noto Sans',
      style,
    });
    from.style.fill = '#000';
    expect(made.style.fill).toBe('#f00');
    expect(savedStyleScale(made, 30)).toBe(30);
    expect(savedStyleScale({ ...made, size: 1000 }, 10)).toBe(0.05);
  });
});

describe('drawingOps', () => {
  const objs: DrawingObject[] = [
    {
      id: 't',
      kind: 'text',
      text: 'Note\nmore',
      x: 4,
      y: 5,
      size: 12,
      style: styleOf('text', '#ff0000'),
    },
    { id: 'r', kind: 'rect', x: 1, y: 2, w: 10, h: 8, size: 3, style: styleOf('rect', '#00ff00') },
    {
      id: 'p',
      kind: 'pen',
      points: [
        [1, 1],
        [3, 4],
      ],
      size: 2,
      style: styleOf('pen', '#0000ff'),
    },
  ];
  // The renderer is stood in for by one that names what it was asked to draw.
  const render = (list: readonly DrawingObject[]) => list.map((o) => o.id).join('+');

  it('sends one overlay with all objects, or one named layer per object for a layered file', () => {
    expect(drawingOps(objs, false, render)).toEqual([{ t: 'overlay', png: 't+r+p' }]);
    expect(drawingOps(objs, true, render)).toEqual([
      { t: 'layer', png: 't', name: 'Note' },
      { t: 'layer', png: 'r', name: '矩形' },
      { t: 'layer', png: 'p', name: '筆刷' },
    ]);
  });

  it('sends nothing without objects', () => {
    expect(drawingOps([], false, render)).toEqual([]);
    expect(drawingOps([], true, render)).toEqual([]);
  });

  it('keeps the drawn objects through the stored document', () => {
    const back = restoreObjects(twDocument(objs, 40, 30), 40, 30);
    expect(back).toEqual(objs);
    expect(drawingOps(back, true, render)).toEqual(drawingOps(objs, true, render));
  });
});

describe('object members', () => {
  it('moves boxes and point lists alike', () => {
    const rect: DrawingObject = { id: 'r', kind: 'rect', x: 1, y: 2, w: 3, h: 4, style: {} };
    const line: DrawingObject = {
      id: 'l',
      kind: 'line',
      points: [
        [0, 0],
        [5, 5],
      ],
      style: {},
    };
    expect(movedObject(rect, 2, -1)).toMatchObject({ x: 3, y: 1, w: 3, h: 4 });
    expect(movedObject(line, 2, -1).points).toEqual([
      [2, -1],
      [7, 4],
    ]);
  });

  it('reads the colour from the style, black for anything stored that is no colour', () => {
    const text: DrawingObject = {
      id: 't',
      kind: 'text',
      text: 'a',
      style: styleOf('text', '#123456'),
    };
    expect(objectColour(text)).toBe('#123456');
    expect(objectColour(withColour(text, '#abcdef'))).toBe('#abcdef');
    const arrow: DrawingObject = { id: 'a', kind: 'arrow', style: styleOf('arrow', '#00ff00') };
    expect(objectColour(withColour(arrow, '#0000ff'))).toBe('#0000ff');
    expect(objectColour({ ...arrow, style: { strokes: [{ color: 'red;}' }] } })).toBe('#000000');
  });

  it("carries an outline width set in the style along with a shape's size", () => {
    const rect: DrawingObject = {
      id: 'r',
      kind: 'rect',
      size: 2,
      style: styleOf('rect', '#000000'),
    };
    expect(sizedObject(rect, 5).style.strokes).toEqual([{ color: '#000000' }]);
    const wide = { ...rect, style: { strokes: [{ color: '#000000', width: 9 }] } };
    expect(sizedObject(wide, 5)).toMatchObject({ size: 5, style: { strokes: [{ width: 5 }] } });
    const bubble = newBubble('b', 'a', { x: 0, y: 0 }, [5, 5], 10, '#000000');
    expect(sizedObject(bubble, 20).style.strokes).toEqual(bubble.style.strokes);
  });

  it('keeps only pairs of finite numbers as points from a stored document', () => {
    const o = { id: 'p', kind: 'pen', style: {}, points: [[1, 2], [3], 'x', [4, null], [5, 6]] };
    expect(objectPoints(o as DrawingObject)).toEqual([
      [1, 2],
      [5, 6],
    ]);
  });
});

describe('speech bubbles and stickers', () => {
  const bubble = newBubble('b', 'Look\nhere', { x: 10, y: 12 }, [40, 60], 20, '#112233');
  const star = newSticker('s', 'star', { x: 5, y: 6 }, 24, '#00ff00', 1);
  const numbered = newSticker('n', 'number', { x: 5, y: 6 }, 24, '#ff0000', 3);
  const render = (list: readonly DrawingObject[]) => list.map((o) => o.id).join('+');

  it('are a text on a plate with its tail and a badge, named 對話框 and 貼紙 as layers', () => {
    expect(bubble).toMatchObject({ kind: 'text', bubble: true, tail: [40, 60], size: 20 });
    expect(bubble.style).toMatchObject({ fill: '#112233', plate: { color: '#ffffff' } });
    expect(star).toMatchObject({ kind: 'badge', sticker: 'star', x: 5, y: 6, size: 24 });
    expect(star.n).toBeUndefined();
    expect(numbered.n).toBe(3);
    expect(drawingOps([bubble, star, numbered], true, render)).toEqual([
      { t: 'layer', png: 'b', name: '對話框' },
      { t: 'layer', png: 's', name: '貼紙' },
      { t: 'layer', png: 'n', name: '貼紙' },
    ]);
    expect(drawingOps([bubble, star], false, render)).toEqual([{ t: 'overlay', png: 'b+s' }]);
  });

  it('come back from the stored document with style members this page does not know', () => {
    const odd = { ...star, style: { ...star.style, texture: { kind: 'paper' }, glowRing: [1, 2] } };
    const back = restoreObjects(twDocument([bubble, odd], 80, 60), 80, 60);
    expect(back).toEqual([bubble, odd]);
    expect(objectColour(back[1])).toBe('#00ff00');
    expect(objectColour(withColour(back[1], '#0000ff'))).toBe('#0000ff');
  });

  it('numbers a new badge one past the highest on the canvas', () => {
    expect(nextBadgeNumber([])).toBe(1);
    expect(nextBadgeNumber([star, numbered, { ...numbered, id: 'm', n: 7 }])).toBe(8);
  });
});

describe('the style record', () => {
  it('is saved whole, every member in order, unknown ones after them as they came', () => {
    const o: DrawingObject = {
      id: 'r',
      kind: 'rect',
      size: 8,
      style: { strokes: [{ color: '#ff0000', width: 8 }], opacity: 0.5, sheen: { on: true } },
    };
    const source = styleSource(o);
    expect(source).toMatchObject({ text: false, size: 8, weight: undefined, font: undefined });
    expect(Object.keys(source.style)).toEqual([...STYLE_KEYS, 'sheen']);
    expect(source.style).toMatchObject({
      fill: null,
      strokes: [{ color: '#ff0000', width: 8 }],
      dropShadow: null,
      plate: null,
      opacity: 0.5,
      fillOpacity: 1,
      sheen: { on: true },
    });
    const entry = newSavedStyle([], source, 36);
    expect(JSON.parse(JSON.stringify(entry))).toEqual({
      id: 'my10',
      name: translateUi('我的樣式 {0}', 1),
      text: false,
      size: 8,
      style: source.style,
    });
    expect(fullStyle(source.style)).toEqual(source.style);
  });

  it('applies a saved style scaled by the object size over the saved one, a text its font too', () => {
    const saved = newSavedStyle(
      [],
      {
        text: true,
        size: 10,
        weight: 700,
        font: 'serif',
        style: fullStyle({
          fill: '#123456',
          strokes: [{ color: '#000000', width: 2 }],
          dropShadow: { color: '#000000', blur: 4, x: 1, y: 1 },
          opacity: 0.8,
        }),
      },
      1,
    );
    const text: DrawingObject = { id: 't', kind: 'text', text: 'a', size: 30, style: {} };
    const styled = withSavedStyle(text, saved);
    expect(styled).toMatchObject({ weight: 700, font: 'serif', size: 30 });
    expect(styled.style).toMatchObject({
      fill: '#123456',
      strokes: [{ color: '#000000', width: 6 }],
      dropShadow: { color: '#000000', blur: 12, x: 3, y: 3 },
      opacity: 0.8,
    });
    // A tiny object takes the style at no less than 0.05 of its lengths; a shape no font.
    const dot: DrawingObject = { id: 'p', kind: 'pen', size: 0.1, style: {} };
    const small = withSavedStyle(dot, { ...saved, size: 1000 });
    expect(small.style.strokes).toEqual([{ color: '#000000', width: 0.1 }]);
    expect(small.font).toBeUndefined();
    expect(saved.style).toMatchObject({ strokes: [{ width: 2 }] });
  });
});
