// The terminal menu and the terminal button of each pane header. The menu lists every terminal
// kind with its scan note, digit key, AI and administrator buttons; on an SFTP folder of a saved
// connection it offers the one SSH terminal of that host. What each choice does is the
// launcher's (launcher.ts).

import { useEffect, useRef } from 'react';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { itemName } from '../../core/paths';
import { runAction } from '../actionRuns';
import { useStore, useStoreOf } from '../useStore';
import {
  closeTerminalMenu,
  kindInfo,
  launchTerminal,
  lastTerm,
  menuRow,
  offeredKind,
  openLastTerminal,
  openSshTerminal,
  openSupervised,
  openTerminalMenu,
  rescanTerminals,
  sshConnectionOf,
  TERMINAL_KINDS,
  terminalFolder,
  terminalMenu,
  termScan,
  terminalMenuKey,
  type KindInfo,
} from './launcher';
import './terminal.css';

const MENU_WIDTH = 460;
const HOST_WIDTH = 340;

/** Where a menu of `width` hangs from the point (x, y) in a window of the given size. */
export function menuBox(
  x: number,
  y: number,
  width: number,
  room: { width: number; height: number },
  keepBelow: number,
): { left: number; top: number; width: number } {
  const left = Math.max(8, Math.min(x - width, room.width - width - 8));
  return { left, top: Math.min(y, room.height - keepBelow), width };
}

function Kbd({ children }: { children: string }) {
  return <kbd className="tw-kbd">{children}</kbd>;
}

function Tile({ info }: { info: KindInfo }) {
  return (
    <span
      className="term-tile"
      aria-hidden="true"
      style={{
        color: info.color,
        borderColor: `color-mix(in srgb, ${info.color} 45%, var(--tw-line))`,
      }}
    >
      {info.glyph}
    </span>
  );
}

function choose(run: () => unknown): void {
  closeTerminalMenu();
  void run();
}

function KindRow({ info, side, last }: { info: KindInfo; side: Side; last: boolean }) {
  // The scan's label and note are the back end's texts; the page's own label is its text.
  const scanned = menuRow(info.kind);
  const row = {
    ...scanned,
    label: translateUi(translateBackend(scanned.label)),
    detail: translateBackend(scanned.detail),
  };
  const off = !row.available;
  const shell = info.kind === 'cmd' || info.kind === 'powershell' || info.kind === 'pwsh';
  const agent = info.kind === 'claude' || info.kind === 'codex';
  return (
    <div
      className={'term-row' + (off ? ' missing' : '') + (last ? ' last' : '')}
      data-kind={info.kind}
    >
      <button
        type="button"
        className="term-main"
        disabled={off}
        onClick={() => choose(() => launchTerminal(info.kind, false, side))}
      >
        <Tile info={info} />
        <span className="term-text">
          <b>{row.label}</b>
          <span className="term-detail">{row.detail}</span>
        </span>
        <Kbd>{String(info.digit)}</Kbd>
      </button>
      {shell && (
        <button
          type="button"
          className="term-side"
          disabled={off}
          title={translateUi('在 {0} 開啟 AI 助手', row.label)}
          onClick={() => choose(() => runAction(`term.ai.${info.kind}`, side))}
        >
          AI
        </button>
      )}
      {agent && (
        <button
          type="button"
          className="term-side"
          disabled={off}
          title={translateUi('在內嵌的 AI 終端機開啟 {0},由右邊的 AI 監工', row.label)}
          onClick={() => choose(() => openSupervised(info.kind as 'claude' | 'codex', side))}
        >
          AI
        </button>
      )}
      <button
        type="button"
        className="term-side"
        disabled={off}
        title={translateUi('以系統管理員身分開啟(會要求輸入密碼)')}
        onClick={() => choose(() => launchTerminal(info.kind, true, side))}
      >
        {translateUi('管理員')}
      </button>
    </div>
  );
}

function LocalMenu({ side, x, y }: { side: Side; x: number; y: number }) {
  const settings = useStore((s) => s.settings);
  const scanning = useStoreOf(terminalMenu, (m) => m.scanning);
  const hide = settings.hideMissingTerms === true;
  const scan = termScan();
  const offered = TERMINAL_KINDS.filter((k) => offeredKind(k.kind, scan));
  const missing = offered.filter((k) => !menuRow(k.kind, scan).available).length;
  // A stored "powershell" opens the same login shell as the first row.
  const last = lastTerm() === 'powershell' ? 'cmd' : lastTerm();
  const folder = terminalFolder(side);
  const room = { width: window.innerWidth, height: window.innerHeight };
  const box = menuBox(x, y, Math.min(MENU_WIDTH, room.width - 16), room, 440);
  return (
    <div
      id="tw-term-menu"
      className="term-menu"
      role="menu"
      style={box}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="term-head">
        {translateUi('在這裡開啟終端機')} <b>{itemName(folder)}</b>
        <span className="term-folder">{' · ' + folder}</span>
      </div>
      {offered
        .filter((k) => !hide || menuRow(k.kind, scan).available)
        .map((info) => (
          <KindRow key={info.kind} info={info} side={side} last={info.kind === last} />
        ))}
      <div className="term-options">
        <label>
          <input
            type="checkbox"
            checked={hide}
            onChange={(e) => void panelStore.updateSettings({ hideMissingTerms: e.target.checked })}
          />
          {translateUi('隱藏未安裝的')}
          {missing > 0 && ` (${missing})`}
        </label>
        <button
          type="button"
          className="tw-button"
          disabled={scanning}
          title={translateUi('重新檢查這台電腦裝了哪些終端機與工具(平常不會自動檢查)')}
          onClick={() => void rescanTerminals()}
        >
          {translateUi(scanning ? '掃描中…' : '重新掃描')}
        </button>
      </div>
      <div className="term-foot">
        {translateUi('按數字鍵直接開啟,')}
        <Kbd>Shift</Kbd>
        {translateUi('+數字 = 管理員 ·')}
        <Kbd>Esc</Kbd>
        {translateUi('關閉')}
      </div>
    </div>
  );
}

function HostMenu({ side, x, y }: { side: Side; x: number; y: number }) {
  const saved = sshConnectionOf(side)!;
  const room = { width: window.innerWidth, height: window.innerHeight };
  const box = menuBox(x, y, HOST_WIDTH, room, 200);
  const row = useRef<HTMLButtonElement>(null);
  useEffect(() => row.current?.focus(), []);
  return (
    <div
      id="tw-term-menu"
      className="term-menu"
      role="menu"
      style={box}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="term-head">
        {translateUi('在這台主機開啟終端機')} <b>{saved.name}</b>
        <span className="term-folder">{` · ${saved.user}@${saved.host}`}</span>
      </div>
      <div className="term-row last">
        <button
          ref={row}
          type="button"
          className="term-main"
          onClick={() => choose(() => openSshTerminal(side))}
        >
          <span className="term-tile" aria-hidden="true">
            ⌨
          </span>
          <span className="term-text">
            <b>{translateUi('SSH AI 終端')}</b>
            <span className="term-detail">{translateUi('開啟這台主機的終端機,AI 助手在旁邊')}</span>
          </span>
          <Kbd>1</Kbd>
        </button>
      </div>
      <div className="term-foot">
        {translateUi('按')}
        <Kbd>1</Kbd>
        {translateUi('或 Enter 開啟 ·')}
        <Kbd>Esc</Kbd>
        {translateUi('關閉')}
      </div>
    </div>
  );
}

/** The open menu, with its keys (before every other handler) and the press outside that closes it. */
export function TerminalMenu() {
  const open = useStoreOf(terminalMenu, (m) => m.open);
  useStore((s) => s.remotes);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || !terminalMenuKey(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const onPress = () => closeTerminalMenu();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onPress);
    };
  }, [open]);
  if (!open) return null;
  return sshConnectionOf(open.side) ? (
    <HostMenu side={open.side} x={open.x} y={open.y} />
  ) : (
    <LocalMenu side={open.side} x={open.x} y={open.y} />
  );
}

/** The two terminal buttons of a pane header: open the last kind here, and the menu. */
export function TerminalButton({ side }: { side: Side }) {
  useStore((s) => s.panes[side].tabs[s.panes[side].active]?.path);
  useStore((s) => s.settings.lastTerm);
  useStore((s) => s.remotes);
  const ssh = sshConnectionOf(side) !== null;
  const group = useRef<HTMLSpanElement>(null);
  const label = translateUi(kindInfo(lastTerm()).label);
  const mainTitle = ssh
    ? translateUi('開啟 SSH AI 終端 (Ctrl+Shift+T)')
    : translateUi('在此開啟 {0} (Ctrl+Shift+T)', label);
  const caretTitle = translateUi('選擇終端機 / 系統管理員 (Alt+T)');
  return (
    <span ref={group} className="term-buttons">
      <button
        type="button"
        id={`tw-term-open-${side}`}
        className="nav-button"
        title={mainTitle}
        aria-label={mainTitle}
        onClick={() => {
          panelStore.setSide(side);
          void openLastTerminal(false, side);
        }}
      >
        {ssh ? '⌨' : '›_'}
      </button>
      <button
        type="button"
        id={`tw-term-caret-${side}`}
        className="nav-button term-caret"
        title={caretTitle}
        aria-label={caretTitle}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={() => {
          panelStore.setSide(side);
          const box = group.current?.getBoundingClientRect();
          openTerminalMenu(side, box?.right ?? window.innerWidth, (box?.bottom ?? 0) + 6);
        }}
      >
        ▾
      </button>
    </span>
  );
}
