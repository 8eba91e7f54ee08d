import { describe, expect, it } from 'vitest';
import { cornerSearchSize, luminance, redactionsFor, scaleCorners } from './imageDetect';

describe('redactionsFor', () => {
  it('adds an ellipse per face and a rectangle per plate or line, leaving out covered ones', () => {
    const areas = [
      { kind: 'face', x: 10, y: 10, w: 20, h: 30 },
      { kind: 'plate', x: 100, y: 50, w: 40, h: 10 },
      { kind: 'text', x: 0, y: 200, w: 80, h: 12 },
      // Inside the face found first: one redaction hides it already.
      { kind: 'face', x: 12, y: 12, w: 10, h: 10 },
      { kind: 'text', x: 5, y: 5, w: 0, h: 9 },
    ];
    // An existing rectangle over the text line.
    const got = redactionsFor(areas, [{ x: 0, y: 190, w: 100, h: 30 }]);
    expect(got).toEqual([
      { shape: 'ellipse', x: 10, y: 10, w: 20, h: 30, found: 'face' },
      { shape: 'rect', x: 100, y: 50, w: 40, h: 10, found: 'plate' },
    ]);
  });
});

describe('the corner search', () => {
  it.each([
    [4000, 3000, { w: 640, h: 480 }],
    [300, 200, { w: 300, h: 200 }],
    [6400, 150, null], // the short side would be 15 pixels
    [15, 100, null],
  ])('reduces %i × %i to %j', (w, h, size) => {
    expect(cornerSearchSize(w, h)).toEqual(size);
  });

  it('takes the luminance of each pixel', () => {
    const rgba = new Uint8ClampedArray([
      255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
    ]);
    expect(luminance(rgba)).toEqual([255, 76, 149, 28]);
  });

  it('scales corners back by (full − 1) / (reduced − 1)', () => {
    const [first, last] = scaleCorners(
      [
        { x: 0, y: 0 },
        { x: 639, y: 479 },
      ],
      { w: 4000, h: 3000 },
      { w: 640, h: 480 },
    );
    expect(first).toEqual({ x: 0, y: 0 });
    expect(last.x).toBeCloseTo(3999, 9);
    expect(last.y).toBeCloseTo(2999, 9);
  });
});
