// Files on the clipboard: copy and cut put the targeted items on the page's own clipboard and,
// for local items, on the desktop's; paste takes the newer of the two and opens the copy or move
// dialog into the side's folder. Copying paths and names puts text on the desktop's clipboard.

import { useEffect } from 'react';

import { api } from '../../core/api';
import { translateUi } from '../../core/lang';
import {
  clipboardSource,
  panelStore,
  targetEntries,
  type ClipboardRecord,
  type Side,
} from '../../core/panelStore';
import { isSearchPath, itemName, joinPath, parentPath, pathKind } from '../../core/paths';
import { startTransfer, targetPaths } from '../../jobs/openers';
import type { ClipboardFileList } from '../../core/records';
import { locationOf } from '../runKit';
import { watchPasteJobs } from './pasteReports';

let remoteNoteShown = false;

function setClipboard(clipboard: ClipboardRecord | null): void {
  panelStore.set({ clipboard });
}

/** Stores the clipboard's number with `record`, unless a later copy or cut replaced it. */
function storeSeq(record: ClipboardRecord, seq: number, onSystem: boolean): void {
  if (panelStore.get().clipboard === record) setClipboard({ ...record, seq, onSystem });
}

/** Ctrl+C and Ctrl+X. */
export async function clipboardCopyCut(side: Side, cut: boolean): Promise<void> {
  const paths = targetPaths(side);
  if (paths.length === 0) return;
  const record: ClipboardRecord = { paths, cut, seq: null, onSystem: false };
  setClipboard(record);
  panelStore.toast(
    translateUi(
      '{0} {1} 個項目,在目標資料夾按 Ctrl+V 貼上',
      cut ? translateUi('已剪下') : translateUi('已複製'),
      paths.length,
    ),
  );
  if (!paths.every((p) => pathKind(p) === 'local')) {
    if (!remoteNoteShown) {
      remoteNoteShown = true;
      panelStore.toast(translateUi('遠端 / 壓縮檔內的項目只能在 tarnwright 內貼上'));
    }
    // The number tells later whether another program wrote the clipboard since.
    try {
      storeSeq(record, await api.clipSeq(), false);
    } catch {
      // Without the number the page's own record is simply taken at the next paste.
    }
    return;
  }
  try {
    storeSeq(record, await api.clipPutFiles(paths, cut), true);
  } catch (err) {
    // The page's own record still pastes inside the program.
    panelStore.toast(String(err), 'error');
  }
}

/** True when every item already lies in `folder` (a cut pasted there moves nothing). */
export function allIn(paths: readonly string[], folder: string): boolean {
  const at = folder.replace(/\/+$/, '') || '/';
  return paths.every((p) => parentPath(p) === at);
}

/** Ctrl+V: the copy or move dialog for the clipboard's items into the side's folder. */
export async function clipboardPaste(side: Side): Promise<void> {
  const own = panelStore.get().clipboard;
  let system: ClipboardFileList | null = null;
  try {
    system = await api.clipGetFiles();
  } catch (err) {
    // Without its own record the page has nothing else to paste.
    if (own === null) {
      panelStore.toast(String(err), 'error');
      return;
    }
  }
  const source = clipboardSource(own, system);
  if (source.from === 'none') {
    if (source.stale) setClipboard(null);
    panelStore.toast(translateUi('剪貼簿裡沒有檔案'));
    return;
  }
  // The desktop's newer list replaces the page's own record.
  if (source.from === 'system' && own !== null) setClipboard(null);
  const dest = locationOf(side);
  if (source.cut && allIn(source.paths, dest)) {
    panelStore.toast(translateUi('已經在這個資料夾裡,不需要移動'));
    return;
  }
  const clipSeq = source.cut && source.onSystem && source.seq !== null ? source.seq : null;
  if (clipSeq !== null) watchPasteJobs();
  startTransfer(source.cut, source.paths, dest, side, clipSeq);
  // A cut is pasted once: its items leave their folder.
  if (source.cut && source.from === 'internal') setClipboard(null);
}

/**
 * Back in the window: a record whose number is no longer the clipboard's is dropped, as another
 * program has written the clipboard since.
 */
export async function clipboardCheck(): Promise<void> {
  const record = panelStore.get().clipboard;
  if (record === null || record.seq === null) return;
  let now: number;
  try {
    now = await api.clipSeq();
  } catch {
    return;
  }
  if (panelStore.get().clipboard === record && now !== record.seq) setClipboard(null);
}

/** Checks the clipboard whenever the window gains the focus. */
export function useClipboardCheck(): void {
  useEffect(() => {
    const check = () => void clipboardCheck();
    window.addEventListener('focus', check);
    return () => window.removeEventListener('focus', check);
  }, []);
}

/**
 * The text Alt+C and Alt+N copy: the full paths, or the shown names, of the targeted entries one
 * per line (CR LF), else the side's folder.
 */
export function pathsText(side: Side, what: 'path' | 'name'): string {
  const tab = panelStore.activeTab(side);
  const entries = targetEntries(tab, panelStore.currentSettings()).filter((e) => e.name !== '..');
  if (entries.length === 0) return locationOf(side);
  const full = isSearchPath(tab.path);
  return entries
    .map((e) =>
      what === 'name'
        ? full
          ? itemName(e.name)
          : e.name
        : full
          ? e.name
          : joinPath(tab.path, e.name),
    )
    .join('\r\n');
}

/** Alt+C and Alt+N. */
export async function copyPathsToClipboard(side: Side, what: 'path' | 'name'): Promise<void> {
  try {
    await navigator.clipboard.writeText(pathsText(side, what));
  } catch (err) {
    panelStore.toast(String(err), 'error');
    return;
  }
  panelStore.toast(what === 'path' ? translateUi('已複製路徑') : translateUi('已複製檔名'), 'ok');
}
