// The permissions of items on an SFTP server: which items the action takes, the permission bits
// as the dialog shows and edits them, the change the dialog asks the job for, and the job's
// report as the dialog reads it.

import { locationKind } from '../../core/gate';
import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { joinPath } from '../../core/paths';
import type { PermissionPatch, SftpPermAttrs, SftpPermissions } from '../../core/records';
import { cursorEntry, tabOf, visible } from '../runKit';

/** The most items one change takes (the back end refuses more). */
export const MAX_ITEMS = 64;

/** The largest owner or group id a change may name; the next one means "unknown". */
export const MAX_ID = 4294967294;

/** The nine read, write and execute bits, by whom, in the order the dialog draws them. */
export const MODE_GRID: readonly { who: string; bits: readonly [number, number, number] }[] = [
  { who: '擁有者', bits: [0o400, 0o200, 0o100] },
  { who: '群組', bits: [0o040, 0o020, 0o010] },
  { who: '其他人', bits: [0o004, 0o002, 0o001] },
];
export const MODE_COLUMNS = ['讀取', '寫入', '執行'] as const;

/** The three bits above them. */
export const SPECIAL_BITS: readonly { bit: number; label: string }[] = [
  { bit: 0o4000, label: '設定使用者 ID(setuid)' },
  { bit: 0o2000, label: '設定群組 ID(setgid)' },
  { bit: 0o1000, label: '黏著位元(sticky)' },
];

const TYPE_FOLDER = 0o040000;
const TYPE_LINK = 0o120000;
const TYPE_FILE = 0o100000;

/** The items of an SFTP pane the action changes: the selection, else the cursor item. */
export function permissionTargets(side: Side): string[] {
  const tab = tabOf(side);
  const selected = visible(side).filter((e) => e.name !== '..' && tab.selected.has(e.name));
  if (selected.length > 0) return selected.map((e) => joinPath(tab.path, e.name));
  const entry = cursorEntry(side);
  if (entry === null || entry.name === '..') return [];
  return [joinPath(tab.path, entry.name)];
}

/** Whether the side shows a folder of an SFTP server (where the dialog serves). */
export function onSftpFolder(side: Side): boolean {
  return locationKind(tabOf(side)) === 'sftp';
}

/** Opens the dialog for the side's items, or says why it cannot. */
export function editPermissions(side: Side): void {
  const paths = permissionTargets(side);
  if (paths.length === 0 || paths.length > MAX_ITEMS) {
    panelStore.toast(translateUi('請選取 1 至 64 個 SFTP 項目'));
    return;
  }
  panelStore.setDialog({ type: 'sftp-props', directory: tabOf(side).path, paths });
}

// ---------------------------------------------------------------------------------------------
// The bits as text

/** "0644": the permission bits in four octal digits. */
export function modeOctal(mode: number): string {
  return (mode & 0o7777).toString(8).padStart(4, '0');
}

/** "drwxr-sr-x": the kind and the permission bits as letters, the special bits in place. */
export function modeLetters(mode: number, fileType: number | null): string {
  const kind =
    fileType === TYPE_FOLDER
      ? 'd'
      : fileType === TYPE_LINK
        ? 'l'
        : fileType === TYPE_FILE
          ? '-'
          : '?';
  const letter = (bit: number, c: string) => (mode & bit ? c : '-');
  // An execute place with a special bit shows s or t, in capitals when execute is off.
  const special = (exec: number, bit: number, c: string) =>
    mode & bit ? (mode & exec ? c : c.toUpperCase()) : letter(exec, 'x');
  return (
    kind +
    letter(0o400, 'r') +
    letter(0o200, 'w') +
    special(0o100, 0o4000, 's') +
    letter(0o040, 'r') +
    letter(0o020, 'w') +
    special(0o010, 0o2000, 's') +
    letter(0o004, 'r') +
    letter(0o002, 'w') +
    special(0o001, 0o1000, 't')
  );
}

/** The bits a text of one to four octal digits names, else null. */
export function parseMode(text: string): number | null {
  const t = text.trim();
  return /^[0-7]{1,4}$/.test(t) ? parseInt(t, 8) : null;
}

/** The owner or group id a decimal text names, else null. */
export function parseId(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,10}$/.test(t)) return null;
  const n = Number(t);
  return n <= MAX_ID ? n : null;
}

/** "1000 (alice)": an id with the name the server gave for it; "—" when there is no id. */
export function idLabel(id: number | null, names: Readonly<Record<string, string>>): string {
  if (id === null) return '—';
  const name = names[String(id)];
  return name ? `${id} (${name})` : String(id);
}

// ---------------------------------------------------------------------------------------------
// The form and the change it asks for

export interface PermissionRow {
  path: string;
  attrs: SftpPermAttrs | null;
  error: string | null;
}

/** The rows of the `sftp_permissions` answer, one per asked path, in order. */
export function permissionRows(answer: SftpPermissions | null | undefined): PermissionRow[] {
  if (!answer || !Array.isArray(answer.rows)) return [];
  return answer.rows.map((row) => ({
    path: typeof row?.path === 'string' ? row.path : '',
    attrs: row?.attrs && typeof row.attrs === 'object' ? row.attrs : null,
    error: typeof row?.error === 'string' ? row.error : null,
  }));
}

/** The rows the change may take: read, and changeable. */
export function editableRows(rows: readonly PermissionRow[]): PermissionRow[] {
  return rows.filter((r) => r.attrs?.editable === true);
}

/** The texts of the dialog's three fields. */
export interface PermissionForm {
  mode: string;
  uid: string;
  gid: string;
}

/** One value all the rows share, else null (also when one of them has none). */
function shared(rows: readonly PermissionRow[], key: 'mode' | 'uid' | 'gid'): number | null {
  const values = rows.map((r) => r.attrs?.[key] ?? null);
  if (values.length === 0 || values.some((v) => v === null || v !== values[0])) return null;
  return values[0];
}

/** The fields as the dialog opens: what the items share, else empty (left as they are). */
export function initialForm(rows: readonly PermissionRow[]): PermissionForm {
  const editable = editableRows(rows);
  const mode = shared(editable, 'mode');
  const uid = shared(editable, 'uid');
  const gid = shared(editable, 'gid');
  return {
    mode: mode === null ? '' : modeOctal(mode),
    uid: uid === null ? '' : String(uid),
    gid: gid === null ? '' : String(gid),
  };
}

/**
 * The change the fields ask for: only what differs from the fields as they opened (an emptied
 * field leaves its value as it is), or why the fields cannot be sent.
 */
export function patchOf(
  form: PermissionForm,
  initial: PermissionForm,
): { patch: PermissionPatch } | { error: string } {
  const fields = [
    [form.mode, initial.mode, parseMode, translateUi('權限要用 1 至 4 位八進位數字(0 至 7777)')],
    [form.uid, initial.uid, parseId, translateUi('擁有者要用 0 至 4294967294 的數字(UID)')],
    [form.gid, initial.gid, parseId, translateUi('群組要用 0 至 4294967294 的數字(GID)')],
  ] as const;
  const values: (number | null)[] = [];
  for (const [text, was, parse, error] of fields) {
    if (text.trim() === '') {
      values.push(null);
      continue;
    }
    const n = parse(text);
    if (n === null) return { error };
    // "644" for "0644" changes nothing.
    values.push(was !== '' && parse(was) === n ? null : n);
  }
  const [mode, uid, gid] = values;
  if (mode === null && uid === null && gid === null)
    return { error: translateUi('沒有要變更的權限、擁有者或群組') };
  return { patch: { mode, uid, gid } };
}

/** The mode field after a bit was switched: from the bits it names (none when it names none). */
export function toggledMode(text: string, bit: number, on: boolean): string {
  const mode = parseMode(text) ?? 0;
  return modeOctal(on ? mode | bit : mode & ~bit);
}

// ---------------------------------------------------------------------------------------------
// The job's report

export interface PermissionOutcome {
  path: string;
  /** The record read back after the change; null when it failed or could not be read back. */
  attrs: SftpPermAttrs | null;
  updated: boolean;
  error: string | null;
}

/** The entries of the job's `report`, in order; malformed ones are left out. */
export function permissionReport(data: unknown): PermissionOutcome[] {
  const report = (data as { report?: unknown } | null)?.report;
  if (!Array.isArray(report)) return [];
  const out: PermissionOutcome[] = [];
  for (const item of report as unknown[]) {
    const e = item as { path?: unknown; attrs?: unknown; updated?: unknown; error?: unknown };
    if (typeof e?.path !== 'string') continue;
    out.push({
      path: e.path,
      attrs: e.attrs !== null && typeof e.attrs === 'object' ? (e.attrs as SftpPermAttrs) : null,
      updated: e.updated === true,
      error: typeof e.error === 'string' ? e.error : null,
    });
  }
  return out;
}
