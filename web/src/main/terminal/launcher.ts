// The terminal launcher of the main window: which folder a side's terminal opens in, which
// command each choice calls, the cached scan of installed terminals, the default shell of the AI
// terminal, and the state of the terminal menu. The menu itself (TerminalMenu.tsx) only draws
// this state and calls these operations.

import { api, errorText } from '../../core/api';
import { ruleRefusal } from '../../core/gate';
import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { archiveFileOf, isSearchPath, parentPath, parseRemote } from '../../core/paths';
import type {
  LocalShellKind,
  RemoteListEntry,
  TerminalEntry,
  TerminalKind,
} from '../../core/records';
import { createStore } from '../../core/store/store';

export interface KindInfo {
  kind: TerminalKind;
  label: string;
  glyph: string;
  color: string;
  digit: number;
}

// On this system "cmd" and "powershell" both open the user's login shell in the desktop's
// terminal emulator, "gitbash" opens bash, and "pwsh" is PowerShell 7 where it is installed.
// Every stored kind keeps its name and still opens; the menu offers the login shell once.
const KINDS: Readonly<Record<TerminalKind, KindInfo>> = {
  cmd: { kind: 'cmd', label: '登入 shell', glyph: '$', color: '#9aa4b5', digit: 1 },
  powershell: { kind: 'powershell', label: '登入 shell', glyph: '$', color: '#9aa4b5', digit: 1 },
  gitbash: { kind: 'gitbash', label: 'bash', glyph: '$', color: '#f0883e', digit: 1 },
  pwsh: { kind: 'pwsh', label: 'PowerShell 7', glyph: 'PS', color: '#5b9dff', digit: 2 },
  claude: { kind: 'claude', label: 'Claude Code', glyph: '✻', color: '#d97757', digit: 5 },
  codex: { kind: 'codex', label: 'Codex CLI', glyph: '◈', color: '#10a37f', digit: 6 },
};

/**
 * The kinds the menu offers, in menu order, with their page label, tile and digit key (the same
 * digit as the Alt key of the action that opens it). PowerShell 7 is shown only where the scan
 * found it.
 */
export const TERMINAL_KINDS: readonly KindInfo[] = [
  KINDS.cmd,
  KINDS.pwsh,
  KINDS.claude,
  KINDS.codex,
];

const SHELL_KINDS: readonly LocalShellKind[] = ['cmd', 'powershell', 'pwsh'];

export const REMOTE_REFUSAL = '遠端位置無法開啟本機終端機';
export const ELEVATION_SENT = '已送出提權要求,請在認證視窗輸入密碼';

export function isTerminalKind(value: unknown): value is TerminalKind {
  return typeof value === 'string' && Object.hasOwn(KINDS, value);
}

function isShellKind(value: unknown): value is LocalShellKind {
  return SHELL_KINDS.includes(value as LocalShellKind);
}

export function kindInfo(kind: TerminalKind): KindInfo {
  return KINDS[kind];
}

// ---------------------------------------------------------------------------------------------
// Menu state

export interface TerminalMenuState {
  /** Where the menu is open: the side it acts on and the point it hangs from. */
  open: { side: Side; x: number; y: number } | null;
  scanning: boolean;
}

export const terminalMenu = createStore<TerminalMenuState>({ open: null, scanning: false });

export function closeTerminalMenu(): void {
  terminalMenu.set({ open: null });
}

// ---------------------------------------------------------------------------------------------
// Settings

/** The kind last opened; the login shell until one was. */
export function lastTerm(): TerminalKind {
  const value = panelStore.currentSettings().lastTerm;
  return isTerminalKind(value) ? value : 'cmd';
}

/** The last scan's rows that are well formed, by kind; none before the first scan. */
export function termScan(): Map<TerminalKind, TerminalEntry> {
  const scan = panelStore.currentSettings().termScan;
  const rows = new Map<TerminalKind, TerminalEntry>();
  if (!Array.isArray(scan)) return rows;
  for (const row of scan as unknown[]) {
    if (row === null || typeof row !== 'object') continue;
    const r = row as Record<string, unknown>;
    if (!isTerminalKind(r.kind)) continue;
    rows.set(r.kind, {
      kind: r.kind,
      label: typeof r.label === 'string' ? r.label : kindInfo(r.kind).label,
      available: r.available !== false,
      detail: typeof r.detail === 'string' ? r.detail : '',
    });
  }
  return rows;
}

/** Whether the menu offers a kind: PowerShell 7 only once the scan found it. */
export function offeredKind(kind: TerminalKind, scan = termScan()): boolean {
  return kind !== 'pwsh' || scan.get('pwsh')?.available === true;
}

/** A menu row: the scan's entry of the kind, or its page label, available, without a note. */
export function menuRow(kind: TerminalKind, scan = termScan()): TerminalEntry {
  return scan.get(kind) ?? { kind, label: kindInfo(kind).label, available: true, detail: '' };
}

/**
 * The shell of the AI terminal when none is named: the last kind when it is a shell, else the
 * first of pwsh, powershell, cmd the scan found, else powershell.
 */
export function defaultShell(): LocalShellKind {
  const last = panelStore.currentSettings().lastTerm;
  if (isShellKind(last)) return last;
  const scan = termScan();
  for (const kind of ['pwsh', 'powershell', 'cmd'] as const)
    if (scan.get(kind)?.available) return kind;
  return 'powershell';
}

// ---------------------------------------------------------------------------------------------
// The folder of a side

/**
 * The folder a side's terminal opens in: the location; a result list's origin; inside an
 * archive, the folder that holds the archive file.
 */
export function terminalFolder(side: Side): string {
  const path = panelStore.activeTab(side).path;
  if (isSearchPath(path)) return panelStore.searchResultSets.origin(path);
  const archive = archiveFileOf(path);
  if (archive !== null) return parentPath(archive) ?? archive;
  return path;
}

/** The saved SFTP connection a location belongs to (same user, host and port), or null. */
export function savedSftpConnection(
  folder: string,
  remotes: readonly RemoteListEntry[],
): RemoteListEntry | null {
  const url = parseRemote(folder);
  if (!url || url.scheme !== 'sftp' || url.user === null) return null;
  const port = url.port ?? 22;
  return (
    remotes.find(
      (r) =>
        (r.proto ?? 'sftp') === 'sftp' &&
        r.user === url.user &&
        r.host.toLowerCase() === url.host.toLowerCase() &&
        Number(r.port) === port,
    ) ?? null
  );
}

function isRemoteFolder(folder: string): boolean {
  return parseRemote(folder) !== null;
}

/** The gate's answer for the folder, shown as an info toast; true when it allows the rule. */
function folderAllowed(rule: 'local' | 'terminal', folder: string): boolean {
  const refusal = ruleRefusal(rule, { path: folder });
  if (refusal === null) return true;
  panelStore.toast(refusal);
  return false;
}

async function sshTerminal(folder: string): Promise<void> {
  const saved = savedSftpConnection(folder, panelStore.get().remotes);
  if (!saved) {
    panelStore.toast(translateUi(REMOTE_REFUSAL));
    return;
  }
  try {
    await api.sshLaunch(saved.id);
  } catch (err) {
    panelStore.toast(errorText(err), 'error');
  }
}

// ---------------------------------------------------------------------------------------------
// Operations

/** Opens a kind in the side's folder, elevated when `admin`; an SFTP folder opens its SSH terminal. */
export async function launchTerminal(
  kind: TerminalKind,
  admin: boolean,
  side: Side,
): Promise<void> {
  const folder = terminalFolder(side);
  if (!folderAllowed(admin ? 'local' : 'terminal', folder)) return;
  if (isRemoteFolder(folder)) return sshTerminal(folder);
  try {
    await api.termOpen(kind, folder, admin);
  } catch (err) {
    panelStore.toast(errorText(err), 'error');
    return;
  }
  await panelStore.updateSettings({ lastTerm: kind });
  if (admin) panelStore.toast(translateUi(ELEVATION_SENT));
}

export function openLastTerminal(admin: boolean, side: Side): Promise<void> {
  return launchTerminal(lastTerm(), admin, side);
}

/** The embedded AI terminal in the side's folder, with a shell and optionally a coding agent. */
async function localShell(kind: LocalShellKind, agent: string | null, side: Side): Promise<void> {
  const folder = terminalFolder(side);
  if (!folderAllowed('local', folder)) return;
  try {
    await api.localShellLaunch(kind, folder, agent);
  } catch (err) {
    panelStore.toast(errorText(err), 'error');
  }
}

export function openAiShell(kind: LocalShellKind, side: Side): Promise<void> {
  return localShell(kind, null, side);
}

export function openSupervised(agent: 'claude' | 'codex', side: Side): Promise<void> {
  return localShell(defaultShell(), agent, side);
}

/** Asks which terminals are installed and keeps the answer; a failure keeps the old scan. */
export async function rescanTerminals(): Promise<void> {
  if (terminalMenu.get().scanning) return;
  terminalMenu.set({ scanning: true });
  try {
    const rows = await api.termList();
    if (Array.isArray(rows)) await panelStore.updateSettings({ termScan: rows });
  } catch {
    // A failed scan is silent: the menu keeps showing the last one.
  } finally {
    terminalMenu.set({ scanning: false });
  }
}

/**
 * Opens the menu for a side at a point: a folder the gate refuses, or a remote one without a
 * saved SFTP connection, keeps it closed. A scan runs when some kind was never scanned.
 */
export function openTerminalMenu(side: Side, x: number, y: number): void {
  const folder = terminalFolder(side);
  if (!folderAllowed('terminal', folder)) return;
  if (isRemoteFolder(folder)) {
    if (!savedSftpConnection(folder, panelStore.get().remotes)) {
      panelStore.toast(translateUi(REMOTE_REFUSAL));
      return;
    }
    terminalMenu.set({ open: { side, x, y } });
    return;
  }
  terminalMenu.set({ open: { side, x, y } });
  const scan = termScan();
  if (TERMINAL_KINDS.some((k) => !scan.has(k.kind))) void rescanTerminals();
}

/** Whether the side's folder is an SFTP folder of a saved connection (the SSH terminal's place). */
export function sshConnectionOf(side: Side): RemoteListEntry | null {
  return savedSftpConnection(terminalFolder(side), panelStore.get().remotes);
}

/** The folder's SSH terminal, for the host menu's one row. */
export function openSshTerminal(side: Side): Promise<void> {
  return sshTerminal(terminalFolder(side));
}

/**
 * A key while the menu is open (it goes before every other handler): Escape closes; a digit
 * (Shift for elevated, told by the key's code whatever character it gives) opens that kind, or
 * in the host menu 1 and Enter open the SSH terminal. Answers whether the key was taken.
 */
export function terminalMenuKey(event: {
  key: string;
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
}): boolean {
  const open = terminalMenu.get().open;
  if (!open) return false;
  if (event.key === 'Escape') {
    closeTerminalMenu();
    return true;
  }
  if (event.ctrlKey || event.altKey) return false;
  const digit = /^(?:Digit|Numpad)([1-6])$/.exec(event.code)?.[1] ?? /^[1-6]$/.exec(event.key)?.[0];
  const host = sshConnectionOf(open.side) !== null;
  if (host) {
    if (event.key === 'Enter' || digit === '1') {
      closeTerminalMenu();
      void openSshTerminal(open.side);
      return true;
    }
    return false;
  }
  const info = TERMINAL_KINDS.find((k) => String(k.digit) === digit);
  if (info === undefined) return false;
  closeTerminalMenu();
  void launchTerminal(info.kind, event.shiftKey, open.side);
  return true;
}
