// The operations of the file actions: making, renaming, opening and editing items, folder sizes
// and the clipboard.

import { actionList } from '../../core/actions';
import { panelStore, type Side } from '../../core/panelStore';
import { joinPath, pathKind } from '../../core/paths';
import { createChecksumFile, verifyChecksumFile } from '../checksums/checksumRuns';
import { openBatchConvert } from '../../convert/convertRuns';
import { testArchives } from './archiveTest';
import { editPermissions, onSftpFolder } from './sftpPermissions';
import { hashOnServer } from './sftpSha256';
import { clipboardCopyCut, clipboardPaste, copyPathsToClipboard } from '../files/clipboard';
import { promptNewItem } from '../files/newItems';
import {
  editCursorEntry,
  enterCursorArchive,
  openCursorEntry,
  openExternal,
  viewCursorEntry,
  viewCursorEntryAlt,
} from '../files/open';
import { startRename } from '../files/rename';
import { measureFolders, toggleAndDown, toggleAutoSize, toggleCursorEntry } from '../files/sizes';
import { cursorEntry, locationOf, notBuiltText, tabOf, type Run } from '../runKit';

let titles: Map<string, string> | null = null;

/** An action's title, for the answers of the parts that are not built yet. */
function titleOf(id: string): string {
  titles ??= new Map(actionList(false).map((a) => [a.id, a.title]));
  return titles.get(id) ?? id;
}

/** Shift+F5: the cursor item copied beside itself under the name the prompt asks for. */
function copyBeside(side: Side): void {
  const entry = cursorEntry(side);
  if (entry === null || entry.name === '..') return;
  const tab = tabOf(side);
  panelStore.setDialog({
    type: 'name-prompt',
    kind: 'copy-as',
    side,
    dir: tab.path,
    source: joinPath(tab.path, entry.name),
    initial: entry.name,
    isDir: entry.isDir,
  });
}

/** F7 and Shift+F4: the name prompt for the side's folder (inside archives only a folder). */
function newItemHere(side: Side, kind: 'mkdir' | 'newfile'): void {
  const dir = locationOf(side);
  if (kind === 'newfile' && (pathKind(dir) === 'archive' || tabOf(side).inArchive))
    panelStore.toast(notBuiltText({ title: titleOf('file.newfile') }));
  else promptNewItem(side, kind, dir);
}

export const fileRuns: Record<string, Run> = {
  'nav.enter': openCursorEntry,
  'nav.archive': enterCursorArchive,
  'file.openExternal': openExternal,
  'file.edit': editCursorEntry,
  'file.view': (s) => viewCursorEntry(s),
  'file.view.alt': (s) => viewCursorEntryAlt(s),
  'select.toggle': (s) => toggleAndDown(s, false),
  'select.toggleMeasure': (s) => toggleAndDown(s, true),
  'file.select': (s) => toggleCursorEntry(s),
  'file.size': (s) => measureFolders(s),
  'view.autosize': toggleAutoSize,
  'file.mkdir': (s) => newItemHere(s, 'mkdir'),
  'file.newfile': (s) => newItemHere(s, 'newfile'),
  'file.copy.same': copyBeside,
  'file.rename': startRename,
  'file.copy.clip': (s) => clipboardCopyCut(s, false),
  'file.cut.clip': (s) => clipboardCopyCut(s, true),
  'file.paste.clip': clipboardPaste,
  'file.copypath': (s) => copyPathsToClipboard(s, 'path'),
  'file.copyname': (s) => copyPathsToClipboard(s, 'name'),
  'file.checksum.verify': verifyChecksumFile,
  'file.checksum.create': createChecksumFile,
  'file.testarchive': testArchives,
  'file.convert': openBatchConvert,
  'remote.sha256': hashOnServer,
  'remote.space': (side) => panelStore.setDialog({ type: 'sftp-space', path: tabOf(side).path }),
  // On a server's folder the properties are the items' permissions; the properties of local
  // items are not built yet.
  'file.props': (side) => {
    if (onSftpFolder(side)) editPermissions(side);
    else panelStore.toast(notBuiltText({ title: titleOf('file.props') }));
  },
};
