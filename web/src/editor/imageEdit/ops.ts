// The image editor's edits as the page keeps them: the committed operation list, the sizes it
// leads to, the checks of the size and document dialogs, the redaction objects turned into
// operations, and the export dialog's proposals. No React here.

import type { ImageEditOps, ImageExportFormat, ImageFacts } from '../../core/contract.gen';
import { translateUi } from '../../core/lang';

export type ImageOp = ImageEditOps[number];
export type RedactKind = Extract<ImageOp, { t: 'redact' }>['kind'];
export interface Point {
  x: number;
  y: number;
}
export interface Size {
  w: number;
  h: number;
}

export const kMaxSide = 30000;
export const kMaxPixels = 100_000_000;

/** The picture's size after the operations, as the back end applies them. */
export function sizeAfter(start: Size, ops: ImageOp[]): Size {
  let { w, h } = start;
  for (const op of ops) {
    if (op.t === 'rotate' && (op.deg % 360 === 90 || op.deg % 360 === 270)) [w, h] = [h, w];
    else if (op.t === 'crop' || op.t === 'resize' || op.t === 'document') [w, h] = [op.w, op.h];
  }
  return { w, h };
}

/** The crop to send, or null when the box covers the whole picture. Integers clamped inside. */
export function cropOp(
  box: { x: number; y: number; w: number; h: number },
  size: Size,
): ImageOp | null {
  const x = Math.min(Math.max(Math.round(box.x), 0), size.w - 1);
  const y = Math.min(Math.max(Math.round(box.y), 0), size.h - 1);
  const w = Math.min(Math.max(Math.round(box.w), 1), size.w - x);
  const h = Math.min(Math.max(Math.round(box.h), 1), size.h - y);
  if (x === 0 && y === 0 && w === size.w && h === size.h) return null;
  return { t: 'crop', x, y, w, h };
}

/** The size dialog's answer: an operation, nothing (unchanged) or the refusal text. */
export function resizeOp(w: number, h: number, size: Size): ImageOp | null | string {
  const cw = Math.min(Math.max(Math.round(w), 1), kMaxSide);
  const ch = Math.min(Math.max(Math.round(h), 1), kMaxSide);
  if (cw * ch > kMaxPixels) return translateUi('縮放後的圖片太大(上限 1 億像素)');
  if (cw === size.w && ch === size.h) return null;
  return { t: 'resize', w: cw, h: ch };
}

/** Every corner turns clockwise on screen: the cross product to the next two is above 0.01. */
export function cornersClockwise(p: Point[]): boolean {
  if (p.length !== 4) return false;
  for (let i = 0; i < 4; i++) {
    const a = p[i],
      b = p[(i + 1) % 4],
      c = p[(i + 2) % 4];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0.01) return false;
  }
  return true;
}

export type DocumentRatio =
  { kind: 'free' } | { kind: 'a4' } | { kind: 'letter' } | { kind: 'own'; w: number; h: number };

/** The output size of a document correction from its corners and the chosen ratio. */
export function documentSize(p: Point[], ratio: DocumentRatio): Size {
  const len = (a: Point, b: Point) => Math.hypot(b.x - a.x, b.y - a.y);
  let w = (len(p[0], p[1]) + len(p[3], p[2])) / 2 + 1;
  let h = (len(p[0], p[3]) + len(p[1], p[2])) / 2 + 1;
  let r: number | null = null;
  if (ratio.kind === 'a4') r = 210 / 297;
  else if (ratio.kind === 'letter') r = 8.5 / 11;
  else if (ratio.kind === 'own' && ratio.w > 0 && ratio.h > 0) r = ratio.w / ratio.h;
  if (r !== null) {
    // A4 and Letter turn with the quadrilateral; the area stays, the sides take the ratio.
    if (ratio.kind !== 'own' && w > h) r = 1 / r;
    const area = w * h;
    h = Math.sqrt(area / r);
    w = h * r;
  }
  let k = Math.min(1, kMaxSide / w, kMaxSide / h);
  if (w * k * h * k > kMaxPixels) k = Math.sqrt(kMaxPixels / (w * h));
  return { w: Math.floor(w * k), h: Math.floor(h * k) };
}

export function documentOp(p: Point[], ratio: DocumentRatio): ImageOp | null {
  const size = documentSize(p, ratio);
  if (size.w < 2 || size.h < 2 || !cornersClockwise(p)) return null;
  return {
    t: 'document',
    points: p.map((q) => ({ x: Math.round(q.x), y: Math.round(q.y) })),
    w: size.w,
    h: size.h,
  };
}

export type RedactMode = 'mosaic' | 'blur' | 'fill';

/** The style of a redaction object from its mode, strength (percent) and colour (#rrggbb). */
export function redactKind(
  mode: RedactMode,
  strength: number,
  colour: string,
  size: Size,
): RedactKind {
  const a = Math.round(Math.max(4, Math.min(size.w, size.h) / 40));
  if (mode === 'mosaic')
    return { k: 'mosaic', block: Math.min(Math.max(Math.round((strength * a) / 50), 2), 512) };
  if (mode === 'blur')
    return { k: 'blur', radius: Math.min(Math.max((strength * a) / 50, 1), 200) };
  const n = parseInt(colour.replace('#', ''), 16) || 0;
  return { k: 'fill', rgba: [(n >> 16) & 255, (n >> 8) & 255, n & 255, 255] };
}

/** A redaction object still on the canvas. */
export type RedactObject =
  | { shape: 'brush'; points: [number, number][]; width: number; kind: RedactKind; feather: number }
  | {
      shape: 'rect' | 'ellipse';
      x: number;
      y: number;
      w: number;
      h: number;
      radius: number;
      kind: RedactKind;
      feather: number;
    };

/** The operation of one object, or null when a shape is under one pixel after clipping. */
export function redactionOp(o: RedactObject, size: Size): ImageOp | null {
  if (o.shape === 'brush')
    return {
      t: 'redactBrush',
      points: o.points,
      width: o.width,
      kind: o.kind,
      feather: Math.round(o.feather),
    };
  const x0 = Math.max(0, Math.round(o.x)),
    y0 = Math.max(0, Math.round(o.y));
  const x1 = Math.min(size.w, Math.round(o.x + o.w)),
    y1 = Math.min(size.h, Math.round(o.y + o.h));
  if (x1 - x0 < 1 || y1 - y0 < 1) return null;
  return {
    t: 'redact',
    x: x0,
    y: y0,
    w: x1 - x0,
    h: y1 - y0,
    shape: o.shape,
    kind: o.kind,
    radius: Math.round(o.radius),
    feather: Math.round(o.feather),
  };
}

/** The list every command gets: the committed operations, then one per redaction object. */
export function opsToSend(committed: ImageOp[], objects: RedactObject[], size: Size): ImageOp[] {
  const out = [...committed];
  for (const o of objects) {
    const op = redactionOp(o, size);
    if (op) out.push(op);
  }
  return out;
}

// ---- Export ----

export const kFormatExtensions: Record<ImageExportFormat, string> = {
  png: 'png',
  jpeg: 'jpg',
  webp: 'webp',
  bmp: 'bmp',
  gif: 'gif',
  exr: 'exr',
  hdr: 'hdr',
  psd: 'psd',
};

/** The format a source's extension names (png for anything else). */
export function formatOfPath(path: string): ImageExportFormat {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  if (ext === 'jpg' || ext === 'jpeg' || ext === 'jpe') return 'jpeg';
  if (['png', 'webp', 'bmp', 'gif', 'exr', 'hdr', 'psd'].includes(ext))
    return ext as ImageExportFormat;
  return 'png';
}

/** The proposed output: the source's folder and name, "-edited." and the format's extension. */
export function editedPath(src: string, format: ImageExportFormat): string {
  const slash = src.lastIndexOf('/');
  const dot = src.lastIndexOf('.');
  const stem = dot > slash ? src.slice(0, dot) : src;
  return `${stem}-edited.${kFormatExtensions[format]}`;
}

/** The same path with the format's extension in place of its own. */
export function withFormat(path: string, format: ImageExportFormat): string {
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.');
  const stem = dot > slash ? path.slice(0, dot) : path;
  return `${stem}.${kFormatExtensions[format]}`;
}

/** The formats offered: exr and hdr only for an HDR source that can be kept. */
export function offeredFormats(facts: ImageFacts): ImageExportFormat[] {
  const all: ImageExportFormat[] = ['png', 'jpeg', 'webp', 'bmp', 'gif', 'psd'];
  return facts.hdr === 'keep' ? [...all, 'exr', 'hdr'] : all;
}

/** What the output loses, for the line shown before saving. */
export function exportLosses(facts: ImageFacts, format: ImageExportFormat): string[] {
  const out: string[] = [];
  if (facts.has.exif) out.push(translateUi('拍攝資訊(EXIF)'));
  if (facts.has.icc) out.push(translateUi('色彩描述檔'));
  if (facts.has.animated) out.push(translateUi('動畫除第一格以外的畫格'));
  if ((format === 'jpeg' || format === 'bmp') && facts.has.alpha)
    out.push(translateUi('透明部分(會填白色)'));
  return out;
}

/** Whether the output is the source itself (paths compared without case). */
export function isSamePath(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}
