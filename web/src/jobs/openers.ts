// How the main window's actions and drops open the copy, move, delete and multi-extract dialogs:
// the items an action targets on a side, and the destination the other side offers.

import type { TransferRequest } from '../core/dropRules';
import { translateUi } from '../core/lang';
import { panelStore, targetEntries, type Side } from '../core/panelStore';
import { archiveFileOf, isSearchPath, joinPath, pathKind } from '../core/paths';
import { compressProposal } from './compress';
import { archivesAmong } from './multiExtract';

/** The full paths of the items an action on `side` targets: the selection, else the cursor. */
export function targetPaths(side: Side): string[] {
  const tab = panelStore.activeTab(side);
  const entries = targetEntries(tab, panelStore.currentSettings());
  // Result lists hold full paths as names.
  const search = isSearchPath(tab.path);
  return entries
    .filter((e) => e.name !== '..')
    .map((e) => (search ? e.name : joinPath(tab.path, e.name)));
}

/** The folder a side stands in: a result list's origin, else its location. */
function locationOf(side: Side): string {
  const path = panelStore.activeTab(side).path;
  return isSearchPath(path) ? panelStore.searchResultSets.origin(path) : path;
}

/** Opens the copy or move dialog for explicit sources; false when nothing was opened. */
export function startTransfer(
  move: boolean,
  sources: string[],
  dest: string,
  side: number,
  clipSeq: number | null = null,
): boolean {
  if (sources.length === 0) return false;
  // Copying out of an archive is an extraction; moving members out is not built.
  if (move && sources.some((s) => archiveFileOf(s) !== null)) {
    panelStore.toast(translateUi('「{0}」在這個版本還不能用', translateUi('從壓縮檔移出')));
    return false;
  }
  panelStore.setDialog({
    type: 'transfer',
    move,
    sources,
    dest,
    side,
    ...(clipSeq !== null ? { clipSeq } : {}),
  });
  return true;
}

/** F5 / F6: the targeted items of a side to the other side's folder. */
export function openTransfer(side: Side, move: boolean): void {
  const other: Side = side === 0 ? 1 : 0;
  startTransfer(move, targetPaths(side), locationOf(other), side);
}

/** F8 / Shift+F8: the delete dialog for the targeted items of a side. */
export function openDelete(side: Side, permanent: boolean): void {
  const paths = targetPaths(side);
  if (paths.length === 0) return;
  panelStore.setDialog({ type: 'delete', paths, permanent, side });
}

/** Alt+F9: the multi-extract dialog for the targeted archives, into the other side's folder. */
export function openMultiExtract(side: Side): void {
  const paths = archivesAmong(targetPaths(side));
  if (paths.length === 0) {
    panelStore.toast(translateUi('請先選取壓縮檔'));
    return;
  }
  const other: Side = side === 0 ? 1 : 0;
  panelStore.setDialog({ type: 'multi-extract', paths, dest: locationOf(other), side });
}

/** A drop's copy or move request, as the transfer event carries it. */
export function onTransferRequest(event: Event): void {
  const request = (event as CustomEvent<TransferRequest>).detail;
  if (!request || !Array.isArray(request.paths)) return;
  startTransfer(request.move, request.paths, request.dest, request.side);
}

/**
 * Alt+F5 / Alt+Shift+F5: the compress dialog for the targeted items of a side, proposing an
 * archive in the other side's folder when that is a local folder, else beside the items.
 */
export function openCompress(side: Side, move: boolean): void {
  const sources = targetPaths(side);
  if (sources.length === 0) return;
  const tab = panelStore.activeTab(side);
  const entries = targetEntries(tab, panelStore.currentSettings()).filter((e) => e.name !== '..');
  const oneFile = entries.length === 1 && !entries[0].isDir && !entries[0].isSymlink;
  const otherTab = panelStore.activeTab(side === 0 ? 1 : 0);
  const otherFolder = locationOf(side === 0 ? 1 : 0);
  const folder =
    pathKind(otherFolder) === 'local' && !otherTab.inArchive ? otherFolder : locationOf(side);
  const { proposed, gzPath } = compressProposal(sources, folder, oneFile);
  panelStore.setDialog({ type: 'compress', sources, proposed, move, gzPath, side });
}
