// Alt+Shift+F9: the archives under the cursor or in the selection are tested one after another,
// each as one job that reads every member to its end. This holds what the test dialog shows:
// the verdict of each archive, its problem lines and the text "複製結果" copies.

import { formatSize } from '../../core/formats';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { archiveFileOf, isSearchPath, joinPath } from '../../core/paths';
import { cursorEntry, tabOf, visible } from '../runKit';

/** At most this many bad entries are listed under a verdict. */
export const BAD_ROWS = 500;

/** The job's data: the archive test's report. */
export interface ArchiveTestReport {
  archive: string;
  ok: number;
  files: number;
  bytes: number;
  bad: { name: string; error: string }[];
  fatal: string | null;
  cancelled: boolean;
}

/** Where one archive stands: before its turn, running, its report, or the error instead. */
export type ArchiveTestState =
  | { state: 'waiting' }
  | { state: 'running' }
  | { state: 'report'; report: ArchiveTestReport }
  | { state: 'error'; error: string };

function numberOf(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0;
}

/** The report in a job's data, or null when the data is not one. */
export function reportOf(data: unknown): ArchiveTestReport | null {
  if (data === null || typeof data !== 'object') return null;
  const d = data as Record<string, unknown>;
  if (typeof d.archive !== 'string' || !Array.isArray(d.bad)) return null;
  return {
    archive: d.archive,
    ok: numberOf(d.ok),
    files: numberOf(d.files),
    bytes: numberOf(d.bytes),
    bad: d.bad.map((b) => {
      const e = (b ?? {}) as Record<string, unknown>;
      return { name: String(e.name ?? ''), error: String(e.error ?? '') };
    }),
    fatal: typeof d.fatal === 'string' ? d.fatal : null,
    cancelled: d.cancelled === true,
  };
}

/** Whether the archive's test found anything wrong (an error instead of a report included). */
export function hasProblem(s: ArchiveTestState): boolean {
  if (s.state === 'error') return true;
  if (s.state !== 'report') return false;
  return s.report.bad.length > 0 || s.report.fatal !== null;
}

/** The one-line verdict of an archive. */
export function verdict(s: ArchiveTestState): string {
  if (s.state === 'waiting') return translateUi('等待中…');
  if (s.state === 'running') return translateUi('準備中…');
  if (s.state === 'error') return translateBackend(s.error);
  const r = s.report;
  if (r.cancelled)
    return translateUi('已取消({0} / {1} 個檔案已檢查)', r.ok + r.bad.length, r.files);
  if (r.bad.length > 0 || r.fatal !== null)
    return translateUi('有問題:{0} 個檔案正常,{1} 個有錯誤', r.ok, r.bad.length);
  return translateUi('全部正常:{0} 個檔案({1})', r.files, formatSize(r.bytes));
}

/** The bad entries shown under a verdict ("name: error"), and the "more" line when cut. */
export function badLines(report: ArchiveTestReport): { lines: string[]; more: string | null } {
  const lines = report.bad.slice(0, BAD_ROWS).map((b) => `${b.name}: ${translateBackend(b.error)}`);
  const left = report.bad.length - BAD_ROWS;
  return { lines, more: left > 0 ? translateUi('…還有 {0} 個', left) : null };
}

/** What "複製結果" puts on the clipboard: per archive its verdict, bad entries and fatal text. */
export function resultText(paths: readonly string[], states: readonly ArchiveTestState[]): string {
  const out: string[] = [];
  paths.forEach((path, i) => {
    const s = states[i] ?? { state: 'waiting' };
    out.push(`${path}: ${verdict(s)}`);
    if (s.state !== 'report') return;
    for (const b of s.report.bad) out.push(`  ✗ ${b.name}: ${translateBackend(b.error)}`);
    if (s.report.fatal !== null) out.push(`  ! ${translateBackend(s.report.fatal)}`);
  });
  return out.join('\n');
}

/** The archives the action tests: the selected files, else the cursor file; in an archive's
 *  own listing, that archive. */
export function archiveTestTargets(side: Side): string[] {
  const tab = tabOf(side);
  const inside = archiveFileOf(tab.path);
  if (inside !== null) return [inside];
  const full = (name: string) => (isSearchPath(tab.path) ? name : joinPath(tab.path, name));
  const selected = visible(side).filter(
    (e) => e.name !== '..' && !e.isDir && tab.selected.has(e.name),
  );
  if (selected.length > 0) return selected.map((e) => full(e.name));
  const entry = cursorEntry(side);
  if (entry === null || entry.name === '..' || entry.isDir) return [];
  return [full(entry.name)];
}

export function testArchives(side: Side): void {
  const paths = archiveTestTargets(side);
  if (paths.length === 0) {
    panelStore.toast(translateUi('請把游標移到壓縮檔上'));
    return;
  }
  panelStore.setDialog({ type: 'archive-test', paths });
}
