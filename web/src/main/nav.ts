// The navigation steps behind the path bar's back, forward and up buttons.

import { panelStore } from '../core/panelStore';
import { isSearchPath, parentPath } from '../core/paths';
import { openDriveMenu } from './drives/driveMenu';

/** Moves the last entry of `back` to be the location, the current one going to `fwd`. */
export function goBack(side: number): void {
  const tab = panelStore.activeTab(side);
  const target = tab.back.at(-1);
  if (target === undefined) return;
  panelStore.patchTab(side, { back: tab.back.slice(0, -1), fwd: [...tab.fwd, tab.path] });
  void panelStore.navigate(side, target, { push: false });
}

/** Moves the last entry of `fwd` to be the location, the current one going to `back`. */
export function goForward(side: number): void {
  const tab = panelStore.activeTab(side);
  const target = tab.fwd.at(-1);
  if (target === undefined) return;
  panelStore.patchTab(side, { fwd: tab.fwd.slice(0, -1), back: [...tab.back, tab.path] });
  void panelStore.navigate(side, target, { push: false });
}

/**
 * A result list returns to the folder it came from; any other location goes to its parent, and
 * a root opens the side's drive menu.
 */
export function goUp(side: number): void {
  const tab = panelStore.activeTab(side);
  const target = isSearchPath(tab.path)
    ? panelStore.searchResultSets.origin(tab.path)
    : parentPath(tab.path);
  if (target !== null) void panelStore.navigate(side, target);
  else openDriveMenu(side === 1 ? 1 : 0);
}
