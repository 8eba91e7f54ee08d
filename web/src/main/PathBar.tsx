// A pane's path bar: back, forward, history and up, then the crumbs of the location or, while
// editing, the path input. The location-history menu opens under it.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { protocolName, type RemoteProfile } from '../core/connectionForm';
import { MarkIcon } from '../components/Marks';
import { translateUi } from '../core/lang';
import { historyJump, historyList, panelStore, type Tab } from '../core/panelStore';
import { crumbs, isRemote, isSearchPath, itemName, parentPath } from '../core/paths';
import { historyMenuPlacement, pathCommit } from './frame';
import { goBack, goForward, goUp } from './nav';
import { connectSaved } from './remote/remoteOps';

interface PathBarProps {
  side: number;
  tab: Tab;
  editing: boolean;
  onEditing: (on: boolean) => void;
  historyOpen: boolean;
  onHistory: (open: boolean) => void;
}

function resultLabel(path: string): string {
  const set = panelStore.searchResultSets.lookup(path);
  return typeof set?.label === 'string' ? set.label : translateUi('搜尋結果');
}

function commit(side: number, text: string, tab: Tab): void {
  const action = pathCommit(text, tab.path, panelStore.get().remotes as RemoteProfile[]);
  if (action.kind === 'navigate') void panelStore.navigate(side, action.path);
  else if (action.kind === 'saved') void connectSaved(side === 1 ? 1 : 0, action.profile);
}

function PathInput({ side, tab, onDone }: { side: number; tab: Tab; onDone: () => void }) {
  const start = isSearchPath(tab.path) ? panelStore.searchResultSets.origin(tab.path) : tab.path;
  const [text, setText] = useState(start);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Keys typed here are the input's own; the frame's key handling never sees them.
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      onDone();
      commit(side, text, tab);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onDone();
    }
  };

  return (
    <input
      ref={input}
      id={`tw-pane-path-${side}`}
      className="path-input"
      value={text}
      spellCheck={false}
      autoComplete="off"
      aria-label={translateUi('位置')}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={keyDown}
      onBlur={onDone}
    />
  );
}

function Crumbs({ side, tab }: { side: number; tab: Tab }) {
  if (isSearchPath(tab.path)) {
    return (
      <span className="crumbs">
        <span className="crumb last">{resultLabel(tab.path)}</span>
        <span className="crumb-sep">·</span>
        <span className="crumb-note">{translateUi('{0} 個項目', tab.entries.length)}</span>
      </span>
    );
  }
  const list = crumbs(tab.path);
  const proto = isRemote(tab.path) ? protocolName(tab.path) : null;
  return (
    <span className="crumbs">
      {proto && (
        <span className="proto-tag" title={translateUi('遠端連線')}>
          {proto}
        </span>
      )}
      {list.map((c, i) => (
        <span key={c.path + i} className="crumb-wrap">
          {i > 0 && <span className="crumb-sep">›</span>}
          <button
            type="button"
            className={i === list.length - 1 ? 'crumb last' : 'crumb'}
            onClick={() => void panelStore.navigate(side, c.path)}
          >
            {c.path.endsWith('>') ? (
              <MarkIcon mark="📦" label={translateUi('壓縮檔內')} />
            ) : (
              c.label
            )}
          </button>
        </span>
      ))}
    </span>
  );
}

function HistoryMenu({
  side,
  tab,
  bar,
  onClose,
}: {
  side: number;
  tab: Tab;
  bar: HTMLElement;
  onClose: () => void;
}) {
  const entries = historyList(tab);
  const [at, setAt] = useState(() =>
    Math.max(
      0,
      entries.findIndex((e) => e.current),
    ),
  );
  const atNow = useRef(at);
  atNow.current = at;
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(() =>
    historyMenuPlacement(bar.getBoundingClientRect(), window.innerWidth, window.innerHeight),
  );

  useLayoutEffect(() => {
    setPlace(
      historyMenuPlacement(bar.getBoundingClientRect(), window.innerWidth, window.innerHeight),
    );
  }, [bar]);

  const pick = (index: number) => {
    onClose();
    const jump = historyJump(tab, entries[index].at);
    if (!jump) return;
    panelStore.patchTab(side, { back: jump.back, fwd: jump.fwd });
    void panelStore.navigate(side, jump.path, { push: false });
  };

  useEffect(() => {
    // The open menu takes the keys before anything else on the page.
    const key = (event: globalThis.KeyboardEvent) => {
      const take = () => {
        event.preventDefault();
        event.stopPropagation();
      };
      if (event.key === 'Escape' || (event.altKey && event.key === 'ArrowDown')) {
        take();
        onClose();
      } else if (event.key === 'ArrowDown') {
        take();
        setAt((i) => Math.min(entries.length - 1, i + 1));
      } else if (event.key === 'ArrowUp') {
        take();
        setAt((i) => Math.max(0, i - 1));
      } else if (event.key === 'Home') {
        take();
        setAt(0);
      } else if (event.key === 'End') {
        take();
        setAt(entries.length - 1);
      } else if (event.key === 'Enter') {
        take();
        pick(atNow.current);
      } else if (event.key === 'Tab') {
        take();
      }
    };
    const press = (event: MouseEvent) => {
      const target = event.target as Node;
      // A press on the history button is left to its click, which closes the menu; closing here
      // too would let that click open it again.
      if (menu.current?.contains(target) || bar.querySelector('.history-toggle')?.contains(target))
        return;
      onClose();
    };
    window.addEventListener('keydown', key, true);
    window.addEventListener('mousedown', press, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('mousedown', press, true);
    };
  });

  return (
    <div
      ref={menu}
      className="history-menu"
      role="menu"
      style={{ left: place.left, top: place.top, width: place.width, maxHeight: place.maxHeight }}
    >
      <div className="history-title">{translateUi('歷史位置(新的在上)')}</div>
      <div className="history-items">
        {entries.map((e, i) => (
          <div
            key={e.at}
            role="menuitem"
            className={'history-item' + (i === at ? ' hot' : '') + (e.current ? ' current' : '')}
            onMouseEnter={() => setAt(i)}
            onClick={() => pick(i)}
          >
            <span className="history-mark">{e.current ? '●' : ''}</span>
            <span className="history-path">
              {isSearchPath(e.path) ? (
                <>
                  <MarkIcon mark="🔎" /> {resultLabel(e.path)}
                </>
              ) : (
                e.path
              )}
            </span>
            {e.current && <span className="history-now">{translateUi('目前')}</span>}
          </div>
        ))}
      </div>
      <div className="history-keys">
        <kbd>↑</kbd> <kbd>↓</kbd> <kbd>Enter</kbd> {translateUi('前往')} · <kbd>Esc</kbd>{' '}
        {translateUi('關閉')}
      </div>
    </div>
  );
}

/** The page event that opens a side's location-history menu (detail: the side). */
export const HISTORY_MENU = 'tw:history-menu';

export function PathBar({ side, tab, editing, onEditing, historyOpen, onHistory }: PathBarProps) {
  const bar = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const open = (event: Event) => {
      if ((event as CustomEvent).detail === side) onHistory(true);
    };
    window.addEventListener(HISTORY_MENU, open);
    return () => window.removeEventListener(HISTORY_MENU, open);
  }, [side, onHistory]);
  const search = isSearchPath(tab.path);
  const hasParent = parentPath(tab.path) !== null;
  const origin = search ? panelStore.searchResultSets.origin(tab.path) : '';
  const upTitle = search
    ? translateUi('回到原本的資料夾 {0} (Backspace)', itemName(origin) || origin)
    : translateUi('上一層 (Backspace)');

  return (
    <div
      ref={bar}
      className={editing ? 'path-bar editing' : 'path-bar'}
      onClick={(e) => {
        // The bar's empty area (not a button or the input) starts editing.
        if (!editing && !(e.target as HTMLElement).closest('button, input, .history-menu'))
          onEditing(true);
      }}
      onDoubleClick={() => !editing && onEditing(true)}
    >
      <button
        type="button"
        className="nav-button"
        disabled={tab.back.length === 0}
        title={translateUi('上一個位置 (Alt+←)')}
        aria-label={translateUi('上一個位置 (Alt+←)')}
        onClick={() => goBack(side)}
      >
        ←
      </button>
      <button
        type="button"
        className="nav-button"
        disabled={tab.fwd.length === 0}
        title={translateUi('下一個位置 (Alt+→)')}
        aria-label={translateUi('下一個位置 (Alt+→)')}
        onClick={() => goForward(side)}
      >
        →
      </button>
      <button
        type="button"
        className="nav-button history-toggle"
        disabled={tab.back.length === 0 && tab.fwd.length === 0}
        title={translateUi('歷史位置清單 (Alt+↓)')}
        aria-label={translateUi('歷史位置清單 (Alt+↓)')}
        onClick={() => {
          panelStore.setSide(side);
          onHistory(!historyOpen);
        }}
      >
        ▾
      </button>
      <button
        type="button"
        className="nav-button"
        disabled={!hasParent && !search}
        title={upTitle}
        aria-label={upTitle}
        onClick={() => goUp(side)}
      >
        ↑
      </button>
      {editing ? (
        <PathInput side={side} tab={tab} onDone={() => onEditing(false)} />
      ) : (
        <Crumbs side={side} tab={tab} />
      )}
      {historyOpen && bar.current && (
        <HistoryMenu side={side} tab={tab} bar={bar.current} onClose={() => onHistory(false)} />
      )}
    </div>
  );
}
