// The drawing objects on a canvas: the editor shows them over the picture, and an export sends
// them drawn on transparent canvases of the picture's size (one per object for a layered file).

import type { DrawingObject } from './objects';
import { objectColour, objectPoints, objectSize } from './objects';

/** The font a text object is drawn with at its size. */
export function textFont(o: DrawingObject): string {
  return `${objectSize(o)}px sans-serif`;
}

/** The lines of a text object. */
export function textLines(o: DrawingObject): string[] {
  return (o.text ?? '').split(/\r?\n/);
}

function arrowHead(ctx: CanvasRenderingContext2D, from: number[], to: number[], width: number) {
  const angle = Math.atan2(to[1] - from[1], to[0] - from[0]);
  const len = Math.max(8, width * 4);
  ctx.beginPath();
  ctx.moveTo(to[0], to[1]);
  ctx.lineTo(to[0] - len * Math.cos(angle - 0.45), to[1] - len * Math.sin(angle - 0.45));
  ctx.lineTo(to[0] - len * Math.cos(angle + 0.45), to[1] - len * Math.sin(angle + 0.45));
  ctx.closePath();
  ctx.fill();
}

/** Draws one object in picture pixels. */
export function drawObject(ctx: CanvasRenderingContext2D, o: DrawingObject) {
  const colour = objectColour(o);
  const size = objectSize(o);
  const opacity = typeof o.style.opacity === 'number' ? o.style.opacity : 1;
  ctx.save();
  ctx.globalAlpha = Math.min(Math.max(opacity, 0), 1);
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const x = Number(o.x) || 0,
    y = Number(o.y) || 0,
    w = Number(o.w) || 0,
    h = Number(o.h) || 0;
  if (o.kind === 'text') {
    ctx.font = textFont(o);
    ctx.textBaseline = 'top';
    textLines(o).forEach((line, i) => ctx.fillText(line, x, y + i * size * 1.2));
  } else if (o.kind === 'rect' || o.kind === 'ellipse') {
    ctx.lineWidth = size;
    ctx.beginPath();
    if (o.kind === 'rect') ctx.rect(x, y, w, h);
    else ctx.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    ctx.stroke();
  } else {
    const points = objectPoints(o);
    if (points.length > 0) {
      // A marker is a wide, see-through band; a pen, line or arrow a plain stroke.
      if (o.kind === 'marker') ctx.globalAlpha *= 0.4;
      ctx.lineWidth = o.kind === 'marker' ? size * 3 : size;
      ctx.beginPath();
      points.forEach(([px, py], i) => (i === 0 ? ctx.moveTo(px, py) : ctx.lineTo(px, py)));
      if (points.length === 1) ctx.lineTo(points[0][0] + 0.01, points[0][1]);
      ctx.stroke();
      if (o.kind === 'arrow' && points.length >= 2)
        arrowHead(ctx, points[points.length - 2], points[points.length - 1], size);
    }
  }
  ctx.restore();
}

/** The objects drawn alone on a transparent canvas of the picture's size, as plain base64 PNG. */
export function renderObjectsPng(objects: readonly DrawingObject[], w: number, h: number): string {
  const c = document.createElement('canvas');
  c.width = Math.max(1, w);
  c.height = Math.max(1, h);
  const ctx = c.getContext('2d')!;
  for (const o of objects) drawObject(ctx, o);
  const url = c.toDataURL('image/png');
  return url.slice(url.indexOf(',') + 1);
}

/** The mark around the selected object. */
export function drawSelection(ctx: CanvasRenderingContext2D, o: DrawingObject) {
  const box = objectBox(o, ctx);
  ctx.save();
  ctx.strokeStyle = '#2b7cff';
  ctx.lineWidth = Math.max(1, ctx.canvas.width / 400);
  ctx.setLineDash([6, 4]);
  ctx.strokeRect(box.x - 3, box.y - 3, box.w + 6, box.h + 6);
  ctx.restore();
}

/** The box an object covers, a text measured with its font. */
export function objectBox(
  o: DrawingObject,
  ctx: CanvasRenderingContext2D | null,
): { x: number; y: number; w: number; h: number } {
  const size = objectSize(o);
  const x = Number(o.x) || 0,
    y = Number(o.y) || 0;
  if (o.kind === 'text') {
    const lines = textLines(o);
    let w = 0;
    if (ctx) {
      ctx.save();
      ctx.font = textFont(o);
      for (const line of lines) w = Math.max(w, ctx.measureText(line).width);
      ctx.restore();
    } else w = Math.max(...lines.map((l) => l.length)) * size * 0.6;
    return { x, y, w, h: lines.length * size * 1.2 };
  }
  if (o.kind === 'rect' || o.kind === 'ellipse')
    return { x, y, w: Number(o.w) || 0, h: Number(o.h) || 0 };
  const points = objectPoints(o);
  if (points.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
  const xs = points.map((p) => p[0]),
    ys = points.map((p) => p[1]);
  const pad = o.kind === 'marker' ? size * 1.5 : size / 2;
  const x0 = Math.min(...xs) - pad,
    y0 = Math.min(...ys) - pad;
  return { x: x0, y: y0, w: Math.max(...xs) + pad - x0, h: Math.max(...ys) + pad - y0 };
}
