// What the stamp dialog and the fill-and-sign view decide without the back end: the presets and
// the position grid of a stamp, the canvas a text is rendered into, the reduced size of a loaded
// picture, the items the view sends (centre and width as page fractions), and the small rules of
// its tools (date text, text size steps, zoom steps).

import type { PdfOverlayItem, PdfStamp } from '../core/contract.gen';

export interface StampLook {
  cx: number;
  cy: number;
  width: number;
  opacity: number;
  angle: number;
}

export const STAMP_START: StampLook = { cx: 0.5, cy: 0.5, width: 0.5, opacity: 0.35, angle: 30 };

/** The two presets, by their labels. */
export const STAMP_PRESETS: [string, StampLook][] = [
  ['斜放浮水印', { width: 0.55, angle: 35, opacity: 0.3, cx: 0.5, cy: 0.5 }],
  ['右下角章', { width: 0.25, angle: 0, opacity: 0.9, cx: 0.82, cy: 0.92 }],
];

/** The centres of the 3 × 3 position grid, row by row from the top left. */
export const STAMP_GRID: { cx: number; cy: number }[] = [0.1, 0.5, 0.9].flatMap((cy) =>
  [0.15, 0.5, 0.85].map((cx) => ({ cx, cy })),
);

/** The six font choices: label and the families tried in order, Linux families beside them. */
export const STAMP_FONTS: [string, string][] = [
  [
    'Microsoft JhengHei',
    '"Microsoft JhengHei", "Noto Sans CJK TC", "Segoe UI", "Liberation Sans", sans-serif',
  ],
  [
    'Segoe UI',
    '"Segoe UI", "Microsoft JhengHei", "Noto Sans CJK TC", "Liberation Sans", sans-serif',
  ],
  ['Arial', 'Arial, "Liberation Sans", "Microsoft JhengHei", "Noto Sans CJK TC", sans-serif'],
  [
    'Times New Roman',
    '"Times New Roman", "Liberation Serif", PMingLiU, "Noto Serif CJK TC", serif',
  ],
  ['Courier New', '"Courier New", "Liberation Mono", monospace'],
  ['DFKai-SB', 'DFKai-SB, KaiTi, "AR PL UKai TW", serif'],
];

/** The look held to the ranges the sliders and the back end take. */
export function stampArgument(png: number[], pages: string, look: StampLook): PdfStamp {
  return {
    png,
    pages,
    cx: look.cx,
    cy: look.cy,
    width: look.width,
    opacity: look.opacity,
    angle: look.angle,
  };
}

/** A drag on the preview: the pointer's place as page fractions, each held within 0-1. */
export function dragCentre(
  x: number,
  y: number,
  box: { left: number; top: number; width: number; height: number },
): { cx: number; cy: number } {
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return { cx: clamp((x - box.left) / box.width), cy: clamp((y - box.top) / box.height) };
}

/** The CSS font of rendered text: the style words, 160 pixels, the stack. */
export function textFont(stack: string, bold: boolean, italic: boolean): string {
  return `${italic ? 'italic ' : ''}${bold ? 'bold ' : ''}160px ${stack}`;
}

/** The canvas a text of these line widths is rendered into; null for white space only. */
export function textCanvasSize(
  lines: string[],
  widths: number[],
): { width: number; height: number } | null {
  if (lines.every((l) => l.trim() === '')) return null;
  const widest = Math.max(0, ...widths);
  return {
    width: Math.min(8000, Math.max(1, Math.ceil(widest) + 48)),
    height: 200 * lines.length + 24,
  };
}

/** A loaded picture's size with its longer side at most `edge` pixels (never enlarged). */
export function reducedSize(w: number, h: number, edge = 1400): { width: number; height: number } {
  const scale = Math.min(1, edge / Math.max(w, h));
  return {
    width: Math.max(1, Math.round(w * scale)),
    height: Math.max(1, Math.round(h * scale)),
  };
}

/** Today's date as the date tool writes it: 2026/03/07. */
export function dateText(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}/${two(now.getMonth() + 1)}/${two(now.getDate())}`;
}

export const TEXT_SIZE_MIN = 0.008;
export const TEXT_SIZE_MAX = 0.5;

/** "A−" (-1) and "A+" (+1): the text size divided or multiplied by 1.12 within its bounds. */
export function stepTextSize(size: number, step: -1 | 1): number {
  const next = step > 0 ? size * 1.12 : size / 1.12;
  return Math.min(TEXT_SIZE_MAX, Math.max(TEXT_SIZE_MIN, next));
}

/** The size label: the text size as points of a page drawn 760 pixels wide. */
export function sizeLabel(size: number): string {
  return `${(size * 760 * 0.75).toFixed(1)} pt`;
}

/** The zoom after "－" (-1) or "＋" (+1): 50 % to 200 % in steps of 15 %. */
export function stepZoom(zoom: number, step: -1 | 1): number {
  return Math.min(2, Math.max(0.5, Math.round((zoom + step * 0.15) * 100) / 100));
}

/** One item of the fill-and-sign view. */
export interface FillItem {
  id: number;
  page: number;
  kind: 'text' | 'picture';
  x: number;
  y: number;
  size: number;
  text: string;
  color: string;
  bold: boolean;
  font: number;
  width: number;
  png: number[] | null;
  pw: number;
  ph: number;
}

/** Where a text item starts for a click at (x, y), never above or left of the page. */
export function textItemPlace(
  x: number,
  y: number,
  size: number,
  ratio: number,
): { x: number; y: number } {
  return { x: Math.max(0, x - 0.15 * size), y: Math.max(0, y - 0.7 * size * ratio) };
}

/** Where a picture item 0.22 of the page wide starts for a click, centred but inside the page. */
export function pictureItemPlace(
  x: number,
  y: number,
  pw: number,
  ph: number,
  ratio: number,
): { x: number; y: number; width: number } {
  const width = 0.22;
  const h = ((width * ph) / pw) * ratio;
  return { x: Math.max(0, x - width / 2), y: Math.max(0, y - h / 2), width };
}

/** A rendered text: its PNG and pixel size at 160 pixels a line. */
export interface Rendered {
  png: number[];
  pw: number;
  ph: number;
}

/**
 * The items the view sends, in the order they were made: pictures as they are, texts through
 * `render` (skipped when they render to nothing). `ratios` gives page width / height by page.
 */
export function overlayItems(
  items: FillItem[],
  ratios: (page: number) => number,
  render: (item: FillItem) => Rendered | null,
): PdfOverlayItem[] {
  const out: PdfOverlayItem[] = [];
  for (const it of items) {
    const r = ratios(it.page);
    if (it.kind === 'picture') {
      if (!it.png || it.pw <= 0) continue;
      const h = ((it.width * it.ph) / it.pw) * r;
      out.push({
        page: it.page,
        png: it.png,
        cx: it.x + it.width / 2,
        cy: it.y + h / 2,
        width: it.width,
        angle: 0,
        opacity: 1,
      });
      continue;
    }
    if (it.text.trim() === '') continue;
    const picture = render(it);
    if (!picture) continue;
    const t = (picture.pw / 160) * it.size;
    const u = (picture.ph / 160) * it.size * r;
    out.push({
      page: it.page,
      png: picture.png,
      cx: it.x + t / 2,
      cy: it.y + u / 2,
      width: t,
      angle: 0,
      opacity: 1,
    });
  }
  return out;
}

/** The proposed output of images to PDF: the folder, the first picture's name and "_images.pdf". */
export function imagesOutput(first: string | undefined, folder: string | undefined): string {
  const name = first ? first.slice(first.lastIndexOf('/') + 1) : '';
  const dot = name.lastIndexOf('.');
  const stem = name === '' ? 'images' : `${dot > 0 ? name.slice(0, dot) : name}_images`;
  const dir = folder ?? (first ? first.slice(0, first.lastIndexOf('/') + 1) : '');
  return `${dir === '' || dir.endsWith('/') ? dir : `${dir}/`}${stem}.pdf`;
}

/** Whether a path names a picture the list takes. */
export function isListedPicture(path: string): boolean {
  return /\.(png|jpe?g|webp|bmp|gif|exr)$/i.test(path);
}

/** Whether the web view draws the listed picture itself (an OpenEXR still it cannot draw). */
export function pageDrawsPicture(path: string): boolean {
  return !/\.exr$/i.test(path);
}

/** A typed path without surrounding double quotes. */
export function typedPath(text: string): string {
  return text
    .trim()
    .replace(/^"(.*)"$/, '$1')
    .trim();
}
