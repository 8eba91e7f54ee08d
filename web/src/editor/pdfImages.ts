// PDF pages as pictures: the page renders each chosen page with the PDF reader and hands the
// encoded picture to the back end, which owns the folder and the file names. A batch is begun,
// fed one page at a time and always finished, so what was written becomes one undo record.

import { translateUi } from '../core/lang';
import { pathKind } from '../core/paths';

export const IMAGE_DPIS = [72, 150, 300] as const;
export type ImageFormatName = 'png' | 'jpeg';

/**
 * The render scale of a page of `width` × `height` (at scale 1) for `dpi`: no picture exceeds
 * 10,000 pixels on a side or about 64 million pixels, and none is drawn below scale 0.05.
 */
export function pageImageScale(width: number, height: number, dpi: number): number {
  const scale = Math.min(
    dpi / 72,
    10000 / Math.max(width, height, 1),
    Math.sqrt(64_000_000 / Math.max(width * height, 1)),
  );
  return Math.max(0.05, scale);
}

/** The canvas of a render: the rendered size rounded up, at least 1 × 1. */
export function canvasSize(width: number, height: number, scale: number): [number, number] {
  return [Math.max(1, Math.ceil(width * scale)), Math.max(1, Math.ceil(height * scale))];
}

/** The Base64 part of a data URL. */
export const base64OfDataUrl = (url: string) => url.slice(url.indexOf(',') + 1);

/** The back end's side of a batch. */
export interface PageImageCalls {
  begin: (
    parent: string,
    stem: string,
    total: number,
    format: string,
  ) => Promise<{ batch: number; dir: string }>;
  page: (batch: number, page: number, data: string) => Promise<unknown>;
  finish: (batch: number) => Promise<number>;
}

export interface PageImagesRun {
  parent: string;
  stem: string;
  /** The document's page count (the batch numbers its files by it). */
  total: number;
  format: ImageFormatName;
  /** The pages to write, in any order (they are written in ascending order). */
  pages: number[];
  /** The Base64 picture of one page. */
  render: (page: number) => Promise<string>;
  onProgress: (done: number, of: number) => void;
  cancelled: () => boolean;
}

export interface PageImagesOutcome {
  count: number;
  dir: string;
  cancelled: boolean;
  error: string | null;
}

const messageOf = (err: unknown) =>
  err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);

/** Runs a batch: the first failure stops it (unless the user cancelled); the finish always runs. */
export async function exportPageImages(
  calls: PageImageCalls,
  run: PageImagesRun,
): Promise<PageImagesOutcome> {
  const { batch, dir } = await calls.begin(run.parent.trim(), run.stem, run.total, run.format);
  const pages = [...new Set(run.pages)].sort((a, b) => a - b);
  let error: string | null = null;
  let done = 0;
  run.onProgress(0, pages.length);
  try {
    for (const page of pages) {
      if (run.cancelled()) break;
      const data = await run.render(page);
      if (run.cancelled()) break;
      await calls.page(batch, page, data);
      done += 1;
      run.onProgress(done, pages.length);
    }
  } catch (err) {
    if (!run.cancelled()) error = messageOf(err);
  }
  const count = await calls.finish(batch).catch(() => done);
  return { count, dir, cancelled: run.cancelled(), error };
}

/** The line the dialog ends with. */
export function outcomeText(o: PageImagesOutcome): string {
  if (o.error !== null)
    return translateUi('轉換中斷，已完成 {0} 張圖片 · {1}', String(o.count), translateUi(o.error));
  if (o.cancelled)
    return translateUi('已取消，保留已完成的 {0} 張圖片 · {1}', String(o.count), o.dir);
  return translateUi('已存成 {0} 張圖片 · {1}', String(o.count), o.dir);
}

/** The file name without its folder and extension. */
export function stemOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/**
 * Where the viewer's "PDF 轉圖片" proposes to save: the PDF's folder, or the folder of the
 * archive that holds it; nothing for a file on a server (the pictures cannot go there).
 */
export function presetFolderOf(path: string): string {
  const kind = pathKind(path);
  if (kind === 'remote') return '';
  if (kind === 'archive') {
    const outer = path.split('>')[0];
    return pathKind(outer) === 'local' ? folderOf(outer) : '';
  }
  return kind === 'local' ? folderOf(path) : '';
}

/** The folder of a local path. */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash <= 0 ? '/' : path.slice(0, slash);
}
