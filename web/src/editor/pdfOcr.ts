// OCR in the Markdown tools: which pending pages a typed page list selects, how recognised text is
// cleaned, how the recognised lines of a page become Markdown through the same block conversion
// as extracted text, and the render scale that keeps a page picture within the worker's size.

import type { PdfOcrLine } from '../core/contract.gen';
import { bodySize, escapeMarkdown, plainBlocks, type Line } from './pdfMarkdown';

/**
 * The pending pages that a page list selects: empty selects them all; items are a number or two
 * joined by "-", separated by "," or "，". Null when an item does not fit, is below 1 or runs
 * backwards.
 */
export function selectOcrPages(text: string, pending: number[]): number[] | null {
  if (text.trim() === '') return [...pending];
  const wanted = new Set<number>();
  for (const item of text.split(/[,，]/u)) {
    const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/u.exec(item);
    if (!m) return null;
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (a < 1 || b < a) return null;
    for (const p of pending) if (p >= a && p <= b) wanted.add(p);
  }
  return pending.filter((p) => wanted.has(p));
}

const CJK_TIGHT =
  /([\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}。、！，：；？「」『』《》（）])\s+(?=[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}。、！，：；？「」『』《》（）])/gu;

/** Recognised text trimmed, with the spaces the engine puts between CJK characters taken out. */
export function cleanOcrText(text: string): string {
  return text.trim().replace(CJK_TIGHT, '$1');
}

/** How many letters and digits a text holds. */
export const letterCount = (text: string) => [...text.matchAll(/[\p{L}\p{Nd}]/gu)].length;

/** Whether a language's horizontal result needs no vertical check. */
export function horizontalIsCertain(language: string, text: string): boolean {
  return !/^(zh|ja|ko)/iu.test(language) || letterCount(text) >= 12;
}

/**
 * The recognised lines of a page picture as Markdown (PDF mode): empty and broken lines and a
 * bare page number at the top or bottom dropped, the rest through the block conversion.
 */
export function ocrLinesToMarkdown(
  lines: PdfOcrLine[],
  pictureWidth: number,
  pictureHeight: number,
): string {
  const kept: Line[] = [];
  for (const l of lines) {
    const text = cleanOcrText(l.text);
    const box = [l.x, l.y, l.width, l.height];
    if (text === '' || l.height <= 0 || !box.every(Number.isFinite)) continue;
    const edge = l.y + l.height <= 0.08 * pictureHeight || l.y >= 0.9 * pictureHeight;
    if (edge && /^[-—–\s]*\d+[-—–\s]*$/u.test(text)) continue;
    const run = {
      text,
      x: l.x,
      right: l.x + l.width,
      y: l.y + l.height,
      height: l.height,
      tag: null,
    };
    kept.push({ y: run.y, height: run.height, runs: [run] });
  }
  kept.sort((a, b) => a.y - b.y);
  const t = bodySize(kept.flatMap((l) => l.runs));
  return plainBlocks(kept, t, pictureWidth)
    .map((b) => b.markdown)
    .join('\n\n');
}

/** Lines of a selected region: sorted by y then x, cleaned, escaped, a blank line between. */
export function regionLinesText(lines: PdfOcrLine[]): string {
  return [...lines]
    .sort((a, b) => a.y - b.y || a.x - b.x)
    .map((l) => escapeMarkdown(cleanOcrText(l.text)))
    .filter((t) => t !== '')
    .join('\n\n');
}

/** A region of the page in fractions of its size. */
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const WHOLE_PAGE: Region = { x: 0, y: 0, width: 1, height: 1 };

/** The region as it lies on the page turned by `rotation` degrees. */
export function turnRegion(r: Region, rotation: number): Region {
  switch (((rotation % 360) + 360) % 360) {
    case 90:
      return { x: 1 - r.y - r.height, y: r.x, width: r.height, height: r.width };
    case 180:
      return { x: 1 - r.x - r.width, y: 1 - r.y - r.height, width: r.width, height: r.height };
    case 270:
      return { x: r.y, y: 1 - r.x - r.width, width: r.height, height: r.width };
    default:
      return r;
  }
}

/** The render scale of the page OCR: the picture stays within the worker's largest side. */
export function ocrScale(
  width: number,
  height: number,
  largest: number,
  region: Region | null,
): number {
  if (region) return Math.min(6, largest / Math.max(width * region.width, height * region.height));
  return Math.min(3.35, largest / Math.max(width, height));
}

/** The OCR failures that mean OCR cannot be used now (not a fault of the page). */
export const isOcrUnavailable = (text: string) =>
  text === 'unavailable' || text === 'languageUnavailable';

/** How the text of a page is laid out for the page OCR. */
export type OcrLayout = 'auto' | 'horizontal' | 'vertical-rtl' | 'vertical-ltr';

/** The longest side a picture is scaled down to before its vertical columns are looked for. */
export const STRIP_SOURCE_SIDE = 1000;

/** A picture's luminance, (3R + 6G + B) / 10 per pixel, row by row. */
export interface Luminance {
  width: number;
  height: number;
  data: Float32Array;
}

export function luminanceOf(rgba: ArrayLike<number>, width: number, height: number): Luminance {
  const data = new Float32Array(width * height);
  for (let i = 0; i < data.length; i++)
    data[i] = (3 * rgba[4 * i] + 6 * rgba[4 * i + 1] + rgba[4 * i + 2]) / 10;
  return { width, height, data };
}

/**
 * The ink of a picture: a pixel is ink when it is more than 22 darker than the mean of the window
 * around it, or more than 25 lighter when that mean is below 180 (light text on dark).
 */
export function inkMask({ width, height, data }: Luminance): Uint8Array {
  const radius = Math.max(5, Math.min(32, Math.round(0.12 * Math.min(width, height))));
  // Summed-area table, one row and column of zeros in front.
  const w1 = width + 1;
  const sums = new Float64Array(w1 * (height + 1));
  for (let y = 0; y < height; y++) {
    let row = 0;
    for (let x = 0; x < width; x++) {
      row += data[y * width + x];
      sums[(y + 1) * w1 + x + 1] = sums[y * w1 + x + 1] + row;
    }
  }
  const mask = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    const y0 = Math.max(0, y - radius);
    const y1 = Math.min(height, y + radius + 1);
    for (let x = 0; x < width; x++) {
      const x0 = Math.max(0, x - radius);
      const x1 = Math.min(width, x + radius + 1);
      const total =
        sums[y1 * w1 + x1] - sums[y0 * w1 + x1] - sums[y1 * w1 + x0] + sums[y0 * w1 + x0];
      const mean = total / ((x1 - x0) * (y1 - y0));
      const v = data[y * width + x];
      if (v < mean - 22 || (mean < 180 && v > mean + 25)) mask[y * width + x] = 1;
    }
  }
  return mask;
}

/** Runs of indices whose value reaches `least`, gaps up to `bridge` bridged: [first, end). */
function runsOf(values: ArrayLike<number>, least: number, bridge: number): [number, number][] {
  const runs: [number, number][] = [];
  for (let i = 0; i < values.length; i++) {
    if (values[i] < least) continue;
    const last = runs[runs.length - 1];
    if (last && i - last[1] <= bridge) last[1] = i + 1;
    else runs.push([i, i + 1]);
  }
  return runs;
}

/** One column of vertical text: its pixel columns [x0, x1) and its character cells [y0, y1). */
export interface TextColumn {
  x0: number;
  x1: number;
  cells: { y0: number; y1: number }[];
}

/**
 * The columns of vertical text in an ink mask, left to right. Strict (the automatic check): only
 * columns of at least three regular cells, and at least two columns, else none; not strict (a
 * vertical layout the user chose): looser cell sizes, and in a region the columns narrower than
 * a quarter of the widest dropped.
 */
export function textColumns(
  mask: Uint8Array,
  width: number,
  height: number,
  strict: boolean,
  region: boolean,
): TextColumn[] {
  const perColumn = new Uint32Array(width);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) perColumn[x] += mask[y * width + x];
  const runs = runsOf(
    perColumn,
    Math.max(2, Math.ceil(0.014 * height)),
    Math.max(2, Math.round(0.008 * width)),
  );
  let columns: TextColumn[] = [];
  for (const [x0, x1] of runs) {
    const cw = x1 - x0;
    if (cw < 4 || cw > height * (strict ? 0.28 : 1.2)) continue;
    const perRow = new Uint32Array(height);
    for (let y = 0; y < height; y++) for (let x = x0; x < x1; x++) perRow[y] += mask[y * width + x];
    const rows = runsOf(
      perRow,
      Math.max(1, Math.floor(0.045 * cw)),
      Math.max(2, Math.round(0.1 * cw)),
    );
    const low = Math.max(3, cw * (strict ? 0.35 : 0.15));
    const high = cw * (strict ? 1.45 : 2.1);
    const cells = rows
      .filter(([y0, y1]) => y1 - y0 >= low && y1 - y0 <= high)
      .map(([y0, y1]) => ({ y0, y1 }));
    if (strict) {
      if (cells.length < 3 || cells.length < 0.75 * rows.length) continue;
      const tall = cells.map((c) => c.y1 - c.y0);
      if (Math.max(...tall) > 2.1 * Math.min(...tall)) continue;
    }
    if (cells.length > 0) columns.push({ x0, x1, cells });
  }
  if (strict && columns.length < 2) return [];
  if (!strict && region && columns.length > 0) {
    const widest = Math.max(...columns.map((c) => c.x1 - c.x0));
    columns = columns.filter((c) => c.x1 - c.x0 >= 0.25 * widest);
  }
  return columns;
}

/** A cell of the source picture: pixel columns [x0, x1), rows [y0, y1). */
export interface CellBox {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

/**
 * Where the cells go in the strip picture: the columns in reading order, each cut into pieces
 * of at most 32 cells, one piece per row. Null when the cell size would fall below 18 pixels.
 */
export interface StripLayout {
  cell: number;
  rowStep: number;
  width: number;
  height: number;
  rows: CellBox[][];
}

export function stripLayout(
  columns: TextColumn[],
  largest: number,
  rightToLeft: boolean,
): StripLayout | null {
  const ordered = rightToLeft ? [...columns].sort((a, b) => b.x0 - a.x0) : [...columns];
  if (!rightToLeft) ordered.sort((a, b) => a.x0 - b.x0);
  const rows: CellBox[][] = [];
  for (const c of ordered)
    for (let at = 0; at < c.cells.length; at += 32)
      rows.push(c.cells.slice(at, at + 32).map((cell) => ({ x0: c.x0, x1: c.x1, ...cell })));
  if (rows.length === 0) return null;
  const longest = Math.max(...rows.map((r) => r.length));
  const cell = Math.min(
    64,
    Math.floor(largest / (2 + longest)),
    Math.floor(largest / (2 + rows.length * 1.22)),
  );
  if (cell < 18) return null;
  const rowStep = Math.floor(1.18 * cell);
  return { cell, rowStep, width: (2 + longest) * cell, height: (rows.length + 1) * rowStep, rows };
}

/** The value at fraction `q` of sorted `values`. */
function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.round(q * (sorted.length - 1))))];
}

/**
 * One cell's luminance made dark on white: the background is the median of its 2-pixel border,
 * the ink the larger distance from it to the 9th or 91st percentile (which decides whether the
 * text is dark on light or light on dark). Answers the cell's new grey values, row by row.
 */
export function normalisedCell(picture: Luminance, box: CellBox): Uint8ClampedArray {
  const w = box.x1 - box.x0;
  const h = box.y1 - box.y0;
  const values: number[] = [];
  const border: number[] = [];
  for (let y = box.y0; y < box.y1; y++)
    for (let x = box.x0; x < box.x1; x++) {
      const v = picture.data[y * picture.width + x];
      values.push(v);
      if (x - box.x0 < 2 || box.x1 - x <= 2 || y - box.y0 < 2 || box.y1 - y <= 2) border.push(v);
    }
  border.sort((a, b) => a - b);
  const background = quantile(border, 0.5);
  const sorted = [...values].sort((a, b) => a - b);
  const dark = background - quantile(sorted, 0.09);
  const light = quantile(sorted, 0.91) - background;
  const direction = dark >= light ? -1 : 1;
  const extent = Math.max(18, dark, light);
  const out = new Uint8ClampedArray(w * h);
  for (let i = 0; i < values.length; i++)
    out[i] = 255 - (((values[i] - background) * direction - 8) * 255) / extent;
  return out;
}

/**
 * Where cell `k` of row `j` is drawn: centred at ((k + 1.5) v, (j + 1) × row step), its longer
 * side 0.83 v. Answers the drawn box's left, top, width and height.
 */
export function stripCellPlace(layout: StripLayout, row: number, k: number, box: CellBox) {
  const w = box.x1 - box.x0;
  const h = box.y1 - box.y0;
  const scale = (0.83 * layout.cell) / Math.max(w, h);
  const cx = (k + 1.5) * layout.cell;
  const cy = (row + 1) * layout.rowStep;
  return {
    left: cx - (w * scale) / 2,
    top: cy - (h * scale) / 2,
    width: w * scale,
    height: h * scale,
  };
}
