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
