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
// stroke width or a text's font size; the colour is the style's "fill" for a text and its first
// stroke's "color" for everything else, all in picture pixels.

/** The object's size: its stroke width or font size, at least 1. */
export function objectSize(o: DrawingObject): number {
  const size = Number(o.size);
  return Number.isFinite(size) && size >= 1 ? size : 1;
}

const kColour = /^#[0-9a-fA-F]{6}$/;

function strokes(o: DrawingObject): Record<string, unknown>[] {
  return Array.isArray(o.style.strokes) ? (o.style.strokes as Record<string, unknown>[]) : [];
}

/** The object's colour as #rrggbb (black when the stored one is none). */
export function objectColour(o: DrawingObject): string {
  const stored = o.kind === 'text' ? o.style.fill : strokes(o)[0]?.color;
  return typeof stored === 'string' && kColour.test(stored) ? stored : '#000000';
}

/** The style record of a new object of this kind in this colour. */
export function styleOf(kind: DrawingKind, colour: string): Record<string, unknown> {
  return kind === 'text'
    ? { fill: colour, opacity: 1 }
    : { strokes: [{ color: colour }], opacity: 1 };
}

/** The object with another colour. */
export function withColour(o: DrawingObject, colour: string): DrawingObject {
  if (o.kind === 'text') return { ...o, style: { ...o.style, fill: colour } };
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
