// The steps of a result list: show the cursor's file in its folder, go back to the folder the
// list came from, and search again with the list's form.

import { translateUi } from '../core/lang';
import { panelStore, type Side } from '../core/panelStore';
import { isSearchPath, itemName, parentPath } from '../core/paths';
import { ROOT_FALLBACK } from '../core/store/tabQueries';
import { formOf } from './searchJob';

/** The side's tab goes to the folder of the cursor's item, with the cursor on it. */
export function showCursorInFolder(side: Side): void | Promise<void> {
  const tab = panelStore.activeTab(side);
  if (!isSearchPath(tab.path)) {
    panelStore.toast(translateUi('這個功能只用在搜尋結果清單'));
    return;
  }
  const entry = panelStore.cursorEntry(side);
  const folder = entry && entry.name !== '..' ? parentPath(entry.name) : null;
  if (!entry || folder === null) {
    panelStore.toast(translateUi('游標要停在清單裡的項目上'));
    return;
  }
  return panelStore.navigate(side, folder, { cursor: itemName(entry.name) });
}

/** The side's tab returns to the folder the list came from. */
export function backToOrigin(side: Side): Promise<void> {
  const path = panelStore.activeTab(side).path;
  const origin = panelStore.searchResultSets.lookup(path)?.origin;
  return panelStore.navigate(side, origin || ROOT_FALLBACK);
}

/** Opens the search dialog with the list's folder and the form it was searched with. */
export function searchAgain(side: Side): void {
  const path = panelStore.activeTab(side).path;
  const set = panelStore.searchResultSets.lookup(path);
  const root = typeof set?.root === 'string' ? set.root : (set?.origin ?? ROOT_FALLBACK);
  panelStore.setDialog({ type: 'search', side, root, form: formOf(path) });
}
