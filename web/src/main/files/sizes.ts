// Folder sizes asked for by the user: the selection keys that measure what they select, the
// measure action and F3 on a folder, and the switch of the automatic sizes.

import { actionRefusal } from '../../core/gate';
import { translateUi } from '../../core/lang';
import { panelStore, visibleEntries, type Entry, type Side, type Tab } from '../../core/panelStore';
import { joinPath } from '../../core/paths';
import { sizeRequests } from '../../core/store/sizesPage';
import { moveCursor } from '../runKit';

const otherSide = (side: Side): Side => (side === 0 ? 1 : 0);

/** Whether the size action may run on a side (the refusal is shown when `tell`). */
function sizesAllowed(side: Side, tell: boolean): boolean {
  const refusal = actionRefusal(
    'file.size',
    panelStore.activeTab(side),
    panelStore.activeTab(otherSide(side)),
  );
  if (refusal !== null && tell) panelStore.toast(refusal);
  return refusal === null;
}

/** A folder the size jobs can measure: not "..", not a link. */
function measurable(entry: Entry): boolean {
  return entry.isDir && !entry.isSymlink && entry.name !== '..';
}

function request(tab: Tab, entry: Entry): void {
  sizeRequests.requestSize(joinPath(tab.path, entry.name), entry.modified, true);
}

/** F3 on a folder: its size, at the front of the queue. */
export function measureFolder(side: Side, entry: Entry): void {
  if (!measurable(entry) || !sizesAllowed(side, true)) return;
  request(panelStore.activeTab(side), entry);
}

/**
 * The measure action: the named folder, else the selected folders, else every visible folder;
 * each measured again even when its size is known.
 */
export function measureFolders(side: Side, name?: string): void {
  if (!sizesAllowed(side, true)) return;
  const tab = panelStore.activeTab(side);
  const rows = visibleEntries(tab, panelStore.currentSettings()).filter(measurable);
  const folders =
    name !== undefined
      ? rows.filter((e) => e.name === name)
      : tab.selected.size > 0
        ? rows.filter((e) => tab.selected.has(e.name))
        : rows;
  if (folders.length === 0) return;
  panelStore.toast(translateUi('計算 {0} 個資料夾的大小…', folders.length));
  for (const entry of folders) request(tab, entry);
}

/**
 * Toggles the cursor entry's selection (never ".."); with `measure`, a folder that becomes
 * selected has its size asked for.
 */
export function toggleCursorEntry(side: Side, measure = true): void {
  const entry = panelStore.cursorEntry(side);
  if (entry === null || entry.name === '..') return;
  const tab = panelStore.activeTab(side);
  const selected = new Set(tab.selected);
  const selecting = !selected.has(entry.name);
  if (selecting) selected.add(entry.name);
  else selected.delete(entry.name);
  panelStore.patchTab(side, { selected });
  if (selecting && measure && measurable(entry) && sizesAllowed(side, false)) request(tab, entry);
}

/** Insert and Space: the toggle, then one entry down; nothing without a cursor entry. */
export function toggleAndDown(side: Side, measure: boolean): void {
  if (panelStore.cursorEntry(side) === null) return;
  toggleCursorEntry(side, measure);
  moveCursor(side, (at) => at + 1);
}

/** Switches the automatic folder sizes; on, both sides ask for what they lack. */
export async function toggleAutoSize(): Promise<void> {
  const on = panelStore.currentSettings().autoSize !== true;
  panelStore.toast(
    on
      ? translateUi('已開啟:自動計算資料夾大小(結果會一直保留)')
      : translateUi('已關閉自動計算資料夾大小'),
  );
  if (on) {
    for (const side of [0, 1] as const)
      if (sizesAllowed(side, false)) {
        const tab = panelStore.activeTab(side);
        sizeRequests.requestListingSizes(tab.path, tab.entries);
      }
  } else {
    sizeRequests.dropWaiting();
  }
  await panelStore.updateSettings({ autoSize: on });
}
