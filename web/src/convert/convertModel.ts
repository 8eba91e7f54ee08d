// The batch-conversion dialog's reading of a batch: the figures of its summary, the view it
// calls for, its headline and overall percentage, the size column of a row, and how the
// back end's "convert-update" events change the batch the dialog shows.

import type { ConvertSnapshot, ConvertState } from '../core/contract.gen';
import { formatSize } from '../core/formats';
import { translateUi } from '../core/lang';

export type Batch = NonNullable<ConvertState>;
export type BatchItem = ConvertSnapshot['items'][number];
export type ItemStatus = BatchItem['status'];

export interface ConvertSettingsForm {
  goal: 'save' | 'compat';
  imageQuality: number;
  audioFmt: 'm4a' | 'mp3';
  audioKbps: number;
  videoFactor: number;
}

export const DEFAULT_SETTINGS: ConvertSettingsForm = {
  goal: 'save',
  imageQuality: 85,
  audioFmt: 'm4a',
  audioKbps: 192,
  videoFactor: 0.6,
};

export const BIT_RATES = [128, 160, 192, 256, 320] as const;
export const VIDEO_QUALITIES = [
  { label: '高(接近原片,省得少)', factor: 0.9 },
  { label: '平衡(建議)', factor: 0.6 },
  { label: '小檔(省最多)', factor: 0.4 },
] as const;

export const STATUS_LABELS: Readonly<Record<ItemStatus, string>> = {
  pending: '等待中',
  running: '轉檔中',
  done: '已轉好',
  applied: '已替換',
  failed: '失敗',
  skipped: '已跳過',
  stalled: '卡住,已中止',
  nogain: '沒有變小,保留原檔',
  discarded: '保留原檔',
};

export interface Summary {
  items: number;
  waiting: number;
  current: BatchItem | null;
  finished: number;
  problems: number;
  savedBytes: number;
  done: number;
  kept: number;
  keptSavedBytes: number;
}

const gain = (item: BatchItem) => Math.max(0, item.inBytes - item.outBytes);

export function summarize(items: readonly BatchItem[]): Summary {
  const s: Summary = {
    items: items.length,
    waiting: 0,
    current: null,
    finished: 0,
    problems: 0,
    savedBytes: 0,
    done: 0,
    kept: 0,
    keptSavedBytes: 0,
  };
  for (const item of items) {
    const st = item.status;
    if (st === 'pending' || st === 'running') s.waiting++;
    if (st === 'running' && s.current === null) s.current = item;
    if (st === 'applied' || st === 'done' || st === 'nogain' || st === 'discarded') s.finished++;
    if (st === 'failed' || st === 'skipped' || st === 'stalled') s.problems++;
    if (st === 'applied' || st === 'done') s.savedBytes += gain(item);
    if (st === 'done') {
      s.done++;
      if (item.keep) {
        s.kept++;
        s.keptSavedBytes += gain(item);
      }
    }
  }
  return s;
}

/**
 * The planning view is shown when there is no batch, or when a batch that is not another
 * window's has nothing running, waiting or waiting for review and the user has not acted here.
 */
export function showsPlanning(batch: Batch | null, acted: boolean): boolean {
  if (batch === null) return true;
  const s = summarize(batch.items);
  return !batch.running && s.waiting === 0 && s.done === 0 && !acted && !batch.readOnly;
}

/** The batch view's subtitle. */
export function batchHeadline(batch: Batch): string {
  const s = summarize(batch.items);
  if (batch.running)
    return translateUi('轉檔中 {0} / {1}', Math.min(s.items - s.waiting + 1, s.items), s.items);
  if (s.waiting > 0) return translateUi('已暫停,還有 {0} 個沒轉', s.waiting);
  if (s.done > 0) return translateUi('轉完了,請檢查後決定要不要替換');
  return translateUi('完成');
}

/** The overall percentage; `progress` is the current item's (from its last event, else its own). */
export function overallPercent(batch: Batch, progress: number): number {
  const s = summarize(batch.items);
  if (s.items === 0) return 0;
  return Math.floor(((s.items - s.waiting + progress / 100) / s.items) * 100);
}

/** The size column: input → output with the change, for results that have an output. */
export function sizeText(item: BatchItem): string {
  const hasOutput =
    (item.status === 'done' || item.status === 'applied' || item.status === 'nogain') &&
    item.outBytes > 0;
  if (!hasOutput) return formatSize(item.inBytes);
  const change =
    item.outBytes < item.inBytes
      ? `−${Math.round((1 - item.outBytes / item.inBytes) * 100)}%`
      : '+';
  return `${formatSize(item.inBytes)} → ${formatSize(item.outBytes)} ${change}`;
}

/** The name the converted file is shown under in the preview. */
export function previewName(item: BatchItem): string {
  const path = item.finalPath || item.src;
  const name = path.slice(path.lastIndexOf('/') + 1);
  if (item.finalPath) return name;
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.${item.ext}`;
}

export type ConvertEvent =
  | { type: 'queue'; queue: ConvertSnapshot }
  | { type: 'item'; index: number; item: BatchItem }
  | { type: 'progress'; id: number; progress: number }
  | { type: 'checkpointError'; error: string };

export interface LiveState {
  batch: Batch | null;
  /** The id of the item being converted. */
  runningId: number | null;
  /** The last progress event of the running item. */
  progress: { id: number; progress: number } | null;
  error: string;
  queueEvents: number;
}

export const emptyLive: LiveState = {
  batch: null,
  runningId: null,
  progress: null,
  error: '',
  queueEvents: 0,
};

function runningIdOf(items: readonly BatchItem[]): number | null {
  return items.find((i) => i.status === 'running')?.id ?? null;
}

/** The batch as `convert_state` answered it. */
export function takeState(state: LiveState, batch: Batch | null): LiveState {
  return { ...state, batch, runningId: batch ? runningIdOf(batch.items) : null };
}

/** One "convert-update" event applied. Events of an unknown shape change nothing. */
export function applyEvent(state: LiveState, event: ConvertEvent): LiveState {
  switch (event.type) {
    case 'queue': {
      const readOnly = state.batch?.readOnly ?? false;
      return {
        ...state,
        batch: { ...event.queue, readOnly },
        runningId: runningIdOf(event.queue.items),
        progress: null,
        queueEvents: state.queueEvents + 1,
      };
    }
    case 'item': {
      const batch = state.batch;
      if (!batch || batch.items[event.index]?.id !== event.item.id) return state;
      const items = batch.items.slice();
      items[event.index] = event.item;
      const runningId =
        event.item.status === 'running'
          ? event.item.id
          : state.runningId === event.item.id
            ? null
            : state.runningId;
      return { ...state, batch: { ...batch, items }, runningId };
    }
    case 'progress':
      if (event.id !== state.runningId) return state;
      return { ...state, progress: { id: event.id, progress: event.progress } };
    case 'checkpointError':
      return { ...state, error: event.error };
    default:
      return state;
  }
}

/** The current item's progress: from its last event, else its own. */
export function currentProgress(state: LiveState): number {
  const current = state.batch ? summarize(state.batch.items).current : null;
  if (!current) return 0;
  return state.progress?.id === current.id ? state.progress.progress : current.progress;
}

/** The planning view's chips: counts by kind (non-zero only) and the total size. */
export function planChips(items: readonly { kind: string; inBytes: number }[]): string[] {
  const count = (kind: string) => items.filter((i) => i.kind === kind).length;
  const chips: string[] = [];
  for (const [kind, label] of [
    ['image', '圖片 {0}'],
    ['audio', '音樂 {0}'],
    ['video', '影片 {0}'],
  ] as const) {
    const n = count(kind);
    if (n > 0) chips.push(translateUi(label, n));
  }
  if (items.length > 0)
    chips.push(translateUi('共 {0}', formatSize(items.reduce((a, i) => a + i.inBytes, 0))));
  return chips;
}
