// What the folder compare dialog shows of a compare job's answer: the summary line, the verdict
// classes, the side cells, and where an item lies in each panel.

import { formatSize, formatTime } from '../../core/formats';
import { translateBackend, translateUi } from '../../core/lang';

export type Verdict =
  'same' | 'different' | 'leftNewer' | 'rightNewer' | 'onlyLeft' | 'onlyRight' | 'incomplete';

export interface CompareSide {
  kind: 'file' | 'dir' | 'link' | 'other';
  size: number;
  modified: number | null;
}

export interface CompareItem {
  rel: string;
  verdict: Verdict;
  verified: boolean;
  left: CompareSide | null;
  right: CompareSide | null;
  reason: string | null;
}

export interface CompareCounts {
  same: number;
  sameVerified: number;
  different: number;
  leftNewer: number;
  rightNewer: number;
  onlyLeft: number;
  onlyRight: number;
  incomplete: number;
}

export interface CompareData {
  left: string;
  right: string;
  byContent: boolean;
  complete: boolean;
  cancelled: boolean;
  issues: string[];
  identical: boolean;
  counts: CompareCounts;
  items: CompareItem[];
}

/** The classes a toggle can hide, in the order of their buttons. */
export const HIDEABLE: readonly Exclude<Verdict, 'same'>[] = [
  'different',
  'leftNewer',
  'rightNewer',
  'onlyLeft',
  'onlyRight',
  'incomplete',
];

const VERDICT_LABELS: Record<Verdict, string> = {
  same: '相同',
  different: '不同',
  leftNewer: '左邊較新',
  rightNewer: '右邊較新',
  onlyLeft: '只在左邊',
  onlyRight: '只在右邊',
  incomplete: '無法判斷',
};

export function verdictLabel(verdict: Verdict): string {
  return translateUi(VERDICT_LABELS[verdict] ?? VERDICT_LABELS.incomplete);
}

/** Why a row is not the same, in the interface language; the back end sends it in Chinese. */
export function reasonText(item: CompareItem): string | null {
  return item.reason === null || item.reason === '' ? null : translateBackend(item.reason);
}

/** A problem of the scans ("左邊 …" / "右邊 …"), in the interface language. */
export function issueText(issue: string): string {
  return translateBackend(issue);
}

/** The most rows the table shows. */
export const SHOWN_LIMIT = 3000;
/** The most issues the fold lists. */
export const ISSUES_LIMIT = 200;

/** The exclude masks of the field: split at ",", ";" and line breaks, trimmed, blanks dropped. */
export function splitMasks(text: string): string[] {
  return text
    .split(/[,;\r\n]/)
    .map((m) => m.trim())
    .filter((m) => m !== '');
}

/** Rows that differ in any way (every class but same and incomplete). */
export function differing(c: CompareCounts): number {
  return c.different + c.leftNewer + c.rightNewer + c.onlyLeft + c.onlyRight;
}

export function summaryText(data: CompareData): string {
  const c = data.counts;
  const n = differing(c);
  if (data.cancelled || !data.complete)
    return translateUi(
      '已取消,結果不完整:只列出已比對的項目({0} 個有差異、{1} 個無法判斷),沒列出的項目沒有被比較。',
      n,
      c.incomplete,
    );
  if (data.identical)
    return translateUi('兩個資料夾完全相同:{0} 個項目都已逐位元組比對。', c.sameVerified);
  const issues = data.issues.length;
  if (n === 0 && c.incomplete === 0 && issues === 0)
    return translateUi(
      '名稱、大小與修改時間都相符({0} 個項目)。這只是快速比對,沒有逐位元組比對內容;要確定內容相同請勾選「比對內容」。',
      c.same,
    );
  let text = translateUi('{0} 個有差異', n);
  const doubtful = c.incomplete > 0 || issues > 0;
  if (doubtful) {
    const problems = issues > 0 ? translateUi('、{0} 個讀取問題', issues) : '';
    text += `,${translateUi('{0} 個無法判斷{1}', c.incomplete, problems)}`;
  }
  text += '。';
  if (doubtful) text += translateUi('「無法判斷」的項目不代表相同,請逐一查看原因。');
  return text;
}

/** The note beside the count of same rows. */
export function sameNote(c: CompareCounts): string {
  if (c.sameVerified === c.same) return translateUi('(已比對內容)');
  if (c.sameVerified !== 0) return translateUi('(其中 {0} 個已比對內容)', c.sameVerified);
  return translateUi('(僅名稱/大小/時間)');
}

export function sideCell(side: CompareSide | null): string {
  if (side === null) return '—';
  if (side.kind === 'dir') return translateUi('資料夾');
  if (side.kind !== 'file') return translateUi('連結 / 特殊');
  return `${formatSize(side.size)} · ${formatTime(side.modified)}`;
}

/** The folder part of a relative path (the text before its last "/") and its name. */
export function splitRel(rel: string): { parent: string; name: string } {
  const slash = rel.lastIndexOf('/');
  return slash < 0
    ? { parent: '', name: rel }
    : { parent: rel.slice(0, slash), name: rel.slice(slash + 1) };
}

/** The names to select on each side: top-level items that differ and exist on that side. */
export function differenceSelection(items: readonly CompareItem[]): {
  left: string[];
  right: string[];
  nested: number;
} {
  const left: string[] = [];
  const right: string[] = [];
  let nested = 0;
  for (const item of items) {
    if (item.verdict === 'same') continue;
    if (item.rel.includes('/')) {
      nested++;
      continue;
    }
    if (item.left) left.push(item.rel);
    if (item.right) right.push(item.rel);
  }
  return { left, right, nested };
}

/** The answer of a compare job as the dialog can trust it; null when it is not one. */
export function readCompareData(data: unknown): CompareData | null {
  const d = data as Partial<CompareData> | null;
  if (!d || typeof d !== 'object' || !d.counts || !Array.isArray(d.items)) return null;
  return {
    left: String(d.left ?? ''),
    right: String(d.right ?? ''),
    byContent: d.byContent === true,
    complete: d.complete === true,
    cancelled: d.cancelled === true,
    issues: Array.isArray(d.issues) ? d.issues.map(String) : [],
    identical: d.identical === true,
    counts: d.counts,
    items: d.items,
  };
}
