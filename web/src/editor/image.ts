// What the editor's image view decides without the back end: which files it opens, and the
// lines of a picture's information.

import type { ImageFacts } from '../core/contract.gen';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';

/**
 * The extensions of the pictures the image view opens: the gate's image kind (those the web view
 * cannot draw shown through the preview PNG the back end writes), and of its special kind the
 * layered documents and the HDR and raw stills (OpenEXR, Radiance, HEIF, JPEG XR and DNG, shown
 * through the PNG the back end renders of them; the HDR ones tone-mapped).
 */
const IMAGE_EXTENSIONS = new Set([
  'png',
  'jpg',
  'jpe',
  'jpeg',
  'gif',
  'bmp',
  'webp',
  'ico',
  'tif',
  'tiff',
  'avif',
  'pnm',
  'pgm',
  'ppm',
  'tga',
  'qoi',
  'ff',
  'pcx',
  'dds',
  'psd',
  'exr',
  'hdr',
  'heic',
  'heif',
  'jxr',
  'wdp',
  'hdp',
  'dng',
]);

/** Whether the path names a picture the image view opens. */
export function isImagePath(path: string): boolean {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/** The information lines under the picture: size and format, then what the file carries. */
export function factLines(facts: ImageFacts): string[] {
  const lines = [
    translateUi('{0} × {1} 像素', formatNumber(facts.width), formatNumber(facts.height)),
    facts.format,
  ];
  const carries: string[] = [];
  if (facts.has.exif) carries.push('EXIF');
  if (facts.has.icc) carries.push(translateUi('色彩描述檔'));
  if (facts.has.animated) carries.push(translateUi('動畫'));
  if (facts.has.alpha) carries.push(translateUi('透明'));
  if (carries.length > 0) lines.push(carries.join(' · '));
  return lines;
}
