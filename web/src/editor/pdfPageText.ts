// What the Markdown conversion reads of a page through the PDF reader: the text items with their
// marked content, the structure roles, and the straight rules the drawing operators paint (walked
// with the current transformation, form objects included), all at scale 1 with y pointing down.

import type { PDFPageProxy } from 'pdfjs-dist';
import {
  rolesOfStructTree,
  type PageItem,
  type PageText,
  type Rect,
  type Rule,
} from './pdfMarkdown';

/** The operator numbers the rule walk needs (the reader's OPS table). */
export interface OpNumbers {
  save: number;
  restore: number;
  transform: number;
  constructPath: number;
  paintFormXObjectBegin: number;
  paintFormXObjectEnd: number;
  stroke: number;
  closeStroke: number;
  fill: number;
  eoFill: number;
  fillStroke: number;
  eoFillStroke: number;
  closeFillStroke: number;
  closeEOFillStroke: number;
  paintImageXObject?: number;
  paintInlineImageXObject?: number;
  paintInlineImageXObjectGroup?: number;
  paintImageXObjectRepeat?: number;
}

type Matrix = [number, number, number, number, number, number];

const multiply = (m: Matrix, n: Matrix): Matrix => [
  m[0] * n[0] + m[2] * n[1],
  m[1] * n[0] + m[3] * n[1],
  m[0] * n[2] + m[2] * n[3],
  m[1] * n[2] + m[3] * n[3],
  m[0] * n[4] + m[2] * n[5] + m[4],
  m[1] * n[4] + m[3] * n[5] + m[5],
];

// The path encoding of the reader's operator list.
const MOVE = 0;
const LINE = 1;
const CURVE = 2;
const QUAD = 3;
const CLOSE = 4;

/**
 * The rules of a page's operator list: segments of stroked paths and thin rectangles of filled
 * ones, in page coordinates (y down, origin at the view box's top left).
 */
export function rulesOfOperators(
  fnArray: ArrayLike<number>,
  argsArray: unknown[],
  ops: OpNumbers,
  viewBox: number[],
): Rule[] {
  return drawingOf(fnArray, argsArray, ops, viewBox).rules;
}

/** The rules and the painted pictures' places (page coordinates, y down) of an operator list. */
export function drawingOf(
  fnArray: ArrayLike<number>,
  argsArray: unknown[],
  ops: OpNumbers,
  viewBox: number[],
): { rules: Rule[]; images: Rect[] } {
  const rules: Rule[] = [];
  const images: Rect[] = [];
  const pictures = new Set(
    [ops.paintImageXObject, ops.paintInlineImageXObject, ops.paintInlineImageXObjectGroup].filter(
      (n): n is number => n !== undefined,
    ),
  );
  // A picture fills the unit square of the current transformation.
  const placeUnit = (m: Matrix) => {
    const saved = ctm;
    ctm = m;
    const corners = [point(0, 0), point(1, 0), point(0, 1), point(1, 1)];
    ctm = saved;
    const xs = corners.map((c) => c[0]);
    const ys = corners.map((c) => c[1]);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    images.push({ x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y });
  };
  const stack: Matrix[] = [];
  let ctm: Matrix = [1, 0, 0, 1, 0, 0];
  const [x0, , , y1] = viewBox;
  const point = (x: number, y: number): [number, number] => [
    ctm[0] * x + ctm[2] * y + ctm[4] - x0,
    y1 - (ctm[1] * x + ctm[3] * y + ctm[5]),
  ];
  const strokes = new Set([
    ops.stroke,
    ops.closeStroke,
    ops.fillStroke,
    ops.eoFillStroke,
    ops.closeFillStroke,
    ops.closeEOFillStroke,
  ]);
  const fills = new Set([ops.fill, ops.eoFill]);
  for (let i = 0; i < fnArray.length; i++) {
    const fn = fnArray[i];
    const args = argsArray[i] as unknown[] | null;
    if (fn === ops.save) stack.push(ctm);
    else if (fn === ops.restore) ctm = stack.pop() ?? ctm;
    else if (fn === ops.transform && args) ctm = multiply(ctm, args as Matrix);
    else if (pictures.has(fn)) placeUnit(ctm);
    else if (fn === ops.paintImageXObjectRepeat && args) {
      // [id, scaleX, scaleY, positions (x, y pairs)]
      const [, sx, sy, positions] = args as [unknown, number, number, ArrayLike<number>];
      for (let k = 0; k + 1 < (positions?.length ?? 0); k += 2)
        placeUnit(multiply(ctm, [sx, 0, 0, sy, positions[k], positions[k + 1]]));
    } else if (fn === ops.paintFormXObjectBegin && args) {
      stack.push(ctm);
      if (Array.isArray(args[0]) || ArrayBuffer.isView(args[0]))
        ctm = multiply(ctm, [...(args[0] as number[])] as Matrix);
    } else if (fn === ops.paintFormXObjectEnd) ctm = stack.pop() ?? ctm;
    else if (fn === ops.constructPath && args) {
      const paint = args[0] as number;
      const data = (args[1] as (ArrayLike<number> | null)[] | undefined)?.[0];
      if (!data || (!strokes.has(paint) && !fills.has(paint))) continue;
      // Subpaths as lists of points (curves end a straight run and are not rules).
      const subpaths: { pts: [number, number][]; straight: boolean }[] = [];
      let cur: { pts: [number, number][]; straight: boolean } | null = null;
      for (let k = 0; k < data.length;) {
        const op = data[k++];
        if (op === MOVE) {
          cur = { pts: [point(data[k], data[k + 1])], straight: true };
          subpaths.push(cur);
          k += 2;
        } else if (op === LINE) {
          cur?.pts.push(point(data[k], data[k + 1]));
          k += 2;
        } else if (op === CURVE || op === QUAD) {
          if (cur) cur.straight = false;
          k += op === CURVE ? 6 : 4;
        } else if (op === CLOSE) {
          if (cur && cur.pts.length > 2) cur.pts.push(cur.pts[0]);
        } else break;
      }
      for (const sub of subpaths) {
        if (!sub.straight) continue;
        if (strokes.has(paint)) {
          for (let k = 1; k < sub.pts.length; k++) {
            const [a, b] = [sub.pts[k - 1], sub.pts[k]];
            rules.push({ x1: a[0], y1: a[1], x2: b[0], y2: b[1] });
          }
        } else {
          const xs = sub.pts.map((p) => p[0]);
          const ys = sub.pts.map((p) => p[1]);
          const [l, r, t, b] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
          if (b - t <= 1.25) rules.push({ x1: l, y1: (t + b) / 2, x2: r, y2: (t + b) / 2 });
          else if (r - l <= 1.25) rules.push({ x1: (l + r) / 2, y1: t, x2: (l + r) / 2, y2: b });
        }
      }
    }
  }
  return { rules, images };
}

/** Reads what the conversion needs of one page. */
export async function readPageText(page: PDFPageProxy, ops: OpNumbers): Promise<PageText> {
  const view = page.view;
  const content = await page.getTextContent({ includeMarkedContent: true });
  // The structure tree and the rules only refine the conversion: without them it still runs.
  const roles = await page.getStructTree().then(
    (tree) => rolesOfStructTree(tree as never),
    () => ({}),
  );
  const drawing = await page.getOperatorList({ annotationMode: 0 }).then(
    (list) => drawingOf(list.fnArray, list.argsArray, ops, view),
    () => ({ rules: [] as Rule[], images: [] as Rect[] }),
  );
  return {
    width: view[2] - view[0],
    height: view[3] - view[1],
    items: content.items as PageItem[],
    roles,
    rules: drawing.rules,
    images: drawing.images,
  };
}
