// The action that opens the batch-conversion dialog for the active panel's selection.

import { translateUi } from '../core/lang';
import { panelStore, type Side } from '../core/panelStore';
import { isSearchPath, joinPath } from '../core/paths';
import { tabOf, visible } from '../main/runKit';

/** Ctrl+Shift+K: the selected entries' full paths; nothing selected says so. */
export function openBatchConvert(side: Side): void {
  const tab = tabOf(side);
  const paths = visible(side)
    .filter((e) => e.name !== '..' && tab.selected.has(e.name))
    .map((e) => (isSearchPath(tab.path) ? e.name : joinPath(tab.path, e.name)));
  if (paths.length === 0) {
    panelStore.toast(translateUi('請先選取檔案'));
    return;
  }
  panelStore.setDialog({ type: 'convert', paths });
}
