// The edited picture drawn by the page itself: the committed turns, mirrors, crops and resizes
// replayed on canvases, and the redaction objects still on the canvas drawn as they will look.

import { redactionOfOp } from '../imageAnnot/follow';
import type { ImageOp, RedactObject } from './ops';

function canvasOf(w: number, h: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement('canvas');
  c.width = Math.max(1, w);
  c.height = Math.max(1, h);
  return [c, c.getContext('2d')!];
}

/**
 * The picture after the operations the page can draw (turn, mirror, crop, resize, and the
 * redactions and overlay a flattening committed; `overlay` gives the drawn canvas of an overlay).
 */
export function replay(
  image: CanvasImageSource & { width: number; height: number },
  ops: ImageOp[],
  overlay: (png: string) => CanvasImageSource | undefined = () => undefined,
): HTMLCanvasElement {
  let [cur, ctx] = canvasOf(image.width, image.height);
  ctx.drawImage(image, 0, 0);
  for (const op of ops) {
    const w = cur.width,
      h = cur.height;
    let next: HTMLCanvasElement;
    if (op.t === 'rotate') {
      const turn = op.deg % 360;
      if (turn === 0) continue;
      const swap = turn === 90 || turn === 270;
      [next, ctx] = canvasOf(swap ? h : w, swap ? w : h);
      ctx.translate(next.width / 2, next.height / 2);
      ctx.rotate((turn * Math.PI) / 180);
      ctx.drawImage(cur, -w / 2, -h / 2);
    } else if (op.t === 'flip') {
      [next, ctx] = canvasOf(w, h);
      if (op.horizontal) ctx.setTransform(-1, 0, 0, 1, w, 0);
      else ctx.setTransform(1, 0, 0, -1, 0, h);
      ctx.drawImage(cur, 0, 0);
    } else if (op.t === 'crop') {
      [next, ctx] = canvasOf(op.w, op.h);
      ctx.drawImage(cur, op.x, op.y, op.w, op.h, 0, 0, op.w, op.h);
    } else if (op.t === 'resize') {
      [next, ctx] = canvasOf(op.w, op.h);
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(cur, 0, 0, op.w, op.h);
    } else if (op.t === 'overlay') {
      const drawn = overlay(op.png);
      // The context of the canvas so far may still hold a turn's or mirror's transform.
      ctx = cur.getContext('2d')!;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      if (drawn) ctx.drawImage(drawn, 0, 0, w, h);
      continue;
    } else {
      const redaction = redactionOfOp(op);
      if (redaction) drawRedactions(cur, [redaction]);
      continue;
    }
    cur = next;
  }
  return cur;
}

function shapePath(ctx: CanvasRenderingContext2D, o: RedactObject) {
  ctx.beginPath();
  if (o.shape === 'brush') return;
  if (o.shape === 'ellipse')
    ctx.ellipse(o.x + o.w / 2, o.y + o.h / 2, o.w / 2, o.h / 2, 0, 0, Math.PI * 2);
  else ctx.roundRect(o.x, o.y, o.w, o.h, Math.min(o.radius, o.w / 2, o.h / 2));
}

/** Draws each redaction object over the picture as its style will hide it. */
export function drawRedactions(target: HTMLCanvasElement, objects: RedactObject[]) {
  const ctx = target.getContext('2d')!;
  for (const o of objects) {
    ctx.save();
    if (o.shape === 'brush') {
      // The stroke itself is the area: a clip from its outline.
      const [mask, mctx] = canvasOf(target.width, target.height);
      mctx.lineWidth = o.width;
      mctx.lineCap = 'round';
      mctx.lineJoin = 'round';
      mctx.beginPath();
      o.points.forEach(([x, y], i) => (i === 0 ? mctx.moveTo(x, y) : mctx.lineTo(x, y)));
      if (o.points.length === 1) mctx.lineTo(o.points[0][0] + 0.01, o.points[0][1]);
      mctx.stroke();
      const [effect] = effectOf(target, o);
      const ectx = effect.getContext('2d')!;
      ectx.globalCompositeOperation = 'destination-in';
      ectx.drawImage(mask, 0, 0);
      ctx.drawImage(effect, 0, 0);
    } else {
      shapePath(ctx, o);
      ctx.clip();
      const [effect] = effectOf(target, o);
      ctx.drawImage(effect, 0, 0);
    }
    ctx.restore();
  }
}

function effectOf(source: HTMLCanvasElement, o: RedactObject): [HTMLCanvasElement] {
  const [c, ctx] = canvasOf(source.width, source.height);
  if (o.kind.k === 'fill') {
    const [r, g, b] = o.kind.rgba;
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(0, 0, c.width, c.height);
  } else if (o.kind.k === 'blur') {
    ctx.filter = `blur(${o.kind.radius / 2}px)`;
    ctx.drawImage(source, 0, 0);
  } else {
    const block = o.kind.block;
    const [small, sctx] = canvasOf(
      Math.ceil(source.width / block),
      Math.ceil(source.height / block),
    );
    sctx.drawImage(source, 0, 0, small.width, small.height);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(small, 0, 0, small.width * block, small.height * block);
  }
  return [c];
}
