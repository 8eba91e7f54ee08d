// The back end's proposals for the image editor: areas to hide found in the edited picture, and
// the corners of a photographed sheet found in a reduced grey copy of it.

import { api } from '../core/api';
import type { DetectedArea } from '../core/contract.gen';
import {
  cornerSearchSize,
  luminance,
  scaleCorners,
  type CornerPoint,
  type DetectKind,
} from './imageDetect';

/** Asks the back end for one kind of area in the picture after `ops`. */
export function detectAreas(
  src: string,
  ops: unknown[],
  kind: DetectKind,
): Promise<DetectedArea[]> {
  return api.imgDetect(src, ops, kind === 'faces', kind === 'plates', kind === 'text');
}

/**
 * The proposed corners (top left, top right, bottom right, bottom left) of a sheet in the
 * picture as drawn by `source` at its full size, or null when none is found.
 */
export async function proposeDocumentCorners(
  source: CanvasImageSource,
  width: number,
  height: number,
): Promise<CornerPoint[] | null> {
  const size = cornerSearchSize(width, height);
  if (!size) return null;
  const canvas = document.createElement('canvas');
  canvas.width = size.w;
  canvas.height = size.h;
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.fillStyle = '#fff';
  context.fillRect(0, 0, size.w, size.h);
  context.drawImage(source, 0, 0, size.w, size.h);
  const gray = luminance(context.getImageData(0, 0, size.w, size.h).data);
  const corners = await api.imgDocumentDetect(size.w, size.h, gray);
  return corners ? scaleCorners(corners, { w: width, h: height }, size) : null;
}
