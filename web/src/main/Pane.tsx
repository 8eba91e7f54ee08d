// One file pane: header with the path bar, the tab strip, the filter box, the listing, the
// connection cover and the footer. The pane reads the store and changes it only through the
// store's operations.

import { useEffect, useRef, useState } from 'react';
import { Marked } from '../components/Marks';
import { api } from '../core/api';
import { formatSize } from '../core/formats';
import { translateUi } from '../core/lang';
import {
  failureText,
  panelStore,
  visibleEntries,
  type Entry,
  type Pane as PaneRecord,
  type Tab,
} from '../core/panelStore';
import { archiveFileOf, isRemote, isSearchPath } from '../core/paths';
import { FileList } from './FileList';
import { useDropping } from './fileList/transfer';
import { driveFor, paneError, paneLabel, paneStatusText } from './frame';
import { PathBar } from './PathBar';
import { DriveButton } from './drives/DriveMenu';
import { ResultsBar } from '../search/ResultsBar';
import { TabStrip } from './TabStrip';
import { BranchStrip } from './branch/BranchStrip';
import { TerminalButton } from './terminal/TerminalMenu';
import { InPaneTree } from './tree/TreePanes';
import { cachedSize } from '../core/store/sizes';
import { sizeCache } from '../core/store/sizesPage';
import { treeFocus } from '../core/treeViews';
import { useStore, useStoreOf } from './useStore';
import { runAction } from './actionRuns';
import { isProductionLocation, RemoteBar } from './remote/RemoteBar';
import type { RemoteProfile } from '../core/connectionForm';

const encodings: [string, string][] = [
  ['auto', '自動偵測'],
  ['utf-8', 'UTF-8'],
  ['gbk', 'GBK(簡體)'],
  ['big5', 'Big5(繁體)'],
  ['shift_jis', 'Shift_JIS(日文)'],
  ['euc-kr', 'EUC-KR(韓文)'],
  ['cp437', 'CP437(DOS)'],
];

/** RAR and 7z archives store Unicode names: their encoding is never asked or chosen. */
const unicodeNames = /\.(rar|cbr|7z)$/i;

/** The file-name encoding of an archive. */
function EncodingChoice({ side, archive }: { side: number; archive: string }) {
  const [value, setValue] = useState('auto');
  useEffect(() => {
    let live = true;
    api.archiveEncoding(archive).then(
      (enc) => live && setValue(typeof enc === 'string' && enc !== '' ? enc : 'auto'),
      () => live && setValue('auto'),
    );
    return () => {
      live = false;
    };
  }, [archive]);
  return (
    <select
      className="encoding-choice"
      value={value}
      title={translateUi('檔名編碼(檔名亂碼時手動切換)')}
      onChange={async (e) => {
        const next = e.target.value;
        setValue(next);
        try {
          await api.archiveSetEncoding(archive, next === 'auto' ? null : next);
          await panelStore.reload(side);
        } catch (err) {
          panelStore.toast(failureText(err), 'error');
        }
      }}
    >
      {encodings.map(([v, label]) => (
        <option key={v} value={v}>
          {translateUi(label)}
        </option>
      ))}
    </select>
  );
}

/** The footer's link to the free space of an SFTP folder's file system (the "remote.space"
 *  dialog); its keys press it and go no further, so Enter and Space do not reach the pane. */
function SftpSpaceLink({ side }: { side: number }) {
  const which = side === 1 ? 1 : 0;
  return (
    <button
      type="button"
      id={`tw-sftp-space-${which === 1 ? 'right' : 'left'}`}
      className="pane-foot-link"
      onClick={() => runAction('remote.space', which)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') e.stopPropagation();
      }}
    >
      {translateUi('磁碟空間')}
    </button>
  );
}

function FooterFacts({ side, tab }: { side: number; tab: Tab }) {
  const drives = useStore((s) => s.drives);
  if (isSearchPath(tab.path)) return <Marked text={translateUi('🔎 搜尋結果')} />;
  const archive = archiveFileOf(tab.path);
  if (archive !== null)
    return (
      <>
        <Marked text={translateUi('📦 壓縮檔 ')} />
        {!unicodeNames.test(archive) && <EncodingChoice side={side} archive={archive} />}
      </>
    );
  if (isRemote(tab.path))
    return tab.path.toLowerCase().startsWith('sftp://') ? <SftpSpaceLink side={side} /> : null;
  const drive = driveFor(drives, tab.path);
  if (!drive || typeof drive.free !== 'number') return null;
  return <>{translateUi('可用 {0}', formatSize(drive.free))}</>;
}

function ConnectCover({ side, tab }: { side: number; tab: Tab }) {
  const c = tab.connect!;
  const failed = c.error !== null;
  return (
    <div id={`tw-connect-${side}`} className={failed ? 'connect-cover failed' : 'connect-cover'}>
      <div className="connect-mark">{failed ? '!' : <span className="spinner" />}</div>
      <div className="connect-text">
        {failed ? translateUi('無法連線到 {0}', c.who) : translateUi('正在連線到 {0}…', c.who)}
      </div>
      {failed && <div className="connect-error">{c.error}</div>}
      <div className="connect-buttons">
        {failed && (
          <button type="button" className="tw-button" onClick={() => c.retry()}>
            {translateUi('重試')}
          </button>
        )}
        <button
          type="button"
          className="tw-button"
          onClick={() => {
            panelStore.setSide(side);
            panelStore.cancelLoad(side);
          }}
        >
          {failed ? translateUi('關閉') : translateUi('取消 (Esc)')}
        </button>
      </div>
    </div>
  );
}

function FilterBox({ side, tab, onClose }: { side: number; tab: Tab; onClose: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const t = setTimeout(() => input.current?.focus(), 0);
    return () => clearTimeout(t);
  }, []);
  return (
    <label className="filter-box">
      <span>{translateUi('篩選')}</span>
      <input
        ref={input}
        value={tab.filter}
        placeholder={translateUi('輸入文字即時篩選,Esc 結束')}
        onChange={(e) => panelStore.patchTab(side, { filter: e.target.value })}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            onClose();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            panelStore.patchTab(side, { filter: '' });
            onClose();
          }
        }}
      />
    </label>
  );
}

interface PaneProps {
  side: number;
  pane: PaneRecord;
  active: boolean;
}

export function Pane({ side, pane, active }: PaneProps) {
  const tab = pane.tabs[pane.active];
  const settings = useStore((s) => s.settings);
  const quick = useStore((s) => s.quick);
  const remotes = useStore((s) => s.remotes) as RemoteProfile[];
  const treeOn = useStoreOf(treeFocus, (f) => f.inPanel[side === 1 ? 1 : 0]);
  const [editing, setEditing] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [filterOpen, setFilterOpen] = useState(false);
  const [glow, setGlow] = useState(false);
  const dropping = useDropping(side);
  const search = isSearchPath(tab.path);
  const remote = isRemote(tab.path);
  const prod = remote && isProductionLocation(tab.path, remotes);

  // The activation animation runs once each time the side becomes active.
  useEffect(() => {
    if (!active) return;
    setGlow(false);
    const frame = requestAnimationFrame(() => setGlow(true));
    return () => cancelAnimationFrame(frame);
  }, [active]);

  // Requests from elsewhere in the page (the actions) to edit the path or open the filter.
  useEffect(() => {
    const onFocus = (event: Event) => {
      const { side: which, what } = ((event as CustomEvent).detail ?? {}) as {
        side?: number;
        what?: string;
      };
      if (which !== side) return;
      if (what === 'path') setEditing(true);
      else if (what === 'filter') setFilterOpen(true);
    };
    window.addEventListener('tw:focus', onFocus);
    return () => window.removeEventListener('tw:focus', onFocus);
  }, [side]);

  // The filter box closes by itself once the filter is empty after a change of filter or path.
  const seen = useRef({ filter: tab.filter, path: tab.path });
  useEffect(() => {
    const changed = seen.current.filter !== tab.filter || seen.current.path !== tab.path;
    seen.current = { filter: tab.filter, path: tab.path };
    if (changed && tab.filter === '') setFilterOpen(false);
  }, [tab.filter, tab.path]);

  const visible = visibleEntries(tab, settings);
  const failure = paneError(tab);
  // Measured folders count with their size; a result list's folders are not measured.
  const sizes = useStoreOf(sizeCache, (s) => s.map);
  const folderBytes = (entry: Entry): number | null =>
    search || entry.isSymlink ? null : (cachedSize(sizes, tab.path, entry)?.bytes ?? null);

  return (
    <section
      id={`tw-pane-${side}`}
      role="region"
      data-pane={side}
      aria-label={paneLabel(side, active, tab, search)}
      className={
        'pane' +
        (active ? ' active' : '') +
        (glow ? ' glow' : '') +
        (dropping ? ' dropping' : '') +
        (prod ? ' prod' : '')
      }
      onMouseDown={() => panelStore.setSide(side)}
      onAnimationEnd={(e) => {
        if (e.animationName === 'tw-orbit') setGlow(false);
      }}
    >
      <header className="pane-head">
        <DriveButton side={side === 1 ? 1 : 0} tab={tab} />
        <PathBar
          side={side}
          tab={tab}
          editing={editing}
          onEditing={setEditing}
          historyOpen={historyOpen}
          onHistory={setHistoryOpen}
        />
        <button
          type="button"
          className="nav-button"
          title={translateUi('重新整理 (F2)')}
          aria-label={translateUi('重新整理 (F2)')}
          onClick={() => void panelStore.reload(side)}
        >
          ⟳
        </button>
        {!search && <TerminalButton side={side === 1 ? 1 : 0} />}
      </header>
      <ResultsBar side={side === 1 ? 1 : 0} tab={tab} />
      {remote && <RemoteBar side={side === 1 ? 1 : 0} tab={tab} />}
      {failure && !failure.over && <div className="remote-error">{failure.text}</div>}
      <TabStrip side={side} pane={pane} />
      <BranchStrip side={side} />
      {filterOpen && <FilterBox side={side} tab={tab} onClose={() => setFilterOpen(false)} />}
      <div className="pane-body">
        {treeOn ? (
          <InPaneTree side={side === 1 ? 1 : 0} />
        ) : (
          <FileList side={side} tab={tab} view={pane.view} settings={settings} />
        )}
        {tab.connect !== null && <ConnectCover side={side} tab={tab} />}
        {failure?.over && <div className="pane-error">{failure.text}</div>}
      </div>
      {active && quick !== '' && <div className="quick-text">{quick}</div>}
      <footer className="pane-foot">
        <span className="foot-status">
          {tab.loading
            ? translateUi('載入中…(Esc 取消)')
            : paneStatusText(tab, visible, folderBytes)}
        </span>
        <span className="foot-facts">
          <FooterFacts side={side} tab={tab} />
        </span>
      </footer>
    </section>
  );
}
