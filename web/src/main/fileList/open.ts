// Opening the cursor entry of a side (Enter and double click): ".." goes up, a folder is entered,
// an archive is entered, any other file is handed to its program.

import { api } from '../../core/api';
import { failureText, openTarget, panelStore } from '../../core/panelStore';
import { joinPath } from '../../core/paths';

export async function openCursorEntry(side: number): Promise<void> {
  const tab = panelStore.activeTab(side);
  const entry = panelStore.cursorEntry(side);
  if (entry === null) return;
  if (entry.isDir) {
    const target = openTarget(tab, entry, panelStore.searchResultSets);
    if (target.item) await panelStore.navigate(side, target.path);
    return;
  }
  const path = joinPath(tab.path, entry.name);
  try {
    const target = await api.enterTarget(entry.name, tab.inArchive);
    if (target === 'archive') await panelStore.navigate(side, `${path}>`);
    else await api.openPath(path);
  } catch (err) {
    panelStore.toast(failureText(err), 'error');
  }
}
