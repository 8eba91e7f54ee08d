// What the checksum dialogs compute from the job's records: the formats, the proposed file
// names, the throughput and remaining time, the verify mosaic, the ring, the headings, the
// report text and the problem names. No React here.

import type { ItemStatus, VerifyItem } from '../../core/contract.gen';
import { formatNumber, formatSize } from '../../core/formats';
import { translateBackend, translateUi } from '../../core/lang';

export const FORMATS = [
  { id: 'sfv', label: 'SFV', note: 'CRC32' },
  { id: 'md5', label: 'MD5', note: null },
  { id: 'sha1', label: 'SHA-1', note: null },
  { id: 'sha256', label: 'SHA-256', note: null },
] as const;

export type AlgoId = (typeof FORMATS)[number]['id'];

/** The label of an algorithm id; an id not in the list is shown unchanged. */
export function algoLabel(id: string): string {
  return FORMATS.find((f) => f.id === id)?.label ?? id;
}

const CHECKSUM_NAME = /\.(sfv|md5|md5sum|sha1|sha1sum|sha256|sha256sum)$/i;

/** True for a name the verify action takes as a checksum file. */
export function isChecksumName(name: string): boolean {
  return CHECKSUM_NAME.test(name);
}

/**
 * The proposed name of a new checksum file: the single source's name, else the folder's; the
 * last part of that path, "checksums" when there is none, one trailing ':' removed, then the
 * algorithm's extension.
 */
export function defaultChecksumName(sources: string[], folder: string, algo: string): string {
  const base = sources.length === 1 ? sources[0] : folder;
  const trimmed = base.replace(/[\\/]+$/, '');
  let name = trimmed.slice(Math.max(trimmed.lastIndexOf('\\'), trimmed.lastIndexOf('/')) + 1);
  if (name === '') name = 'checksums';
  name = name.replace(/:$/, '');
  return `${name}.${algo}`;
}

/** The name after choosing another format: a format extension at its end is replaced. */
export function nameForFormat(name: string, algo: string): string {
  return `${name.replace(/\.(sfv|md5|sha1|sha256)$/i, '')}.${algo}`;
}

/** A name that cannot be a file name: empty, or with one of \ / : * ? " < > |. */
export function badFileName(name: string): boolean {
  const trimmed = name.trim();
  return trimmed === '' || /[\\/:*?"<>|]/.test(trimmed);
}

// ---------------------------------------------------------------------------------------------
// Progress

export interface JobProgressRecord {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  current: string;
}

export interface Throughput {
  at: number | null;
  bytes: number;
  rate: number;
}

export const startThroughput = (): Throughput => ({ at: null, bytes: 0, rate: 0 });

/** The tracker after a progress record at time `now` (milliseconds). */
export function trackThroughput(t: Throughput, bytesDone: number, now: number): Throughput {
  let rate = t.rate;
  if (t.at !== null && now > t.at) {
    const current = ((bytesDone - t.bytes) / (now - t.at)) * 1000;
    rate = rate === 0 ? current : rate * 0.8 + current * 0.2;
  }
  return { at: now, bytes: bytesDone, rate };
}

/** The remaining time as the running line shows it; empty when it cannot be told. */
export function remainingText(progress: JobProgressRecord, rate: number): string {
  if (!(rate > 0)) return '';
  const seconds = (progress.bytesTotal - progress.bytesDone) / rate;
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 2) return translateUi('快好了');
  if (seconds < 60) return translateUi('約 {0} 秒', Math.round(seconds));
  if (seconds < 3600) return translateUi('約 {0} 分鐘', Math.ceil(seconds / 60));
  const hours = Math.floor(seconds / 3600);
  return translateUi('約 {0} 小時 {1} 分', hours, Math.round((seconds - hours * 3600) / 60));
}

/** Bytes done of total, the rate and the remaining time, the parts that exist. */
export function runningLine(progress: JobProgressRecord | null, rate: number): string {
  const parts: string[] = [];
  if (progress)
    parts.push(`${formatSize(progress.bytesDone)} / ${formatSize(progress.bytesTotal)}`);
  if (rate > 0) parts.push(`${formatSize(Math.round(rate))}/s`);
  const left = progress ? remainingText(progress, rate) : '';
  if (left) parts.push(left);
  return parts.join(' · ');
}

export type RingState = 'run' | 'ok' | 'bad' | 'warn';

// ---------------------------------------------------------------------------------------------
// Verification

// The entries of a verification as the back end streams them (declared in its contract).
export type { ItemStatus, VerifyItem };

/** The end of a verification: its counts. The entries came before, streamed one by one. */
export interface VerifyReport {
  algo: string;
  ok: number;
  mismatch: number;
  missing: number;
  error: number;
  badLines: number;
  cancelled: boolean;
  bytes: number;
}

export interface Counts {
  ok: number;
  mismatch: number;
  missing: number;
  error: number;
}

const SEVERITY: Record<ItemStatus | 'pending', number> = {
  error: 4,
  mismatch: 3,
  missing: 2,
  pending: 1,
  ok: 0,
};

export const MOSAIC_CELLS = 1200;
export const PROBLEM_ROWS = 300;

export interface Mosaic {
  per: number;
  cells: (ItemStatus | 'pending')[];
}

/** One cell per run of `per` entries (at most 1200), each the most severe status of its run. */
export function mosaic(
  statuses: ReadonlyArray<ItemStatus | undefined>,
  filesTotal: number,
): Mosaic {
  const n = Math.max(filesTotal, statuses.length);
  const per = Math.max(1, Math.ceil(n / MOSAIC_CELLS));
  const cells: (ItemStatus | 'pending')[] = [];
  for (let start = 0; start < n; start += per) {
    let worst: ItemStatus | 'pending' = 'ok';
    for (let i = start; i < Math.min(n, start + per); i++) {
      const s = statuses[i] ?? 'pending';
      if (SEVERITY[s] > SEVERITY[worst]) worst = s;
    }
    cells.push(worst);
  }
  return { per, cells };
}

export const problemsOf = (c: Counts) => c.mismatch + c.missing + c.error;

export function verifyFraction(
  phase: 'running' | 'done' | 'failed',
  report: VerifyReport | null,
  progress: JobProgressRecord | null,
): number {
  if (phase === 'done' && report && !report.cancelled) return 1;
  if (progress && progress.bytesTotal > 0) return progress.bytesDone / progress.bytesTotal;
  if (progress && progress.filesTotal > 0) return progress.filesDone / progress.filesTotal;
  return 0;
}

export function verifyRing(phase: 'running' | 'done' | 'failed', report: VerifyReport | null) {
  if (phase === 'running') return 'run';
  if (phase === 'failed' || !report) return 'bad';
  const problems = problemsOf(report);
  if (problems === 0) return report.cancelled ? 'warn' : 'ok';
  return 'bad';
}

export function verifyHeading(
  phase: 'running' | 'done' | 'failed',
  report: VerifyReport | null,
  counts: Counts,
): string {
  if (phase === 'failed') return translateUi('無法驗證');
  if (phase === 'running' || !report) return translateUi('正在驗證…');
  if (report.cancelled) return translateUi('已取消');
  const problems = problemsOf(report ?? counts);
  if (problems === 0) return translateUi('全部相符');
  return translateUi('發現 {0} 個問題', formatNumber(problems));
}

/** The line under the heading of a finished verification. */
export function verifyDoneLine(report: VerifyReport): string {
  const files = report.ok + report.mismatch + report.missing + report.error;
  const bad = report.badLines !== 0 ? translateUi(' · 有 {0} 行看不懂已略過', report.badLines) : '';
  return translateUi('{0} 個檔案 · {1}{2}', formatNumber(files), formatSize(report.bytes), bad);
}

/** The label of a status, as the pills, the filters and the problem rows show it. */
export function statusLabel(status: ItemStatus): string {
  switch (status) {
    case 'ok':
      return translateUi('相符');
    case 'mismatch':
      return translateUi('不符');
    case 'missing':
      return translateUi('缺檔');
    default:
      return translateUi('無法檢查');
  }
}

/**
 * What the verify dialog keeps of the entries a verification streams: each entry's status by
 * index, the live counts, the problem entries and the names of the first entries (the mosaic's
 * cells name their entry only while each cell is one entry). An entry met again is ignored.
 */
export class VerifyTally {
  readonly statuses: (ItemStatus | undefined)[] = [];
  readonly names: string[] = [];
  readonly counts: Counts = { ok: 0, mismatch: 0, missing: 0, error: 0 };
  private readonly found: VerifyItem[] = [];

  /** Takes one streamed entry; false when its index was settled already. */
  add(item: VerifyItem): boolean {
    if (!Number.isInteger(item.index) || item.index < 0 || !Object.hasOwn(this.counts, item.status))
      return false;
    if (this.statuses[item.index] !== undefined) return false;
    this.statuses[item.index] = item.status;
    this.counts[item.status] += 1;
    if (item.index < MOSAIC_CELLS) this.names[item.index] = item.name;
    if (item.status !== 'ok') this.found.push(item);
    return true;
  }

  /** The problem entries in the order of the checksum file. */
  problems(): VerifyItem[] {
    return [...this.found].sort((a, b) => a.index - b.index);
  }
}

/** The report for the clipboard: the counts, then every problem entry. */
export function reportText(
  fileName: string,
  report: VerifyReport,
  problems: readonly VerifyItem[],
): string {
  const lines = [
    `${fileName} (${algoLabel(report.algo)})`,
    translateUi(
      '相符 {0} · 不符 {1} · 缺檔 {2} · 無法檢查 {3}',
      report.ok,
      report.mismatch,
      report.missing,
      report.error,
    ),
  ];
  if (report.cancelled) lines.push(translateUi('(已取消,只檢查了一部分)'));
  for (const item of problems) {
    if (item.status === 'ok') continue;
    const why =
      item.status === 'mismatch'
        ? translateUi('不符:預期 {0},實際 {1}', item.expected, item.actual ?? '')
        : item.status === 'missing'
          ? translateUi('缺檔')
          : translateUi('無法檢查:{0}', translateBackend(item.message));
    lines.push(`${item.name}\t${why}`);
  }
  return lines.join('\n');
}

/** The first name part of every problem item, each once, in the order first met. */
export function problemNames(problems: readonly VerifyItem[]): string[] {
  const names: string[] = [];
  for (const item of problems) {
    if (item.status === 'ok') continue;
    const slash = item.name.indexOf('/');
    const name = slash < 0 ? item.name : item.name.slice(0, slash);
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

/** Folder texts compared as the selection button compares them. */
export function sameFolder(a: string, b: string): boolean {
  const norm = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p).toLowerCase();
  return norm(a) === norm(b);
}

// ---------------------------------------------------------------------------------------------
// Creation

export interface CreateResult {
  dest: string;
  files: number;
  bytes: number;
  unreadable: string[];
  cancelled: boolean;
}

export function createRing(phase: 'form' | 'running' | 'done' | 'failed', r: CreateResult | null) {
  if (phase === 'running' || phase === 'form') return 'run';
  if (phase === 'done' && r && r.cancelled) return 'warn';
  if (phase === 'done' && r && r.unreadable.length === 0) return 'ok';
  return 'bad';
}

export function createHeading(
  phase: 'form' | 'running' | 'done' | 'failed',
  r: CreateResult | null,
) {
  if (phase === 'running') return translateUi('正在計算校驗碼…');
  if (phase === 'failed') return translateUi('無法建立');
  if (r?.cancelled) return translateUi('已取消(沒有建立任何檔案)');
  return translateUi('已建立校驗檔');
}
