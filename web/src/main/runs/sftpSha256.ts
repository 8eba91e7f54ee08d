// The server-side SHA-256 of remote files: the files the action hashes, and the job's report as
// the dialog reads it.

import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { joinPath } from '../../core/paths';
import { cursorEntry, tabOf, visible } from '../runKit';

export interface Sha256Entry {
  path: string;
  sha256: string | null;
  error: string | null;
}

/** The entries of the job's `report`; malformed ones are left out. */
export function sha256Report(data: unknown): Sha256Entry[] {
  const report = (data as { report?: unknown } | null)?.report;
  if (!Array.isArray(report)) return [];
  const out: Sha256Entry[] = [];
  for (const item of report as unknown[]) {
    const e = item as { path?: unknown; sha256?: unknown; error?: unknown } | null;
    if (typeof e?.path !== 'string') continue;
    const sha256 = typeof e.sha256 === 'string' ? e.sha256 : null;
    const error = typeof e.error === 'string' ? e.error : null;
    if (sha256 === null && error === null) continue;
    out.push({ path: e.path, sha256, error });
  }
  return out;
}

/** The files of the pane the action hashes: the selected files, else the cursor file. */
export function sha256Targets(side: Side): string[] {
  const tab = tabOf(side);
  const selected = visible(side).filter(
    (e) => e.name !== '..' && !e.isDir && tab.selected.has(e.name),
  );
  if (selected.length > 0) return selected.map((e) => joinPath(tab.path, e.name));
  const entry = cursorEntry(side);
  if (entry === null || entry.name === '..' || entry.isDir) return [];
  return [joinPath(tab.path, entry.name)];
}

export function hashOnServer(side: Side): void {
  const paths = sha256Targets(side);
  if (paths.length === 0) {
    panelStore.toast(translateUi('請選取 1 至 64 個 SFTP 項目'));
    return;
  }
  panelStore.setDialog({ type: 'sftp-sha256', directory: tabOf(side).path, paths });
}
