// The actions that open the checksum and duplicate dialogs for the active panel.

import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { isSearchPath, joinPath } from '../../core/paths';
import { cursorEntry, locationOf, tabOf, visible } from '../runKit';
import { isChecksumName } from './checksumModel';

function fullPath(side: Side, name: string): string {
  const path = tabOf(side).path;
  return isSearchPath(path) ? name : joinPath(path, name);
}

/** Alt+H: the checksum file under the cursor is verified. */
export function verifyChecksumFile(side: Side): void {
  const entry = cursorEntry(side);
  if (entry === null || entry.name === '..' || entry.isDir || !isChecksumName(entry.name)) {
    panelStore.toast(translateUi('請把游標移到校驗檔(.sfv / .md5 / .sha1 / .sha256)上'));
    return;
  }
  panelStore.setDialog({ type: 'checksum-verify', path: fullPath(side, entry.name) });
}

/** Alt+G: a checksum file for the selection (else the cursor item) in the panel's folder. */
export function createChecksumFile(side: Side): void {
  const tab = tabOf(side);
  const names =
    tab.selected.size > 0
      ? visible(side)
          .filter((e) => e.name !== '..' && tab.selected.has(e.name))
          .map((e) => e.name)
      : [cursorEntry(side)?.name].filter((n): n is string => !!n && n !== '..');
  if (names.length === 0) {
    panelStore.toast(translateUi('請先選取要建立校驗檔的項目'));
    return;
  }
  panelStore.setDialog({
    type: 'checksum-create',
    sources: names.map((n) => fullPath(side, n)),
    folder: locationOf(side),
  });
}

export function findDuplicates(side: Side): void {
  panelStore.setDialog({ type: 'duplicates', root: locationOf(side) });
}
