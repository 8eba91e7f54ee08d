// Files on the clipboard: copy and cut put the targeted items on the page's own clipboard and,
// for local items, on the desktop's; paste takes the newer of the two and opens the copy or move
// dialog into the side's folder. Copying paths and names puts text on the desktop's clipboard.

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
import { locationOf } from '../runKit';

let remoteNoteShown = false;

function setClipboard(clipboard: ClipboardRecord | null): void {
  panelStore.set({ clipboard });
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
    return;
  }
  try {
    const seq = await api.clipPutFiles(paths, cut);
    // A later copy or cut replaced this one meanwhile: it keeps its own record.
    if (panelStore.get().clipboard === record && typeof seq === 'number')
      setClipboard({ ...record, seq, onSystem: true });
  } catch {
    // Without the desktop's clipboard the page's own still pastes inside the program.
  }
}

/** The desktop clipboard's file list, or null when it holds none or cannot be read. */
async function systemFiles(): Promise<{ paths?: string[]; moves?: boolean; seq?: number } | null> {
  try {
    const answer = (await api.clipGetFiles()) as {
      paths?: string[];
      moves?: boolean;
      seq?: number;
    } | null;
    return answer ?? null;
  } catch {
    return null;
  }
}

/** True when every item already lies in `folder` (a cut pasted there moves nothing). */
export function allIn(paths: readonly string[], folder: string): boolean {
  const at = folder.replace(/\/+$/, '') || '/';
  return paths.every((p) => parentPath(p) === at);
}

/** Ctrl+V: the copy or move dialog for the clipboard's items into the side's folder. */
export async function clipboardPaste(side: Side): Promise<void> {
  const source = clipboardSource(panelStore.get().clipboard, await systemFiles());
  if (source.from === 'none') {
    panelStore.toast(translateUi('剪貼簿裡沒有檔案'));
    return;
  }
  const dest = locationOf(side);
  if (source.cut && allIn(source.paths, dest)) {
    panelStore.toast(translateUi('已經在這個資料夾裡,不需要移動'));
    return;
  }
  startTransfer(source.cut, source.paths, dest, side);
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
