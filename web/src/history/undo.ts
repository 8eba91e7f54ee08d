// The page side of undo: which journal records this window can take back, the Ctrl+Z start
// (preview the newest undoable record, then ask), and the undo itself with the panels read again.

import { api, errorText } from '../core/api';
import { panelStore } from '../core/panelStore';
import type { JournalPreview, JournalRecord } from '../core/records';

// Remote operations are listed with the others but taken back by the remote tools, never here.
const REMOTE_KINDS: ReadonlySet<string> = new Set([
  'sftpPermissions',
  'sftpCopy',
  'sftpArchive',
  'sftpTextEdit',
]);

/** Whether the history can preview and undo a record. */
export function undoableHere(record: Pick<JournalRecord, 'action'>): boolean {
  return !REMOTE_KINDS.has(record.action?.kind);
}

/** Asks before undoing one record: the confirmation shows the record's preview. */
export function askUndo(preview: JournalPreview, fromJournal: boolean): void {
  panelStore.setDialog({ type: 'undo-confirm', preview, fromJournal });
}

/**
 * Ctrl+Z: previews the newest undoable record and asks; when there is none (or the preview is
 * refused) the reason is shown instead.
 */
export async function startUndo(): Promise<void> {
  let preview: JournalPreview;
  try {
    preview = await api.journalPreview();
  } catch (err) {
    panelStore.toast(errorText(err), 'error');
    return;
  }
  askUndo(preview, false);
}

/**
 * Undoes the previewed record (by the id the preview named, so a record appended meanwhile is
 * not the one taken back), shows the answer and reads both panels again. Fails with the text.
 */
export async function runUndo(preview: Pick<JournalPreview, 'id'>): Promise<string> {
  const message = await api.journalUndo(preview.id);
  panelStore.toast(message, 'ok');
  void panelStore.reloadAll();
  return message;
}
