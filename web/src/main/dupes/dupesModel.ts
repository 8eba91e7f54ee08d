// What the duplicates dialog computes: which checks it accepts (every group keeps at least one
// file), the "keep the oldest" choice, the summary and the re-check request. No React here.

import type { AiDedupeGroup, AiDedupePick } from '../../core/contract.gen';
import { formatNumber, formatSize } from '../../core/formats';
import { translateUi } from '../../core/lang';

export interface DupFile {
  path: string;
  size: number;
  modified: number | null;
}

export interface DupGroup {
  size: number;
  files: DupFile[];
}

export interface DupResult {
  groups: DupGroup[];
  wasted: number;
}

export const SHOWN_GROUPS = 500;

/** The minimum size the job gets: the field read as KB, rounded, at least 0, in bytes. */
export function minSizeBytes(field: string): number {
  const kb = Math.round(Number(field));
  return Number.isFinite(kb) ? Math.max(0, kb) * 1024 : 0;
}

/**
 * The checks after the user toggles `path` of `group`: a check that would leave no unchecked
 * file in its group is ignored.
 */
export function toggleCheck(
  checked: ReadonlySet<string>,
  group: DupGroup,
  path: string,
): Set<string> {
  const next = new Set(checked);
  if (next.has(path)) {
    next.delete(path);
    return next;
  }
  const unchecked = group.files.filter((f) => !next.has(f.path));
  if (unchecked.length <= 1) return next;
  next.add(path);
  return next;
}

/** In every group, every file but the oldest (no time counts as latest; a tie keeps the first). */
export function keepOldest(groups: DupGroup[]): Set<string> {
  const checked = new Set<string>();
  for (const g of groups) {
    let oldest = 0;
    g.files.forEach((f, i) => {
      const t = f.modified ?? Infinity;
      const best = g.files[oldest].modified ?? Infinity;
      if (t < best) oldest = i;
    });
    g.files.forEach((f, i) => {
      if (i !== oldest) checked.add(f.path);
    });
  }
  return checked;
}

/** The total size of the checked files. */
export function checkedBytes(groups: DupGroup[], checked: ReadonlySet<string>): number {
  let total = 0;
  for (const g of groups) for (const f of g.files) if (checked.has(f.path)) total += f.size;
  return total;
}

export function summaryText(result: DupResult, checked: ReadonlySet<string>): string {
  if (result.groups.length === 0) return translateUi('沒有找到重複檔案');
  const free =
    checked.size > 0
      ? translateUi(';勾選的可釋放 {0}', formatSize(checkedBytes(result.groups, checked)))
      : '';
  return translateUi(
    '{0} 組重複,多佔用約 {1}{2}',
    formatNumber(result.groups.length),
    formatSize(result.wasted),
    free,
  );
}

/** The re-check request: for every group with checked files, what stays and what goes. */
export function recheckGroups(
  groups: DupGroup[],
  checked: ReadonlySet<string>,
): { keep: string[]; delete: string[] }[] {
  return groups
    .filter((g) => g.files.some((f) => checked.has(f.path)))
    .map((g) => ({
      keep: g.files.filter((f) => !checked.has(f.path)).map((f) => f.path),
      delete: g.files.filter((f) => checked.has(f.path)).map((f) => f.path),
    }));
}

/** The path a refusal text names: the text before its last ':' reason. */
export function refusedPath(text: string, candidates: ReadonlySet<string>): string | null {
  for (const path of candidates) if (text.startsWith(`${path}:`)) return path;
  return null;
}

/**
 * The result once the files in `gone` were deleted: they leave their groups, a group left with
 * one file is no group of duplicates any more, and the wasted space is counted again (each
 * group's copies beyond the first).
 */
export function withoutFiles(result: DupResult, gone: ReadonlySet<string>): DupResult {
  const groups = result.groups
    .map((g) => ({ ...g, files: g.files.filter((f) => !gone.has(f.path)) }))
    .filter((g) => g.files.length >= 2);
  const wasted = groups.reduce((sum, g) => sum + (g.files.length - 1) * g.size, 0);
  return { groups, wasted };
}

/** The groups as the AI sees them: paths and times, never content. */
export function dedupeGroups(groups: DupGroup[]): AiDedupeGroup[] {
  return groups.map((g) => ({
    size: g.size,
    files: g.files.map((f) => ({
      path: f.path,
      modified: f.modified !== null && f.modified >= 0 ? f.modified : null,
    })),
  }));
}

/**
 * The checks of the AI's picks: in each picked group every file but the one to keep. A pick
 * that names no file of its group would check the whole group and is left out (counted).
 */
export function checksFromPicks(
  groups: DupGroup[],
  picks: readonly AiDedupePick[],
): { checked: Set<string>; refused: number } {
  const checked = new Set<string>();
  let refused = 0;
  for (const pick of picks) {
    const group = groups[pick.group];
    if (!group || pick.keep >= group.files.length) {
      refused += 1;
      continue;
    }
    group.files.forEach((f, i) => {
      if (i !== pick.keep) checked.add(f.path);
    });
  }
  return { checked, refused };
}
