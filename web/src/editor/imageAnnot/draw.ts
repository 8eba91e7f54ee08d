// The drawing objects on a canvas: the editor shows them over the picture, and an export sends
// them drawn on transparent canvases of the picture's size (one per object for a layered file).

import type { DrawingObject } from './objects';
import {
  badgeNumber,
  colourOf,
  firstStroke,
  objectColour,
  objectPoints,
  objectSize,
  plateOf,
  stickerOf,
  strokeWidth,
  tailOf,
} from './objects';

/** The font a text object is drawn with at its size (its weight and family when it has them). */
export function textFont(o: DrawingObject): string {
  const weight =
    typeof o.weight === 'number' || (typeof o.weight === 'string' && /^[a-z0-9]+$/.test(o.weight))
      ? String(o.weight)
      : 'normal';
  const family =
    typeof o.font === 'string' && /^[\p{L}\p{N} ,'"-]+$/u.test(o.font) ? o.font : 'sans-serif';
  return `${weight} ${objectSize(o)}px ${family}`;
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

function unit(v: unknown, fallback: number): number {
  return typeof v === 'number' && isFinite(v) ? Math.min(Math.max(v, 0), 1) : fallback;
}

function length(v: unknown, fallback: number): number {
  return typeof v === 'number' && isFinite(v) && v >= 0 ? Math.min(v, 10000) : fallback;
}

// A colour of an effect: #rrggbb, #rrggbbaa or rgba() of plain numbers; else the fallback.
function effectColour(v: unknown, fallback: string): string {
  if (typeof v !== 'string') return fallback;
  if (/^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/.test(v)) return v;
  if (/^rgba?\(\s*[\d.]+\s*,\s*[\d.]+\s*,\s*[\d.]+\s*(,\s*[\d.]+\s*)?\)$/.test(v)) return v;
  return fallback;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The canvas shadows an object's style asks for: its outer glow, then its drop shadow. */
function shadowsOf(o: DrawingObject): { color: string; blur: number; x: number; y: number }[] {
  const out = [];
  const glow = o.style.outerGlow;
  if (isRecord(glow))
    out.push({
      color: effectColour(glow.color, '#ffff00'),
      blur: length(glow.blur, 8),
      x: 0,
      y: 0,
    });
  const drop = o.style.dropShadow;
  if (isRecord(drop)) {
    const size = objectSize(o);
    out.push({
      color: effectColour(drop.color, 'rgba(0,0,0,0.5)'),
      blur: length(drop.blur, size),
      x: typeof drop.x === 'number' && isFinite(drop.x) ? drop.x : size / 2,
      y: typeof drop.y === 'number' && isFinite(drop.y) ? drop.y : size / 2,
    });
  }
  return out;
}

// The path of a speech bubble's plate around the text box, with its tail to `tail`.
function bubblePath(
  ctx: CanvasRenderingContext2D,
  b: { x: number; y: number; w: number; h: number },
  radius: number,
  tail: [number, number] | null,
) {
  const r = Math.min(radius, b.w / 2, b.h / 2);
  ctx.beginPath();
  ctx.roundRect(b.x, b.y, b.w, b.h, r);
  if (!tail) return;
  const cx = b.x + b.w / 2,
    cy = b.y + b.h / 2;
  // The tail leaves the plate from its centre, its base a third of the shorter side wide.
  const angle = Math.atan2(tail[1] - cy, tail[0] - cx);
  const half = Math.min(b.w, b.h) / 6;
  const nx = -Math.sin(angle) * half,
    ny = Math.cos(angle) * half;
  ctx.moveTo(cx + nx, cy + ny);
  ctx.lineTo(tail[0], tail[1]);
  ctx.lineTo(cx - nx, cy - ny);
  ctx.closePath();
}

function starPath(ctx: CanvasRenderingContext2D, cx: number, cy: number, r: number) {
  ctx.beginPath();
  for (let i = 0; i < 10; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    const d = i % 2 === 0 ? r : r * 0.45;
    const px = cx + d * Math.cos(a),
      py = cy + d * Math.sin(a);
    if (i === 0) ctx.moveTo(px, py);
    else ctx.lineTo(px, py);
  }
  ctx.closePath();
}

// One pass of an object's drawing; the shadows are set by the caller.
function drawBody(ctx: CanvasRenderingContext2D, o: DrawingObject) {
  const colour = objectColour(o);
  const size = objectSize(o);
  const fillAlpha = unit(o.style.fillOpacity, 1);
  const stroke = firstStroke(o);
  const strokeColour = colourOf(stroke.color);
  const width = strokeWidth(o);
  const x = Number(o.x) || 0,
    y = Number(o.y) || 0,
    w = Number(o.w) || 0,
    h = Number(o.h) || 0;
  const withFill = (paint: () => void) => {
    ctx.save();
    ctx.globalAlpha *= fillAlpha;
    paint();
    ctx.restore();
  };
  if (o.kind === 'text') {
    const plate = plateOf(o);
    if (plate) {
      const b = objectBox(o, ctx, false);
      bubblePath(ctx, b, plate.radius, o.bubble ? tailOf(o) : null);
      ctx.fillStyle = plate.color;
      withFill(() => ctx.fill());
      if (strokeColour && width > 0) {
        ctx.lineWidth = width;
        ctx.strokeStyle = strokeColour;
        ctx.stroke();
        // The plate's fill covers the tail's seam across the outline (casting no second shadow).
        ctx.save();
        ctx.shadowColor = 'transparent';
        ctx.beginPath();
        ctx.roundRect(
          b.x + width / 2,
          b.y + width / 2,
          Math.max(0, b.w - width),
          Math.max(0, b.h - width),
          Math.max(0, Math.min(plate.radius, b.w / 2, b.h / 2) - width / 2),
        );
        ctx.fillStyle = plate.color;
        withFill(() => ctx.fill());
        ctx.restore();
      }
    }
    ctx.font = textFont(o);
    ctx.textBaseline = 'top';
    ctx.fillStyle = colour;
    const lines = textLines(o);
    // A plain text's stroke outlines its letters; a bubble's outlines its plate.
    if (!plate && strokeColour && width > 0) {
      ctx.lineWidth = width;
      ctx.strokeStyle = strokeColour;
      lines.forEach((line, i) => ctx.strokeText(line, x, y + i * size * 1.2));
    }
    withFill(() => lines.forEach((line, i) => ctx.fillText(line, x, y + i * size * 1.2)));
  } else if (o.kind === 'badge') {
    drawSticker(ctx, o, colour, fillAlpha, strokeColour, width);
  } else if (o.kind === 'rect' || o.kind === 'ellipse') {
    ctx.beginPath();
    if (o.kind === 'rect') ctx.rect(x, y, w, h);
    else ctx.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    const fill = colourOf(o.style.fill);
    if (fill) {
      ctx.fillStyle = fill;
      withFill(() => ctx.fill());
    }
    // A shape whose outline was taken away shows its fill alone.
    if (strokeColour && width > 0) {
      ctx.lineWidth = width;
      ctx.stroke();
    }
  } else {
    const points = objectPoints(o);
    if (points.length > 0) {
      // A marker is a wide, see-through band; a pen, line or arrow a plain stroke.
      if (o.kind === 'marker') ctx.globalAlpha *= 0.4;
      ctx.lineWidth = o.kind === 'marker' ? width * 3 : width;
      ctx.beginPath();
      points.forEach(([px, py], i) => (i === 0 ? ctx.moveTo(px, py) : ctx.lineTo(px, py)));
      if (points.length === 1) ctx.lineTo(points[0][0] + 0.01, points[0][1]);
      ctx.stroke();
      if (o.kind === 'arrow' && points.length >= 2)
        arrowHead(ctx, points[points.length - 2], points[points.length - 1], width);
    }
  }
}

// A sticker in its box: a round badge with a number, a check mark or a cross, or a star.
function drawSticker(
  ctx: CanvasRenderingContext2D,
  o: DrawingObject,
  colour: string,
  fillAlpha: number,
  strokeColour: string | null,
  width: number,
) {
  const side = objectSize(o);
  const r = side / 2;
  const cx = (Number(o.x) || 0) + r,
    cy = (Number(o.y) || 0) + r;
  const sticker = stickerOf(o);
  if (sticker === 'star') starPath(ctx, cx, cy, r);
  else {
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
  }
  ctx.fillStyle = colour;
  ctx.save();
  ctx.globalAlpha *= fillAlpha;
  ctx.fill();
  ctx.restore();
  if (strokeColour && width > 0) {
    ctx.lineWidth = width;
    ctx.strokeStyle = strokeColour;
    ctx.stroke();
  }
  // The mark inside is white, drawn without the shadow.
  ctx.shadowColor = 'transparent';
  ctx.fillStyle = '#ffffff';
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = Math.max(1, side / 9);
  if (sticker === 'number') {
    const n = String(badgeNumber(o));
    ctx.font = `bold ${Math.round(side * (n.length > 2 ? 0.42 : 0.55))}px sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(n, cx, cy + side * 0.03);
  } else if (sticker === 'check') {
    ctx.beginPath();
    ctx.moveTo(cx - r * 0.45, cy + r * 0.02);
    ctx.lineTo(cx - r * 0.12, cy + r * 0.35);
    ctx.lineTo(cx + r * 0.48, cy - r * 0.33);
    ctx.stroke();
  } else if (sticker === 'cross') {
    const d = r * 0.38;
    ctx.beginPath();
    ctx.moveTo(cx - d, cy - d);
    ctx.lineTo(cx + d, cy + d);
    ctx.moveTo(cx + d, cy - d);
    ctx.lineTo(cx - d, cy + d);
    ctx.stroke();
  }
}

/** Draws one object in picture pixels. */
export function drawObject(ctx: CanvasRenderingContext2D, o: DrawingObject) {
  const colour = objectColour(o);
  ctx.save();
  ctx.globalAlpha = unit(o.style.opacity, 1);
  ctx.strokeStyle = colourOf(firstStroke(o).color) ?? colour;
  ctx.fillStyle = colour;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const shadows = shadowsOf(o);
  // The canvas draws one shadow at a time: each shadow gets a pass of its own.
  for (const sh of shadows) {
    ctx.save();
    ctx.shadowColor = sh.color;
    ctx.shadowBlur = sh.blur;
    ctx.shadowOffsetX = sh.x;
    ctx.shadowOffsetY = sh.y;
    drawBody(ctx, o);
    ctx.restore();
  }
  if (shadows.length === 0) drawBody(ctx, o);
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

/**
 * The box an object covers, a text measured with its font; a bubble's plate around its text
 * unless `textOnly` (its tail is left out).
 */
export function objectBox(
  o: DrawingObject,
  ctx: CanvasRenderingContext2D | null,
  textOnly = false,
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
    const box = { x, y, w, h: lines.length * size * 1.2 };
    const plate = plateOf(o);
    if (!plate || textOnly) return box;
    const p = plate.padding;
    return { x: x - p, y: y - p, w: box.w + 2 * p, h: box.h + 2 * p };
  }
  if (o.kind === 'badge') return { x, y, w: size, h: size };
  if (o.kind === 'rect' || o.kind === 'ellipse')
    return { x, y, w: Number(o.w) || 0, h: Number(o.h) || 0 };
  const points = objectPoints(o);
  if (points.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
  const xs = points.map((p) => p[0]),
    ys = points.map((p) => p[1]);
  const width = strokeWidth(o);
  const pad = o.kind === 'marker' ? width * 1.5 : width / 2;
  const x0 = Math.min(...xs) - pad,
    y0 = Math.min(...ys) - pad;
  return { x: x0, y: y0, w: Math.max(...xs) + pad - x0, h: Math.max(...ys) + pad - y0 };
}
