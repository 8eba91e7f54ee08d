import { describe, expect, it } from 'vitest';

import {
  applyEvent,
  batchHeadline,
  currentProgress,
  emptyLive,
  overallPercent,
  previewName,
  showsPlanning,
  sizeText,
  summarize,
  takeState,
  type Batch,
  type BatchItem,
  type ItemStatus,
} from './convertModel';

const item = (id: number, status: ItemStatus, extra: Partial<BatchItem> = {}): BatchItem => ({
  id,
  src: `/m/f${id}.png`,
  kind: 'image',
  ext: 'jpg',
  out: `/m/.twconv-1-1-${id}.jpg`,
  status,
  progress: 0,
  inBytes: 1000,
  outBytes: 0,
  error: '',
  keep: true,
  finalPath: '',
  ...extra,
});

const batchOf = (items: BatchItem[], extra: Partial<Batch> = {}): Batch => ({
  session: 's1',
  settings: { goal: 'save', imageQuality: 85, audioFmt: 'm4a', audioKbps: 192, videoFactor: 0.6 },
  mode: 'review',
  items,
  running: false,
  readOnly: false,
  ...extra,
});

describe('the summary of a batch', () => {
  it('counts by status and adds the savings of replaced and reviewed results', () => {
    const s = summarize([
      item(1, 'pending'),
      item(2, 'running'),
      item(3, 'done', { outBytes: 400 }),
      item(4, 'done', { outBytes: 900, keep: false }),
      item(5, 'applied', { outBytes: 200 }),
      item(6, 'nogain', { outBytes: 1200 }),
      item(7, 'failed'),
      item(8, 'stalled'),
      item(9, 'discarded', { outBytes: 100 }),
    ]);
    expect(s).toMatchObject({
      items: 9,
      waiting: 2,
      finished: 5,
      problems: 2,
      savedBytes: 600 + 100 + 800,
      done: 2,
      kept: 1,
      keptSavedBytes: 600,
    });
    expect(s.current?.id).toBe(2);
  });

  it.each([
    ['no batch', null, false, true],
    ['all replaced', batchOf([item(1, 'applied')]), false, true],
    ['all replaced, after an action here', batchOf([item(1, 'applied')]), true, false],
    ['a result waits for review', batchOf([item(1, 'done')]), false, false],
    ['a file waits', batchOf([item(1, 'pending')]), false, false],
    ['running', batchOf([item(1, 'failed')], { running: true }), false, false],
    ['another window', batchOf([item(1, 'applied')], { readOnly: true }), false, false],
  ])('planning view: %s', (_, batch, acted, want) => {
    expect(showsPlanning(batch, acted)).toBe(want);
  });

  it.each([
    [
      'running',
      batchOf([item(1, 'applied'), item(2, 'running'), item(3, 'pending')], { running: true }),
      'Converting 2 / 3',
      33,
    ],
    [
      'running the last',
      batchOf([item(1, 'applied'), item(2, 'running')], { running: true }),
      'Converting 2 / 2',
      50,
    ],
    ['paused', batchOf([item(1, 'applied'), item(2, 'pending')]), 'Paused, 1 not done yet', 50],
    ['reviewed', batchOf([item(1, 'done')]), 'Done: check, then decide what to replace', 100],
    ['finished', batchOf([item(1, 'applied')]), 'Done', 100],
    ['empty', batchOf([]), 'Done', 0],
  ])('headline and percentage: %s', (_, batch, headline, percent) => {
    expect(batchHeadline(batch)).toBe(headline);
    expect(overallPercent(batch, 0)).toBe(percent);
  });

  it('takes the running file into the percentage', () => {
    const batch = batchOf([item(1, 'applied'), item(2, 'running'), item(3, 'pending')], {
      running: true,
    });
    // (3 − 2 + 0.5) / 3 = 50 %
    expect(overallPercent(batch, 50)).toBe(50);
  });
});

describe('the size column and the preview name', () => {
  it.each([
    ['smaller', item(1, 'done', { inBytes: 2048, outBytes: 512 }), '2.00 KB → 512 B −75%'],
    ['not smaller', item(1, 'nogain', { inBytes: 512, outBytes: 600 }), '512 B → 600 B +'],
    ['not converted yet', item(1, 'pending', { inBytes: 512, outBytes: 0 }), '512 B'],
    ['failed with a size', item(1, 'failed', { inBytes: 512, outBytes: 100 }), '512 B'],
  ])('%s', (_, it_, want) => {
    expect(sizeText(it_)).toBe(want);
  });

  it('names the converted file by its final path, else the source with the new extension', () => {
    expect(previewName(item(1, 'done'))).toBe('f1.jpg');
    expect(previewName(item(1, 'done', { src: '/m/noext' }))).toBe('noext.jpg');
    expect(previewName(item(1, 'applied', { finalPath: '/m/f1 (2).jpg' }))).toBe('f1 (2).jpg');
  });
});

describe('the events of the back end', () => {
  const start = takeState(
    emptyLive,
    batchOf([item(1, 'running'), item(2, 'pending')], { running: true }),
  );

  it('follows the running item and keeps only its progress', () => {
    expect(start.runningId).toBe(1);
    let s = applyEvent(start, { type: 'progress', id: 2, progress: 40 });
    expect(s.progress).toBeNull();
    s = applyEvent(s, { type: 'progress', id: 1, progress: 40 });
    expect(currentProgress(s)).toBe(40);
    s = applyEvent(s, { type: 'item', index: 0, item: item(1, 'done') });
    s = applyEvent(s, { type: 'item', index: 1, item: item(2, 'running', { progress: 5 }) });
    expect(s.runningId).toBe(2);
    expect(currentProgress(s)).toBe(5);
    expect(s.batch?.items.map((i) => i.status)).toEqual(['done', 'running']);
  });

  it('ignores an item event whose index holds another item', () => {
    const s = applyEvent(start, { type: 'item', index: 1, item: item(7, 'done') });
    expect(s).toBe(start);
  });

  it('replaces the batch on a queue event and counts it', () => {
    const s = applyEvent(start, { type: 'queue', queue: batchOf([item(5, 'pending')]) });
    expect(s.batch?.items[0].id).toBe(5);
    expect(s.runningId).toBeNull();
    expect(s.progress).toBeNull();
    expect(s.queueEvents).toBe(1);
    expect(applyEvent(s, { type: 'checkpointError', error: 'x' }).error).toBe('x');
  });
});
