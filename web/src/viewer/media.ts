// What the viewer shows a file as, how it steps through the panel's files, and how the PDF reader
// checks the media route's answers. Kept apart from the views so the choices can be tested.

import { translateUi } from '../core/lang';

/** The views a file of a known kind has of its own, beside text, binary and hex. */
export type OwnView = 'image' | 'hdr' | 'video' | 'audio' | 'pdf' | 'epub' | 'kdbx' | 'office';

/** Own views this version shows; the others say they are not available yet. */
export const BUILT_VIEWS: ReadonlySet<OwnView> = new Set([
  'image',
  'hdr',
  'video',
  'audio',
  'pdf',
  'office',
  'epub',
  'kdbx',
]);

/** Names of the own views, for the status line and the "not available" note. */
export const OWN_VIEW_NAMES: Record<OwnView, string> = {
  image: '圖片檢視',
  hdr: 'HDR 圖片檢視',
  video: '影片播放',
  audio: '音訊播放',
  pdf: 'PDF 檢視',
  epub: '電子書檢視',
  kdbx: 'KeePass 資料庫檢視',
  office: 'Office 文件檢視',
};

/**
 * The own view of a file from the kind `checked_open` answered; null for a file shown as text
 * (an archive, a file for an outside program, no kind, anything unexpected).
 */
export function ownViewOf(kind: unknown): OwnView | null {
  switch (kind) {
    case 'pdf':
      return 'pdf';
    case 'image':
    case 'svg':
      return 'image';
    case 'hdr':
    case 'video':
    case 'audio':
    case 'epub':
    case 'kdbx':
    case 'office':
      return kind;
    default:
      return null;
  }
}

/** Whether the viewer asks the back end if this picture is a JPEG with an HDR gain map. */
export function isJpegPath(path: string): boolean {
  return /\.(jpe?g|jpe)$/i.test(path);
}

/** The peak of an HDR picture as a multiple of standard white, one decimal. */
export function hdrPeakText(peak: number): string {
  return translateUi('峰值約為標準白的 {0} 倍', (Math.round(peak * 10) / 10).toFixed(1));
}

/** The media route's kind for an own view it serves; null for views it does not serve. */
export function routeKindOf(view: OwnView): 'image' | 'video' | 'audio' | 'pdf' | null {
  return view === 'image' || view === 'video' || view === 'audio' || view === 'pdf' ? view : null;
}

/**
 * The list entry `by` places from `at`: with labels (a source and its converted file) the index
 * wraps around, without them it stops at both ends (null: no step).
 */
export function steppedIndex(length: number, at: number, by: number, wrap: boolean): number | null {
  if (at < 0 || at >= length || length < 2) return null;
  const next = at + by;
  if (wrap) return ((next % length) + length) % length;
  return next < 0 || next >= length ? null : next;
}

/** What the PDF reader learns from its HEAD request: the size and the file's version tag. */
export interface PdfHead {
  size: number;
  tag: string;
}

/** The PDF reader's answer for a refused source; "PDF_SOURCE_CHANGED" for a changed file. */
export class PdfSourceError extends Error {
  constructor(
    readonly code: 'PDF_SOURCE_CHANGED' | 'PDF_SOURCE_FAILED',
    readonly status: number,
  ) {
    super(code);
  }
}

const statusError = (status: number) =>
  new PdfSourceError(status === 409 ? 'PDF_SOURCE_CHANGED' : 'PDF_SOURCE_FAILED', status);

/** Reads the HEAD answer: a length in decimal digits and a tag of lower-case hex digits and '-'. */
export function pdfHeadOf(status: number, headers: { get(name: string): string | null }): PdfHead {
  if (status !== 200) throw statusError(status);
  const length = headers.get('Content-Length') ?? '';
  const etag = /^"([0-9a-f-]+)"$/.exec(headers.get('ETag') ?? '');
  if (!/^\d+$/.test(length) || !etag) throw new PdfSourceError('PDF_SOURCE_FAILED', status);
  return { size: Number(length), tag: etag[1] };
}

/**
 * Checks a range answer for the bytes [first, last] of a file of `size` bytes: status 206 and a
 * Content-Range that names exactly those positions and that size, and a body of that length.
 */
export function checkPdfRange(
  status: number,
  contentRange: string | null,
  bodyLength: number,
  first: number,
  last: number,
  size: number,
): void {
  if (status !== 206) throw statusError(status);
  if (contentRange !== `bytes ${first}-${last}/${size}` || bodyLength !== last - first + 1)
    throw new PdfSourceError('PDF_SOURCE_FAILED', status);
}

/** One answer of the media route carries at most this much of a range. */
export const RANGE_BYTES = 1_048_576;

/** The 1 MiB ranges, last positions inclusive, that cover the bytes [begin, end) of a file. */
export function rangesOf(begin: number, end: number): [number, number][] {
  const out: [number, number][] = [];
  for (let first = begin; first < end; first += RANGE_BYTES)
    out.push([first, Math.min(end, first + RANGE_BYTES) - 1]);
  return out;
}
