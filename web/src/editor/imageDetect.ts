// What the image editor proposes without the user drawing it, decided on the page: found areas
// to hide (faces, vehicle plates, lines of text) turned into redaction areas, and the reduced
// grey picture and the scaling of the corners of a photographed sheet.

import type { DetectedArea } from '../core/contract.gen';

/** A redaction area the detection adds: an ellipse over a face, a rectangle over the rest. */
export interface FoundRedaction {
  shape: 'rect' | 'ellipse';
  x: number;
  y: number;
  w: number;
  h: number;
  /** What was found there: "face", "plate" or "text". */
  found: string;
}

/** A rectangle of the picture an existing redaction covers. */
export interface CoveredBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type DetectKind = 'faces' | 'plates' | 'text';

/** Whether an existing redaction already hides the whole area. */
function covered(area: DetectedArea, boxes: readonly CoveredBox[]): boolean {
  return boxes.some(
    (b) =>
      b.x <= area.x &&
      b.y <= area.y &&
      b.x + b.w >= area.x + area.w &&
      b.y + b.h >= area.y + area.h,
  );
}

/**
 * The redactions for the found areas that no existing redaction (nor an earlier found one)
 * covers yet, in the order found.
 */
export function redactionsFor(
  areas: readonly DetectedArea[],
  existing: readonly CoveredBox[],
): FoundRedaction[] {
  const out: FoundRedaction[] = [];
  for (const a of areas) {
    if (a.w <= 0 || a.h <= 0 || covered(a, existing) || covered(a, out)) continue;
    out.push({
      shape: a.kind === 'face' ? 'ellipse' : 'rect',
      x: a.x,
      y: a.y,
      w: a.w,
      h: a.h,
      found: a.kind,
    });
  }
  return out;
}

// ---- The proposed corners of a sheet ----

/** The largest side of the grey picture sent for the corner search, and the smallest one. */
export const CORNER_SEARCH_SIDE = 640;
export const CORNER_SEARCH_MIN_SIDE = 16;

export interface CornerPoint {
  x: number;
  y: number;
}

/**
 * The size of the reduced picture the corner search reads: the larger side at most 640; null
 * when a side would be under 16 pixels (no search).
 */
export function cornerSearchSize(width: number, height: number): { w: number; h: number } | null {
  const scale = Math.min(1, CORNER_SEARCH_SIDE / Math.max(width, height));
  const w = Math.round(width * scale);
  const h = Math.round(height * scale);
  if (w < CORNER_SEARCH_MIN_SIDE || h < CORNER_SEARCH_MIN_SIDE) return null;
  return { w, h };
}

/** RGBA pixels (painted on white) as 8-bit luminance: (77·R + 150·G + 29·B) >> 8. */
export function luminance(rgba: Uint8ClampedArray): number[] {
  const out = new Array<number>(rgba.length / 4);
  for (let i = 0; i < out.length; i++)
    out[i] = (77 * rgba[i * 4] + 150 * rgba[i * 4 + 1] + 29 * rgba[i * 4 + 2]) >> 8;
  return out;
}

/** Corners of the reduced picture in the full picture: scaled by (full − 1) / (reduced − 1). */
export function scaleCorners(
  corners: readonly CornerPoint[],
  full: { w: number; h: number },
  reduced: { w: number; h: number },
): CornerPoint[] {
  const sx = (full.w - 1) / Math.max(1, reduced.w - 1);
  const sy = (full.h - 1) / Math.max(1, reduced.h - 1);
  return corners.map((p) => ({ x: p.x * sx, y: p.y * sy }));
}
