// The objects on the canvas following a picture step made after them, and flattening: the
// canvas's objects turned into committed steps.

import type { ImageOp, RedactObject, Size } from '../imageEdit/ops';
import { redactionOp } from '../imageEdit/ops';
import { objectAfterStep, stepMapping, type DrawingObject } from './objects';

/** A redaction object where the step puts it (a box stays upright around its mapped corners). */
export function redactionAfterStep(o: RedactObject, step: ImageOp, size: Size): RedactObject {
  const m = stepMapping(step, size);
  if (!m) return o;
  const { map, k } = m;
  if (o.shape === 'brush')
    return { ...o, points: o.points.map(([x, y]) => map(x, y)), width: o.width * k };
  const [ax, ay] = map(o.x, o.y);
  const [bx, by] = map(o.x + o.w, o.y + o.h);
  return {
    ...o,
    x: Math.min(ax, bx),
    y: Math.min(ay, by),
    w: Math.abs(bx - ax),
    h: Math.abs(by - ay),
    radius: o.radius * k,
  };
}

/** Both kinds of objects after a step made on a picture of `size`. */
export function objectsAfterStep(
  step: ImageOp,
  size: Size,
  drawings: readonly DrawingObject[],
  redactions: readonly RedactObject[],
  box: (o: DrawingObject) => { x: number; y: number; w: number; h: number },
): { drawings: DrawingObject[]; redactions: RedactObject[] } {
  return {
    drawings: drawings.map((o) => objectAfterStep(o, step, size, box)),
    redactions: redactions.map((o) => redactionAfterStep(o, step, size)),
  };
}

/**
 * The committed steps flattening adds: one redaction step per redaction object that still covers
 * a pixel, then one overlay with every drawing object (`render` draws them as base64 PNG).
 */
export function flattenOps(
  drawings: readonly DrawingObject[],
  redactions: readonly RedactObject[],
  size: Size,
  render: (objects: readonly DrawingObject[]) => string,
): ImageOp[] {
  const out: ImageOp[] = [];
  for (const o of redactions) {
    const op = redactionOp(o, size);
    if (op) out.push(op);
  }
  if (drawings.length > 0) out.push({ t: 'overlay', png: render(drawings) });
  return out;
}

/** The redaction object a committed redaction step draws as (the page's own drawing of it). */
export function redactionOfOp(op: ImageOp): RedactObject | null {
  if (op.t === 'redactBrush')
    return {
      shape: 'brush',
      points: op.points as [number, number][],
      width: op.width,
      kind: op.kind,
      feather: op.feather ?? 0,
    };
  if (op.t === 'redact')
    return {
      shape: op.shape,
      x: op.x,
      y: op.y,
      w: op.w,
      h: op.h,
      radius: op.radius ?? 0,
      kind: op.kind,
      feather: op.feather ?? 0,
    };
  return null;
}
