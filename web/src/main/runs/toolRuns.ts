// The operations of the navigation, selection and tool actions: search, drives, history, the
// selection masks and the settings.

import { api } from '../../core/api';
import { matchesMask, parseMasks, sameExtensionNames } from '../../core/fileNames';
import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { isRemote, isSearchPath, itemName, joinPath } from '../../core/paths';
import { splitPhotos } from '../../cleanup/cleanup';
import { targetPaths } from '../../jobs/openers';
import { searchAgain, showCursorInFolder } from '../../search/resultLists';
import { findDuplicates } from '../checksums/checksumRuns';
import { openDriveMenu } from '../drives/driveMenu';
import { entryPath } from '../files/open';
import { cursorEntry, locationOf, tabOf, visible, type Run } from '../runKit';
import { HISTORY_MENU } from '../PathBar';

/** The name a row shows: the base name in result lists, else the name. */
function shownName(side: Side, name: string): string {
  return isSearchPath(tabOf(side).path) ? itemName(name) : name;
}

/**
 * Adds the names to the side's selection, or removes them; only visible entries (never "..")
 * count. The selection as it was is remembered first.
 */
export function selectNames(side: Side, names: Iterable<string>, add: boolean): void {
  const present = new Set(visible(side).map((e) => e.name));
  panelStore.rememberSelection(side);
  const selected = new Set(tabOf(side).selected);
  for (const name of names) {
    if (name === '..' || !present.has(name)) continue;
    if (add) selected.add(name);
    else selected.delete(name);
  }
  panelStore.patchTab(side, { selected });
}

/**
 * The visible entries (not "..") whose shown name matches the mask text; "*.*" stands for every
 * name, so names without a full stop match too.
 */
export function namesMatching(side: Side, text: string): string[] {
  const masks = parseMasks(text).map((m) => (m === '*.*' ? '*' : m));
  return visible(side)
    .filter((e) => e.name !== '..' && matchesMask(masks, shownName(side, e.name)))
    .map((e) => e.name);
}

function selectSameExtension(side: Side, add: boolean): void {
  const entry = cursorEntry(side);
  const names =
    entry === null ? null : sameExtensionNames(visible(side), entry.name, (e) => e.name);
  if (names === null) {
    panelStore.toast(translateUi('游標要停在檔案上(資料夾沒有副檔名)'));
    return;
  }
  selectNames(side, names, add);
}

function restoreSelection(side: Side): void {
  const saved = panelStore.lastSelection(side);
  if (!saved || saved.names.length === 0) {
    panelStore.toast(translateUi('沒有可還原的選取'));
    return;
  }
  const present = new Set(visible(side).map((e) => e.name));
  const names = saved.names.filter((n) => present.has(n));
  if (names.length === 0) {
    panelStore.toast(translateUi('先前選取的項目都不在這裡了'));
    return;
  }
  panelStore.patchTab(side, { selected: new Set(names) });
}

/** Exchanges the two panes with all their tabs and views. */
function swapPanes(): void {
  const [left, right] = panelStore.get().panes;
  panelStore.set({ panes: [right, left] });
}

/** The paths the lock-holder question covers: the selection, else the cursor entry. */
export function lockPaths(side: Side): string[] {
  const tab = tabOf(side);
  const names =
    tab.selected.size > 0
      ? visible(side)
          .filter((e) => tab.selected.has(e.name))
          .map((e) => e.name)
      : [cursorEntry(side)?.name].filter((n): n is string => !!n && n !== '..');
  return isSearchPath(tab.path) ? names : names.map((n) => joinPath(tab.path, n));
}

/**
 * The photo clean dialog for the targeted photos of a side, with the other side's folder as the
 * proposed destination; other items are counted and left out.
 */
function openPhotoClean(side: Side): void {
  const { photos, skipped } = splitPhotos(targetPaths(side));
  if (photos.length === 0) {
    panelStore.toast(translateUi('請先選取 JPEG、PNG 或 WebP 照片'));
    return;
  }
  const other: Side = side === 0 ? 1 : 0;
  panelStore.setDialog({
    type: 'photo-clean',
    paths: photos,
    dest: locationOf(other),
    skipped,
    side,
  });
}

/**
 * The folder a scan of the side looks at: the target when it is exactly one folder (the
 * selection, else the cursor entry), else the side's folder.
 */
export function scanRoot(side: Side): string {
  const tab = tabOf(side);
  const rows = visible(side);
  const selected = rows.filter((e) => tab.selected.has(e.name) && e.name !== '..');
  const cursor = cursorEntry(side);
  const targets = selected.length > 0 ? selected : cursor && cursor.name !== '..' ? [cursor] : [];
  if (targets.length === 1 && targets[0].isDir)
    return isSearchPath(tab.path) ? targets[0].name : joinPath(tab.path, targets[0].name);
  return locationOf(side);
}

/** The usage map of the side: a remote folder with the names selected there, else `scanRoot`. */
function openUsageMap(side: Side): void {
  const tab = tabOf(side);
  if (isRemote(tab.path)) {
    const names = visible(side)
      .filter((e) => tab.selected.has(e.name) && e.name !== '..')
      .map((e) => e.name);
    panelStore.setDialog({
      type: 'usage-map',
      side,
      root: tab.path,
      selected: names.length > 0 ? names : null,
    });
    return;
  }
  panelStore.setDialog({ type: 'usage-map', side, root: scanRoot(side), selected: null });
}

/**
 * The two files a compare takes: two targets of the active side, or its one target and the
 * other side's; none otherwise.
 */
export function comparePair(
  here: readonly string[],
  there: readonly string[],
): [string, string] | null {
  if (here.length === 2) return [here[0], here[1]];
  if (here.length === 1 && there.length >= 1) return [here[0], there[0]];
  return null;
}

function compareFiles(side: Side): void {
  const pair = comparePair(targetPaths(side), targetPaths(side === 0 ? 1 : 0));
  if (!pair) {
    panelStore.toast(translateUi('請選取兩個檔案,或在兩邊各選一個檔案'));
    return;
  }
  const theme = document.documentElement.getAttribute('data-theme') ?? 'dark';
  api.compareFiles(pair[0], pair[1], theme).catch((err: unknown) => {
    panelStore.toast(String(err), 'error');
  });
}

export const toolRuns: Record<string, Run> = {
  'tool.compareFiles': compareFiles,
  'cursor.left': (s) => panelStore.moveCursor(s, 'left'),
  'cursor.right': (s) => panelStore.moveCursor(s, 'right'),
  'select.left': (s) => panelStore.moveCursor(s, 'left', true),
  'select.right': (s) => panelStore.moveCursor(s, 'right', true),

  'select.mask.add': (s) => panelStore.setDialog({ type: 'select', side: s, mode: 'add' }),
  'select.mask.remove': (s) => panelStore.setDialog({ type: 'select', side: s, mode: 'remove' }),
  'select.sameExt.add': (s) => selectSameExtension(s, true),
  'select.sameExt.remove': (s) => selectSameExtension(s, false),
  'select.restore': restoreSelection,

  'nav.drives': () => openDriveMenu(0),
  'nav.drives.r': () => openDriveMenu(1),
  'nav.history': (s) => void window.dispatchEvent(new CustomEvent(HISTORY_MENU, { detail: s })),
  'nav.swap': swapPanes,
  'nav.goto': (s) => panelStore.setDialog({ type: 'goto', side: s }),
  'nav.locate': (s) => panelStore.setDialog({ type: 'locate', side: s }),
  'nav.showInFolder': showCursorInFolder,

  'file.locks': (s) => {
    const paths = lockPaths(s);
    if (paths.length === 0) panelStore.toast(translateUi('請先選取檔案'));
    else panelStore.setDialog({ type: 'locks', paths });
  },
  'tool.search': (s) => {
    const tab = tabOf(s);
    // On a result list the search starts over with the list's own form.
    if (isSearchPath(tab.path)) searchAgain(s);
    else panelStore.setDialog({ type: 'search', side: s, root: locationOf(s) });
  },
  'tool.netdrive': () => panelStore.setDialog({ type: 'netdrive' }),
  'tool.sysinfo': () => panelStore.setDialog({ type: 'sysinfo' }),
  'tool.screenRecord': () => panelStore.setDialog({ type: 'screen-record' }),
  'tool.screenshot': () => panelStore.setDialog({ type: 'screenshot' }),
  'tool.winjunk': () => panelStore.setDialog({ type: 'winjunk' }),
  'ai.appdata': () => panelStore.setDialog({ type: 'appdata' }),
  'file.photoclean': openPhotoClean,
  'tool.duplicates': findDuplicates,
  'tool.compareFolders': () =>
    panelStore.setDialog({ type: 'compare', left: locationOf(0), right: locationOf(1) }),
  'app.settings': () => panelStore.setDialog({ type: 'settings' }),
  'ai.organize': (s) => panelStore.setDialog({ type: 'organize', side: s }),
  'ai.whatis': (s) => panelStore.setDialog({ type: 'ai-whatis', side: s }),
  'ai.summary': (s) => {
    const entry = cursorEntry(s);
    if (!entry || entry.name === '..') panelStore.toast(translateUi('請先選取檔案'));
    else panelStore.setDialog({ type: 'ai-summary', path: entryPath(s, entry) });
  },
  'ai.gate': () => panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' }),
  'ai.gate.empty': () => panelStore.setDialog({ type: 'ai-gate', reason: 'empty' }),
  'ai.gate.invalid': () => panelStore.setDialog({ type: 'ai-gate', reason: 'invalid' }),

  'tool.structree': (s) => panelStore.setDialog({ type: 'structure', side: s, root: scanRoot(s) }),
  'tool.treemap': openUsageMap,
  'ai.space': (s) => panelStore.setDialog({ type: 'space', side: s, root: scanRoot(s) }),
};
