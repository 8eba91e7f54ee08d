// The inline rename of the file list: which item is under rename and the state of its commit,
// and the steps that start, commit, cancel it. The list draws the input; the item is renamed by
// the back end's rename command, after which the cursor follows the new name.

import { api } from '../../core/api';
import { fileNameProblem } from '../../core/fileNames';
import { translateUi } from '../../core/lang';
import { failureText, panelStore, targetEntries, type Side } from '../../core/panelStore';
import { isRemote, isSearchPath, itemName, joinPath, pathKind } from '../../core/paths';
import { createStore } from '../../core/store/store';
import { openRenameTool } from '../../rename/renamePlan';

export interface RenameState {
  side: number;
  tabId: string;
  /** The folder holding the item. */
  dir: string;
  name: string;
  isDir: boolean;
  /** The commit's refusal or failure, shown beside the input. */
  error: string | null;
  /** A commit is running: the input is disabled and losing focus does not cancel. */
  busy: boolean;
}

export const renameStore = createStore<{ rename: RenameState | null }>({ rename: null });

function set(rename: RenameState | null): void {
  renameStore.set({ rename });
}

/**
 * Shift+F6: several selected items go to the bulk rename, a result list's item to the rename
 * prompt; otherwise the one item (the selection or the cursor entry) is renamed in the list.
 */
export function startRename(side: Side): void {
  const tab = panelStore.activeTab(side);
  const targets = targetEntries(tab, panelStore.currentSettings()).filter((e) => e.name !== '..');
  if (targets.length === 0) return;
  if (targets.length > 1) return openRenameTool(side);
  const entry = targets[0];
  if (isSearchPath(tab.path)) {
    panelStore.setDialog({
      type: 'name-prompt',
      kind: 'rename',
      side,
      dir: tab.path,
      source: entry.name,
      initial: itemName(entry.name),
      isDir: entry.isDir,
    });
    return;
  }
  if (tab.inArchive || pathKind(tab.path) === 'archive') {
    // The archive is written anew for a new name: the name prompt starts that job.
    panelStore.setDialog({
      type: 'name-prompt',
      kind: 'rename',
      side,
      dir: tab.path,
      source: joinPath(tab.path, entry.name),
      initial: entry.name,
      isDir: entry.isDir,
    });
    return;
  }
  panelStore.patchTab(side, { cursor: entry.name });
  set({
    side,
    tabId: tab.id,
    dir: tab.path,
    name: entry.name,
    isDir: entry.isDir,
    error: null,
    busy: false,
  });
}

/** The refusal of a new name before it goes to the back end, or null. */
export function renameRefusal(newName: string, dir: string): string | null {
  if (isRemote(dir) && newName.includes('/')) return translateUi('遠端名稱不可包含 /');
  const problem = fileNameProblem(newName);
  return problem === null ? null : translateUi(problem);
}

/** Where a tab is now, by its id; tabs move and close while a commit runs. */
function tabPlace(tabId: string): { side: number; index: number } | null {
  const { panes } = panelStore.get();
  for (let side = 0; side < 2; side++) {
    const index = panes[side].tabs.findIndex((t) => t.id === tabId);
    if (index >= 0) return { side, index };
  }
  return null;
}

/** Enter: renames the item; an unchanged name just ends the rename. */
export async function commitRename(newName: string): Promise<void> {
  const state = renameStore.get().rename;
  if (state === null || state.busy) return;
  if (newName === state.name) return cancelRename();
  const refusal = renameRefusal(newName, state.dir);
  if (refusal !== null) {
    set({ ...state, error: refusal });
    return;
  }
  set({ ...state, error: null, busy: true });
  try {
    await api.renameOne(joinPath(state.dir, state.name), newName);
  } catch (err) {
    const now = renameStore.get().rename;
    if (now?.tabId === state.tabId && now.name === state.name)
      set({ ...now, error: failureText(err), busy: false });
    return;
  }
  set(null);
  const place = tabPlace(state.tabId);
  if (place) panelStore.patchTab(place.side, { cursor: newName }, place.index);
  await panelStore.reloadAll();
}

/** Esc, or the input losing focus: ends the rename without a change. */
export function cancelRename(): void {
  set(null);
}

/** Clears the commit's error once the name is typed again. */
export function clearRenameError(): void {
  const state = renameStore.get().rename;
  if (state?.error) set({ ...state, error: null });
}

/** A rename in progress ends when its side shows another tab or folder. */
export function followTab(side: number, tab: { id: string; path: string }): void {
  const state = renameStore.get().rename;
  if (state !== null && state.side === side && (state.tabId !== tab.id || state.dir !== tab.path))
    set(null);
}
