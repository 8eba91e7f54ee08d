// The main window frame's rules that need no page: texts built from a tab, the drive a location
// lives on, what a typed location means, where a dragged tab lands, the list font, and the lines
// of the exit question.

import { formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { archiveFileOf, isPosixPath, isRemote } from '../core/paths';
import { resolveTarget, type RemoteProfile } from '../core/connectionForm';
import type { Drive, Entry, PendingEdit, Tab } from '../core/panelStore';

/** The accessible label of a pane region. */
export function paneLabel(side: number, active: boolean, tab: Tab, resultList: boolean): string {
  return translateUi(
    '{0} · {1} · 位置 {2} · 游標 {3} · 已選取 {4} 個項目',
    side === 0 ? translateUi('左窗格') : translateUi('右窗格'),
    active ? translateUi('作用中窗格') : translateUi('非作用中窗格'),
    resultList ? translateUi('搜尋結果') : tab.path,
    tab.cursor ?? translateUi('無游標項目'),
    tab.selected.size,
  );
}

/**
 * The footer's status: counts and the byte total of the selection, or of the whole listing.
 * Folders count with their measured size (`folderBytes`); a total that misses any folder's size
 * is a lower bound.
 */
export function paneStatusText(
  tab: Tab,
  visible: readonly Entry[],
  folderBytes: (entry: Entry) => number | null = () => null,
): string {
  const rows = visible.filter((e) => e.name !== '..');
  const picked = tab.selected.size > 0 ? rows.filter((e) => tab.selected.has(e.name)) : rows;
  let bytes = 0;
  let atLeast = '';
  for (const e of picked) {
    const size = e.isDir ? folderBytes(e) : e.size;
    if (size === null) atLeast = '≥ ';
    else bytes += size;
  }
  if (tab.selected.size > 0)
    return translateUi(
      '已選 {0} / {1} 項 · {2}{3}',
      picked.length,
      rows.length,
      atLeast,
      formatSize(bytes),
    );
  const folders = rows.filter((e) => e.isDir).length;
  return translateUi(
    '{0} 個資料夾 · {1} 個檔案 · {2}{3}',
    folders,
    rows.length - folders,
    atLeast,
    formatSize(bytes),
  );
}

/**
 * The failure a pane shows, in the page's language: over the empty listing, or as a line above
 * the listing of a remote folder that is still shown. The tab keeps the back end's text as it
 * came; it is translated here, where it is shown.
 */
export function paneError(tab: Tab): { text: string; over: boolean } | null {
  if (tab.error === null) return null;
  const over = tab.entries.length === 0;
  if (over ? tab.loading : !isRemote(tab.path)) return null;
  return { text: translateBackend(tab.error), over };
}

/**
 * The drive a local location lives on. A POSIX location belongs to the longest mount point that
 * holds it; a Windows location to the first drive whose root starts it, ignoring case.
 */
export function driveFor(drives: readonly Drive[], location: string): Drive | null {
  if (isRemote(location)) return null;
  const path = archiveFileOf(location) ?? location;
  if (isPosixPath(path)) {
    let best: Drive | null = null;
    for (const d of drives) {
      if (typeof d.path !== 'string' || !isPosixPath(d.path)) continue;
      const root = d.path.length > 1 ? d.path.replace(/\/+$/, '') : d.path;
      const inside = root === '/' || path === root || path.startsWith(root + '/');
      if (inside && (!best || root.length > best.path.replace(/\/+$/, '').length)) best = d;
    }
    return best;
  }
  const lower = path.toLowerCase();
  return (
    drives.find((d) => typeof d.path === 'string' && lower.startsWith(d.path.toLowerCase())) ?? null
  );
}

export type PathCommit =
  { kind: 'none' } | { kind: 'navigate'; path: string } | { kind: 'saved'; profile: RemoteProfile };

/** What committing the path bar's text does. */
export function pathCommit(
  text: string,
  current: string,
  saved: readonly RemoteProfile[],
): PathCommit {
  const typed = text.trim();
  if (typed === '' || typed === current) return { kind: 'none' };
  const target = resolveTarget(typed, saved);
  if (target?.kind === 'url') return { kind: 'navigate', path: target.url };
  if (target?.kind === 'saved') return { kind: 'saved', profile: target.profile };
  return { kind: 'navigate', path: typed };
}

/** The index a dragged tab lands on: the first tab whose right edge lies right of the pointer. */
export function tabDropIndex(rightEdges: readonly number[], x: number): number {
  const at = rightEdges.findIndex((right) => right > x);
  return at >= 0 ? at : rightEdges.length - 1;
}

/** Where the location-history menu opens under a path bar. */
export function historyMenuPlacement(
  bar: { left: number; bottom: number; width: number },
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number; width: number; maxHeight: number } {
  const width = Math.min(520, Math.max(300, bar.width));
  const left = Math.max(8, Math.min(bar.left, windowWidth - 8 - width));
  const top = bar.bottom + 4;
  return { left, top, width, maxHeight: Math.max(0, windowHeight - 12 - top) };
}

const DEFAULT_FACES = "system-ui, 'Noto Sans CJK TC', sans-serif";

export interface ListFont {
  /** The list's font family, or null for the default. */
  family: string | null;
  /** The list's font size in pixels, or null for the default 13. */
  size: number | null;
  /** The family applies to the whole page. */
  all: boolean;
}

/** The list font of the `font` setting, with the family cut down to harmless characters. */
export function listFont(setting: unknown): ListFont {
  const s = (setting !== null && typeof setting === 'object' ? setting : {}) as Record<
    string,
    unknown
  >;
  const name =
    typeof s.family === 'string'
      ? s.family
          .replace(/[^\p{L}\p{N} _\-.&+]/gu, '')
          .replace(/\s+/g, ' ')
          .trim()
          .slice(0, 64)
      : '';
  const size =
    typeof s.size === 'number' && Number.isFinite(s.size)
      ? Math.min(20, Math.max(10, Math.round(s.size)))
      : 13;
  let family: string | null = null;
  if (name !== '') family = `"${name}", ${DEFAULT_FACES}`;
  else if (s.mono === true) family = 'ui-monospace, monospace';
  return { family, size: size === 13 ? null : size, all: name !== '' && s.all === true };
}

/** One line per open remote edit for the exit question. */
export function exitEditLines(list: readonly PendingEdit[]): string[] {
  return list.map((edit) =>
    edit.unsynced
      ? translateUi(
          '{0}:有修改還沒上傳{1}',
          edit.name,
          edit.editorOpen ? translateUi('(編輯器還開著)') : '',
        )
      : translateUi('{0}:編輯器還開著(之後的存檔不會上傳)', edit.name),
  );
}
