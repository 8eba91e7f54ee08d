// The image editor's drawing objects as data: their kinds and layer names, the re-editable
// objects document ("tw") stored in a layered export and read back from one, and the saved
// styles list. Drawing them is the canvas's work; nothing here touches the page.

import { translateUi } from '../../core/lang';

/** The kinds of drawing objects (redactions are kept apart). */
export const DRAWING_KINDS = [
  'text',
  'rect',
  'ellipse',
  'line',
  'arrow',
  'pen',
  'marker',
  'badge',
] as const;
export type DrawingKind = (typeof DRAWING_KINDS)[number];

/** The most objects taken back from a stored document. */
export const MAX_RESTORED_OBJECTS = 2000;

/** One drawing object; the members beyond these belong to its kind's drawing. */
export interface DrawingObject {
  id: string;
  kind: DrawingKind;
  style: Record<string, unknown>;
  /** A text object's text. */
  text?: string;
  /** A text object drawn as a speech bubble. */
  bubble?: boolean;
  [member: string]: unknown;
}

const KIND_NAMES: Record<Exclude<DrawingKind, 'text'>, string> = {
  rect: '矩形',
  ellipse: '橢圓',
  line: '直線',
  arrow: '箭頭',
  pen: '筆刷',
  marker: '螢光筆',
  badge: '貼紙',
};

/**
 * The name of an object's layer in a layered export: a text's first line (trimmed, at most 40
 * characters) or "文字", "對話框" for a speech bubble, else the kind's name.
 */
export function layerName(object: DrawingObject): string {
  if (object.kind !== 'text') return KIND_NAMES[object.kind];
  if (object.bubble) return '對話框';
  const first = (object.text ?? '').split(/\r?\n/, 1)[0].trim();
  return first === '' ? '文字' : Array.from(first).slice(0, 40).join('');
}

/** The re-editable objects document stored in a layered export. */
export function twDocument(
  objects: readonly DrawingObject[],
  width: number,
  height: number,
): string {
  return JSON.stringify({ v: 1, w: width, h: height, objs: objects });
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The objects of a stored document, when it is of version 1 and made for a picture of this size:
 * at most 2000, of the drawing kinds, each with a text id and a style object. Anything else, or
 * text that is no JSON, gives none.
 */
export function restoreObjects(tw: string, width: number, height: number): DrawingObject[] {
  let doc: unknown;
  try {
    doc = JSON.parse(tw);
  } catch {
    return [];
  }
  if (!isObject(doc) || doc.v !== 1 || doc.w !== width || doc.h !== height) return [];
  if (!Array.isArray(doc.objs)) return [];
  const out: DrawingObject[] = [];
  for (const o of doc.objs) {
    if (out.length >= MAX_RESTORED_OBJECTS) break;
    if (!isObject(o) || typeof o.id !== 'string' || !isObject(o.style)) continue;
    if (!(DRAWING_KINDS as readonly unknown[]).includes(o.kind)) continue;
    // A text is only ever shown as text; anything else in its place is dropped.
    if (o.text !== undefined && typeof o.text !== 'string') continue;
    out.push(o as DrawingObject);
  }
  return out;
}

// ---- Saved styles ----

export interface SavedStyle {
  id: string;
  name: string;
  text: boolean;
  size: number;
  weight?: number | string;
  font?: string;
  style: Record<string, unknown>;
}

/** The saved styles of image-styles.json: entries with a text id and a style object. */
export function readSavedStyles(text: string): SavedStyle[] {
  let list: unknown;
  try {
    list = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(
    (s): s is SavedStyle => isObject(s) && typeof s.id === 'string' && isObject(s.style),
  );
}

/**
 * A new saved style taken from an object: its id is "my" and the time in base 36, its name
 * (the label as shown) "我的樣式 {n}" with n the number of saved styles plus one, its size at least 1.
 */
export function newSavedStyle(
  saved: readonly SavedStyle[],
  from: {
    text: boolean;
    size: number;
    weight?: number | string;
    font?: string;
    style: Record<string, unknown>;
  },
  now: number,
): SavedStyle {
  const style: SavedStyle = {
    id: `my${now.toString(36)}`,
    name: translateUi('我的樣式 {0}', saved.length + 1),
    text: from.text,
    size: Math.max(1, from.size),
    style: structuredClone(from.style),
  };
  if (from.text) {
    style.weight = from.weight;
    style.font = from.font;
  }
  return style;
}

/** How much a saved style's sizes scale on an object of `size`: at least 0.05. */
export function savedStyleScale(saved: SavedStyle, size: number): number {
  return Math.max(0.05, size / Math.max(1, saved.size));
}

// ---- Geometry and style members ----
//
// A text, rectangle or ellipse has its box in "x", "y", "w", "h" (a text only "x" and "y", its
// top-left corner); a line, arrow, pen or marker has its "points" as [x, y] pairs. "size" is the
// stroke width, a text's font size or a sticker's side; the colour is the style's "fill" for a
// text or sticker and its first stroke's "color" for everything else, all in picture pixels.

/** The object's size: its stroke width or font size, at least 1. */
export function objectSize(o: DrawingObject): number {
  const size = Number(o.size);
  return Number.isFinite(size) && size >= 1 ? size : 1;
}

const kColour = /^#[0-9a-fA-F]{6}$/;

function strokes(o: DrawingObject): Record<string, unknown>[] {
  return Array.isArray(o.style.strokes) ? (o.style.strokes as Record<string, unknown>[]) : [];
}

/** Whether an object's colour is its fill (a text's letters, a sticker) rather than its outline. */
function fillsWithColour(kind: DrawingKind): boolean {
  return kind === 'text' || kind === 'badge';
}

/** The object's colour as #rrggbb (black when the stored one is none). */
export function objectColour(o: DrawingObject): string {
  const stored = fillsWithColour(o.kind) ? o.style.fill : strokes(o)[0]?.color;
  return typeof stored === 'string' && kColour.test(stored) ? stored : '#000000';
}

/** The style record of a new object of this kind in this colour. */
export function styleOf(kind: DrawingKind, colour: string): Record<string, unknown> {
  return fillsWithColour(kind)
    ? { fill: colour, opacity: 1 }
    : { strokes: [{ color: colour }], opacity: 1 };
}

/** The object with another colour. */
export function withColour(o: DrawingObject, colour: string): DrawingObject {
  if (fillsWithColour(o.kind)) return { ...o, style: { ...o.style, fill: colour } };
  const [first, ...rest] = strokes(o);
  return { ...o, style: { ...o.style, strokes: [{ ...first, color: colour }, ...rest] } };
}

/** The points of a line, arrow, pen or marker: the pairs of finite numbers it holds. */
export function objectPoints(o: DrawingObject): [number, number][] {
  if (!Array.isArray(o.points)) return [];
  return (o.points as unknown[]).filter(
    (p): p is [number, number] =>
      Array.isArray(p) && p.length === 2 && p.every((v) => typeof v === 'number' && isFinite(v)),
  );
}

/** The object moved by dx, dy. */
export function movedObject(o: DrawingObject, dx: number, dy: number): DrawingObject {
  if (Array.isArray(o.points))
    return { ...o, points: objectPoints(o).map(([x, y]) => [x + dx, y + dy]) };
  return { ...o, x: (Number(o.x) || 0) + dx, y: (Number(o.y) || 0) + dy };
}

// ---- Operations ----

/** An operation carrying drawn objects, as the export sends it. */
export type DrawingOp = { t: 'overlay'; png: string } | { t: 'layer'; png: string; name: string };

/**
 * The operations that carry the drawing objects: for a layered export one layer per object (the
 * object drawn alone, named by its label), otherwise one overlay with all of them; none without
 * objects. `render` draws objects on a transparent canvas of the picture's size as base64 PNG.
 */
export function drawingOps(
  objects: readonly DrawingObject[],
  layered: boolean,
  render: (objects: readonly DrawingObject[]) => string,
): DrawingOp[] {
  if (objects.length === 0) return [];
  if (!layered) return [{ t: 'overlay', png: render(objects) }];
  return objects.map((o) => ({ t: 'layer', png: render([o]), name: layerName(o) }));
}

// ---- Speech bubbles and stickers ----
//
// A speech bubble is a text object with "bubble" true: its text sits on the rounded plate of its
// style's "plate" ({ color, radius, padding }), and a tail runs from the plate to its "tail"
// point. A sticker is a "badge" object: one of the built-in marks of "sticker" drawn in the box
// "x", "y" and "size" (its side), a numbered one showing "n".

export const STICKERS = ['number', 'check', 'cross', 'star'] as const;
export type Sticker = (typeof STICKERS)[number];

/** The sticker a badge shows (a numbered one when the stored name is none of them). */
export function stickerOf(o: DrawingObject): Sticker {
  return (STICKERS as readonly unknown[]).includes(o.sticker) ? (o.sticker as Sticker) : 'number';
}

/** The number a numbered badge shows: a whole number from 0 to 999. */
export function badgeNumber(o: DrawingObject): number {
  const n = Math.round(Number(o.n));
  return Number.isFinite(n) ? Math.min(Math.max(n, 0), 999) : 1;
}

/** The next number for a new numbered badge: one past the highest on the canvas. */
export function nextBadgeNumber(objects: readonly DrawingObject[]): number {
  let top = 0;
  for (const o of objects)
    if (o.kind === 'badge' && stickerOf(o) === 'number') top = Math.max(top, badgeNumber(o));
  return Math.min(top + 1, 999);
}

/** The plate of a bubble's style with its sizes, or null when it has none. */
export function plateOf(
  o: DrawingObject,
): { color: string; radius: number; padding: number } | null {
  const plate = o.style.plate;
  if (!isObject(plate)) return null;
  const size = objectSize(o);
  const num = (v: unknown, d: number) => (typeof v === 'number' && v >= 0 && isFinite(v) ? v : d);
  return {
    color: typeof plate.color === 'string' && kColour.test(plate.color) ? plate.color : '#ffffff',
    radius: num(plate.radius, size * 0.6),
    padding: num(plate.padding, size * 0.4),
  };
}

/** The tail point of a bubble, or null when it has none. */
export function tailOf(o: DrawingObject): [number, number] | null {
  const t = o.tail;
  return Array.isArray(t) && t.length === 2 && t.every((v) => typeof v === 'number' && isFinite(v))
    ? [t[0] as number, t[1] as number]
    : null;
}

/** A new speech bubble: the text at x, y on a white plate, its tail pointing at `tail`. */
export function newBubble(
  id: string,
  text: string,
  at: { x: number; y: number },
  tail: [number, number],
  size: number,
  colour: string,
): DrawingObject {
  return {
    id,
    kind: 'text',
    bubble: true,
    text,
    x: at.x,
    y: at.y,
    size,
    tail,
    style: {
      fill: colour,
      strokes: [{ color: '#000000', width: Math.max(1, Math.round(size / 10)) }],
      plate: { color: '#ffffff', radius: Math.round(size * 0.6), padding: Math.round(size * 0.4) },
      opacity: 1,
    },
  };
}

/** A new sticker of `side` pixels with its top-left corner at x, y. */
export function newSticker(
  id: string,
  sticker: Sticker,
  at: { x: number; y: number },
  side: number,
  colour: string,
  n: number,
): DrawingObject {
  const o: DrawingObject = {
    id,
    kind: 'badge',
    sticker,
    x: at.x,
    y: at.y,
    size: side,
    style: { fill: colour, opacity: 1 },
  };
  if (sticker === 'number') o.n = n;
  return o;
}

// ---- The style record ----

/** The members of the style record in their order; a saved style carries every one. */
export const STYLE_KEYS = [
  'fill',
  'gradient',
  'texture',
  'strokes',
  'dropShadow',
  'innerShadow',
  'outerGlow',
  'innerGlow',
  'bevel',
  'extrude',
  'plate',
  'opacity',
  'fillOpacity',
] as const;

/**
 * The whole style record of a style: every member in order (null for an effect it does not use,
 * no strokes, full opacity), then any member it carries beyond them, as it came.
 */
export function fullStyle(style: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of STYLE_KEYS) {
    const given = style[key];
    if (given !== undefined) out[key] = structuredClone(given);
    else if (key === 'strokes') out[key] = [];
    else if (key === 'opacity' || key === 'fillOpacity') out[key] = 1;
    else out[key] = null;
  }
  for (const [key, value] of Object.entries(style))
    if (!(STYLE_KEYS as readonly string[]).includes(key)) out[key] = structuredClone(value);
  return out;
}

// The members of an effect or stroke that are lengths in picture pixels.
const kLengthKeys = ['width', 'blur', 'x', 'y', 'radius', 'padding', 'size', 'distance', 'depth'];

/** The style with every length of its strokes and effects multiplied by k. */
export function scaledStyle(style: Record<string, unknown>, k: number): Record<string, unknown> {
  const scale = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(scale);
    if (!isObject(value)) return value;
    const out: Record<string, unknown> = {};
    for (const [key, v] of Object.entries(value))
      out[key] = kLengthKeys.includes(key) && typeof v === 'number' ? v * k : scale(v);
    return out;
  };
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(style)) out[key] = scale(value);
  return out;
}

/** What a saved style is taken from: the object's kind of style, size, font and whole style. */
export function styleSource(o: DrawingObject) {
  const text = o.kind === 'text';
  return {
    text,
    size: objectSize(o),
    weight: text ? ((o.weight as number | string | undefined) ?? 'normal') : undefined,
    font: text ? ((o.font as string | undefined) ?? 'sans-serif') : undefined,
    style: fullStyle(o.style),
  };
}

/** The object in a saved style: its lengths scaled to the object's size, a text's font too. */
export function withSavedStyle(o: DrawingObject, saved: SavedStyle): DrawingObject {
  const k = savedStyleScale(saved, objectSize(o));
  const out: DrawingObject = { ...o, style: scaledStyle(structuredClone(saved.style), k) };
  if (o.kind === 'text' && saved.text) {
    if (typeof saved.weight === 'number' || typeof saved.weight === 'string')
      out.weight = saved.weight;
    if (typeof saved.font === 'string') out.font = saved.font;
  }
  return out;
}

/** The first stroke of a style ({} without one). */
export function firstStroke(o: DrawingObject): Record<string, unknown> {
  const first = strokes(o)[0];
  return isObject(first) ? first : {};
}

/** The width the object's outline is drawn with: its first stroke's, else its size. */
export function strokeWidth(o: DrawingObject): number {
  const w = firstStroke(o).width;
  return typeof w === 'number' && isFinite(w) && w >= 0 ? w : objectSize(o);
}

/** The object with its first stroke changed (one made when it has none). */
export function withStroke(
  o: DrawingObject,
  change: Record<string, unknown> | null,
): DrawingObject {
  const [first, ...rest] = strokes(o);
  const next = change === null ? rest : [{ ...(isObject(first) ? first : {}), ...change }, ...rest];
  return { ...o, style: { ...o.style, strokes: next } };
}

/** A colour of a style member as #rrggbb, or null when it is none. */
export function colourOf(value: unknown): string | null {
  return typeof value === 'string' && kColour.test(value) ? value : null;
}

// ---- Following the picture's later steps ----

/** One step of the picture as far as objects follow it. */
export type PictureStep =
  | { t: 'rotate'; deg: number }
  | { t: 'flip'; horizontal: boolean }
  | { t: 'crop'; x: number; y: number; w: number; h: number }
  | { t: 'resize'; w: number; h: number };

/**
 * The mapping of a picture point through a step on a picture of size w × h, and how much the
 * step scales lengths; null for a step objects do not follow.
 */
export function stepMapping(
  step: { t: string; [k: string]: unknown },
  size: { w: number; h: number },
): { map: (x: number, y: number) => [number, number]; k: number } | null {
  const { w, h } = size;
  if (step.t === 'rotate') {
    const turn = ((Number(step.deg) % 360) + 360) % 360;
    if (turn === 90) return { map: (x, y) => [h - y, x], k: 1 };
    if (turn === 180) return { map: (x, y) => [w - x, h - y], k: 1 };
    if (turn === 270) return { map: (x, y) => [y, w - x], k: 1 };
    return null;
  }
  if (step.t === 'flip')
    return step.horizontal
      ? { map: (x, y) => [w - x, y], k: 1 }
      : { map: (x, y) => [x, h - y], k: 1 };
  if (step.t === 'crop') {
    const cx = Number(step.x),
      cy = Number(step.y);
    return { map: (x, y) => [x - cx, y - cy], k: 1 };
  }
  if (step.t === 'resize') {
    const sx = Number(step.w) / w,
      sy = Number(step.h) / h;
    return { map: (x, y) => [x * sx, y * sy], k: Math.sqrt(sx * sy) };
  }
  return null;
}

/**
 * The object where the step puts it: points and boxes mapped (a box stays upright around its
 * mapped corners), sizes and style lengths scaled. A text or sticker keeps reading upright: its
 * box's centre is mapped, measured by `box`.
 */
export function objectAfterStep(
  o: DrawingObject,
  step: { t: string; [k: string]: unknown },
  size: { w: number; h: number },
  box: (o: DrawingObject) => { x: number; y: number; w: number; h: number },
): DrawingObject {
  const m = stepMapping(step, size);
  if (!m) return o;
  const { map, k } = m;
  const out: DrawingObject = { ...o };
  if (k !== 1) {
    out.size = objectSize(o) * k;
    out.style = scaledStyle(o.style, k);
  }
  if (Array.isArray(o.points)) {
    out.points = objectPoints(o).map(([x, y]) => map(x, y));
  } else if (o.kind === 'rect' || o.kind === 'ellipse') {
    const x = Number(o.x) || 0,
      y = Number(o.y) || 0;
    const [ax, ay] = map(x, y);
    const [bx, by] = map(x + (Number(o.w) || 0), y + (Number(o.h) || 0));
    Object.assign(out, {
      x: Math.min(ax, bx),
      y: Math.min(ay, by),
      w: Math.abs(bx - ax),
      h: Math.abs(by - ay),
    });
  } else {
    const b = box(o);
    const [cx, cy] = map(b.x + b.w / 2, b.y + b.h / 2);
    // The box keeps its offset from the anchor, scaled with the step.
    const dx = (b.x - (Number(o.x) || 0)) * k,
      dy = (b.y - (Number(o.y) || 0)) * k;
    out.x = cx - (b.w * k) / 2 - dx;
    out.y = cy - (b.h * k) / 2 - dy;
    const tail = tailOf(o);
    if (tail) out.tail = map(tail[0], tail[1]);
  }
  return out;
}

/** The object at another size; an outline's width set in its style follows the size. */
export function sizedObject(o: DrawingObject, size: number): DrawingObject {
  const out: DrawingObject = { ...o, size };
  const width = firstStroke(o).width;
  if (o.kind !== 'text' && o.kind !== 'badge' && typeof width === 'number')
    return withStroke(out, { width: size });
  return out;
}
