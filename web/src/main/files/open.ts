// Opening, editing and viewing the cursor entry of a side (Enter, F4, F3): ".." goes up, a
// folder is entered, an archive is entered, any other file goes to the program the desktop
// associates with it or to the editor.

import { api } from '../../core/api';
import { actionRefusal } from '../../core/gate';
import { translateUi } from '../../core/lang';
import { failureText, openTarget, panelStore, type Entry, type Side } from '../../core/panelStore';
import { isRemote, isSearchPath, joinPath, pathKind } from '../../core/paths';
import { inShell } from '../../shell';
import { goUp } from '../nav';
import { measureFolder } from './sizes';

const otherSide = (side: Side): Side => (side === 0 ? 1 : 0);

/** The full path of an entry of a side (result lists hold full paths as names). */
export function entryPath(side: Side, entry: Entry): string {
  const tab = panelStore.activeTab(side);
  return isSearchPath(tab.path) ? entry.name : joinPath(tab.path, entry.name);
}

/** A file inside an archive: handing it to another program needs an extraction first. */
function inArchive(side: Side, path: string): boolean {
  return panelStore.activeTab(side).inArchive || pathKind(path) === 'archive';
}

/** The gate of handing a file to another program, as the open-with action has it. */
function externalRefusal(side: Side): string | null {
  return actionRefusal(
    'file.openExternal',
    panelStore.activeTab(side),
    panelStore.activeTab(otherSide(side)),
  );
}

/** A file inside an archive goes out as a copy in the private temporary folder. */
async function openExternally(side: Side, path: string): Promise<void> {
  await api.openPath(inArchive(side, path) ? await api.tempExtract(path) : path);
}

/**
 * A file of this machine is browsed as a folder only when its bytes are of an archive (or of a
 * zip-based document, which is browsed the same way); the answer's refusal is the reason shown.
 * Members of archives and files on servers are read by the archive readers themselves.
 */
async function browsableAsArchive(side: Side, path: string): Promise<boolean> {
  if (inArchive(side, path) || isRemote(path)) return true;
  const kind = await api.checkedOpen(path);
  return kind === null || kind === 'archive' || kind === 'office' || kind === 'epub';
}

/** Enter and double click. */
export async function openCursorEntry(side: Side): Promise<void> {
  const tab = panelStore.activeTab(side);
  const entry = panelStore.cursorEntry(side);
  if (entry === null) return;
  if (entry.name === '..') return goUp(side);
  if (entry.isDir) {
    const target = openTarget(tab, entry, panelStore.searchResultSets);
    if (target.item) await panelStore.navigate(side, target.path);
    return;
  }
  const refusal = externalRefusal(side);
  if (refusal !== null) {
    panelStore.toast(refusal);
    return;
  }
  const path = entryPath(side, entry);
  try {
    const target = await api.enterTarget(entry.name, tab.inArchive);
    if (target === 'archive') {
      if (await browsableAsArchive(side, path)) await panelStore.navigate(side, `${path}>`);
    }
    // Until the built-in viewers come, files for them go to the desktop's program as well.
    else await openExternally(side, path);
  } catch (err) {
    panelStore.toast(failureText(err), 'error');
  }
}

/**
 * Ctrl+PgDn: the cursor file opened as an archive whatever its name says (a .jar, an .epub, an
 * office document are zip archives), also inside another archive.
 */
export async function enterCursorArchive(side: Side): Promise<void> {
  const entry = panelStore.cursorEntry(side);
  if (entry === null || entry.isDir || entry.name === '..') return;
  await panelStore.navigate(side, `${entryPath(side, entry)}>`);
}

/** "Open with the desktop's program" for the cursor file; folders are not handed out. */
export async function openExternal(side: Side): Promise<void> {
  const entry = panelStore.cursorEntry(side);
  if (entry === null || entry.isDir) return;
  try {
    await openExternally(side, entryPath(side, entry));
  } catch (err) {
    panelStore.toast(failureText(err), 'error');
  }
}

/**
 * F4: the cursor file in the editor; the side is read again when the editor changed it. A file on
 * a server starts the remote-edit job: a private copy opened in the built-in editor, whose saves
 * the job side then checks and uploads (core/store/jobs.ts).
 */
export async function editCursorEntry(side: Side): Promise<void> {
  const entry = panelStore.cursorEntry(side);
  if (entry === null || entry.isDir) return;
  const path = entryPath(side, entry);
  if (inArchive(side, path)) {
    try {
      await api.archiveEditOpen(path);
      panelStore.toast(translateUi('壓縮檔內的檔案以唯讀副本開啟,修改不會寫回壓縮檔'));
    } catch (err) {
      panelStore.toast(failureText(err), 'error');
    }
    return;
  }
  if (isRemote(path)) {
    try {
      const job = await api.remoteEditOpen(path);
      panelStore.trackJob(job, 'edit-open', translateUi('下載 {0}', entry.name));
    } catch (err) {
      panelStore.toast(failureText(err), 'error');
    }
    return;
  }
  try {
    const changed = await api.editPath(path);
    if (changed === true) await panelStore.reload(side);
  } catch (err) {
    panelStore.toast(failureText(err), 'error');
  }
}

/**
 * F3: a folder gets its size measured; a file opens in the lister (or the outside viewer its
 * rules name), with the side's other files to step through. A member inside an archive or a
 * file on a server is read from a temporary copy that the lister asks for itself.
 */
export function viewCursorEntry(side: Side): void {
  const entry = panelStore.cursorEntry(side);
  if (entry === null || entry.name === '..') return;
  if (entry.isDir) {
    measureFolder(side, entry);
    return;
  }
  const path = entryPath(side, entry);
  const tab = panelStore.activeTab(side);
  const list = tab.entries
    .filter((e) => !e.isDir && e.name !== '..')
    .map((e) => entryPath(side, e));
  const builtIn = () => showViewer(path, list);
  // Viewer rules or the external viewer mode may hand the file to an outside program.
  const settings = panelStore.currentSettings();
  const rules = Array.isArray(settings.viewerRules) && settings.viewerRules.length > 0;
  if (settings.viewerMode === 'external' || rules) {
    api.viewExternal(path, false).then(
      () => undefined,
      (err) => (err === BUILT_IN_VIEWER ? builtIn() : panelStore.toast(failureText(err))),
    );
    return;
  }
  builtIn();
}

/** The answer of `view_external` when the built-in viewer is the one to show the file. */
const BUILT_IN_VIEWER = '這個檔案由內建檢視器開啟';

/** Alt+F3: the other viewer than F3's, an outside program or the built-in one. */
export function viewCursorEntryAlt(side: Side): void {
  const entry = panelStore.cursorEntry(side);
  if (entry === null || entry.name === '..' || entry.isDir) return;
  const path = entryPath(side, entry);
  const list = panelStore
    .activeTab(side)
    .entries.filter((e) => !e.isDir && e.name !== '..')
    .map((e) => entryPath(side, e));
  api.viewExternal(path, true).then(
    () => undefined,
    (err) =>
      err === BUILT_IN_VIEWER ? showViewer(path, list) : panelStore.toast(failureText(err)),
  );
}

/** The built-in viewer: a window of its own in the program's windows, else in place. */
function showViewer(path: string, list: string[]): void {
  const inPlace = () => panelStore.setDialog({ type: 'viewer', path, list });
  // In the program's own windows the file opens in a viewer window of its own, unless the
  // settings keep the viewer inside the main window; when no window comes, it opens here.
  if (!inShell() || panelStore.currentSettings().viewerWindows === false) return inPlace();
  api.viewerOpen({ path, list }).then(
    (label) => {
      if (!label) inPlace();
    },
    (err) => {
      panelStore.toast(failureText(err));
      inPlace();
    },
  );
}
