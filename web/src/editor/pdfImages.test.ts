import { describe, expect, it } from 'vitest';

import {
  canvasSize,
  exportPageImages,
  pageImageScale,
  presetFolderOf,
  type PageImageCalls,
} from './pdfImages';

describe('the render scale of a page picture', () => {
  it.each([
    ['A4 at 150 dpi', 595, 842, 150, 150 / 72],
    ['a long strip is held to 10,000 pixels', 100, 20000, 300, 0.5],
    ['a huge page is held to about 64 million pixels', 14400, 14400, 72, Math.sqrt(64e6) / 14400],
    ['never below 0.05', 1e6, 1e6, 72, 0.05],
  ])('%s', (_, w, h, dpi, want) => expect(pageImageScale(w, h, dpi)).toBeCloseTo(want, 6));

  it('rounds the canvas up, at least one pixel', () => {
    expect(canvasSize(595, 842, 150 / 72)).toEqual([1240, 1755]);
    expect(canvasSize(0, 0, 1)).toEqual([1, 1]);
  });
});

/** A back end that records the calls and fails the page `failAt`. */
function recorder(failAt?: number) {
  const calls: string[] = [];
  const back: PageImageCalls = {
    begin: async (parent, stem, total, format) => {
      calls.push(`begin ${parent}|${stem}|${total}|${format}`);
      return { batch: 7, dir: `${parent}/${stem} pages` };
    },
    page: async (batch, page) => {
      if (page === failAt) throw new Error('頁面圖片太大');
      calls.push(`page ${batch} ${page}`);
    },
    finish: async (batch) => {
      calls.push(`finish ${batch}`);
      return calls.filter((c) => c.startsWith('page')).length;
    },
  };
  return { calls, back };
}

const run = (over: Partial<Parameters<typeof exportPageImages>[1]> = {}) => ({
  parent: ' /docs ',
  stem: 'Report',
  total: 12,
  format: 'png' as const,
  pages: [5, 2, 9, 2],
  render: async (p: number) => `data-${p}`,
  onProgress: () => {},
  cancelled: () => false,
  ...over,
});

describe('a page-images run', () => {
  it('sends the pages in ascending order once each and finishes the batch', async () => {
    const { calls, back } = recorder();
    const done = await exportPageImages(back, run());
    expect(calls).toEqual([
      'begin /docs|Report|12|png',
      'page 7 2',
      'page 7 5',
      'page 7 9',
      'finish 7',
    ]);
    expect(done).toEqual({ count: 3, dir: '/docs/Report pages', cancelled: false, error: null });
  });

  it('stops at the first failure and still finishes, keeping its text', async () => {
    const { calls, back } = recorder(5);
    const done = await exportPageImages(back, run());
    expect(calls).toEqual(['begin /docs|Report|12|png', 'page 7 2', 'finish 7']);
    expect(done.error).toBe('頁面圖片太大');
    expect(done.count).toBe(1);
  });

  it('stops when cancelled and reports no failure', async () => {
    const { calls, back } = recorder();
    let stop = false;
    const done = await exportPageImages(
      back,
      run({
        render: async (p) => {
          if (p === 5) stop = true;
          return `data-${p}`;
        },
        cancelled: () => stop,
      }),
    );
    expect(calls).toEqual(['begin /docs|Report|12|png', 'page 7 2', 'finish 7']);
    expect(done).toMatchObject({ count: 1, cancelled: true, error: null });
  });
});

describe("the viewer's proposed folder for the pictures", () => {
  it.each([
    ['a local file: its folder', '/docs/report.pdf', '/docs'],
    ['a file at the root', '/report.pdf', '/'],
    ["inside a local archive: the archive's folder", '/docs/box.zip>inner/report.pdf', '/docs'],
    ['a file on a server: none', 'sftp://ann@example.org/home/report.pdf', ''],
    ['inside an archive on a server: none', 'sftp://ann@example.org/box.zip>report.pdf', ''],
  ])('%s', (_, path, want) => expect(presetFolderOf(path)).toBe(want));
});
