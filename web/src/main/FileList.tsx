// The body of a pane: the visible entries of the side's active tab in the list, detail or
// thumbnail view. Only the units in view (rows, list columns or tile rows) plus a small overscan
// are built, so a folder of 100,000 entries scrolls as lightly as a small one. Keys and pointer
// input move the cursor and the selection by the rules of core/selection.ts, open entries, drag
// items to a pane or folder, and open the list's own context menu.

import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { api } from '../core/api';
import { internalDrop } from '../core/dropRules';
import { extensionOf, isSingleGzip } from '../core/fileNames';
import { translateBackend, translateUi } from '../core/lang';
import {
  emptyText,
  headerCells,
  listGeometry,
  overscanOf,
  scrollToShow,
  thumbnailSize,
  typeColorOf,
  typeColorRules,
  unitCount,
  unitOf,
  unitSize,
  unitsInView,
  wantsThumbnail,
} from '../core/listLayout';
import {
  panelStore,
  visibleEntries,
  type ClipboardRecord,
  type Entry,
  type Settings,
  type Tab,
  type View,
} from '../core/panelStore';
import { archiveFileOf, isSearchPath, itemName, joinPath, parentPath } from '../core/paths';
import {
  defaultDoubleClick,
  dragNames,
  dragStarted,
  indexOfName,
  isDoubleClick,
  readDoubleClickMetrics,
  type CursorMove,
  type DoubleClickMetrics,
  type Press,
} from '../core/selection';
import { ContextMenu, type MenuRequest } from './fileList/ContextMenu';
import { branchFolder, branchRootOf } from './branch/branchView';
import { runAction } from './actionRuns';
import { followTab, renameStore } from './files/rename';
import {
  BriefRow,
  DetailRow,
  sizeCell,
  Tile,
  type FolderSizeView,
  type UnitFlags,
} from './fileList/rows';
import { paneAt, requestTransfer, setDragOver, useShellDrops } from './fileList/transfer';
import { wantsProgramIcon } from './fileList/programIcons';
import { cachedSize, followPaneRoots, sizeKey } from '../core/store/sizes';
import { sizeCache, sizeRequests } from '../core/store/sizesPage';
import { shallowEqual, useStore, useStoreOf } from './useStore';

import './fileList/fileList.css';

/** Height of the detail view's header, which stays on top of the rows. */
const HEADER = 26;

// The desktop's double-click metrics, asked once per page.
let doubleClick: DoubleClickMetrics = defaultDoubleClick;
let doubleClickAsked = false;
function askDoubleClick(): void {
  if (doubleClickAsked) return;
  doubleClickAsked = true;
  api.doubleClickMetrics().then(
    (answer) => (doubleClick = readDoubleClickMetrics(answer) ?? doubleClick),
    () => undefined,
  );
}

const moveKeys: Record<string, CursorMove> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  PageUp: 'pageup',
  PageDown: 'pagedown',
  Home: 'home',
  End: 'end',
};

/** Lower-cased paths of a cut on the page's clipboard; null when it holds no cut. */
function cutPaths(clipboard: ClipboardRecord | null): Set<string> | null {
  if (clipboard === null || !clipboard.cut) return null;
  return new Set(clipboard.paths.map((p) => p.toLowerCase()));
}

// The size queue follows the roots the panes show, once per page.
let followingRoots = false;
function followRoots(): void {
  if (followingRoots) return;
  followingRoots = true;
  followPaneRoots(panelStore, sizeRequests);
}

// --- pointer gestures -------------------------------------------------------------------------

interface LeftDrag {
  kind: 'left';
  x: number;
  y: number;
  started: boolean;
  names: string[];
  ghost: HTMLElement | null;
}

interface RightDrag {
  kind: 'right';
  x: number;
  y: number;
  started: boolean;
  name: string;
  selecting: boolean;
}

function ghostText(names: readonly string[], move: boolean): string {
  const what = names.length === 1 ? itemName(names[0]) : translateUi('{0} 個項目', names.length);
  return (move ? translateUi('移動 ') : translateUi('複製 ')) + what;
}

// --- the list ---------------------------------------------------------------------------------

interface FileListProps {
  side: number;
  tab: Tab;
  view: View;
  settings: Settings;
}

export const FileList = memo(function FileList({ side, tab, view, settings }: FileListProps) {
  const visible = visibleEntries(tab, settings);
  const active = useStore((s) => s.side === side);
  const clipboard = useStore((s) => s.clipboard);
  const sizes = useStoreOf(sizeCache, (s) => ({ map: s.map, busy: s.busy }), shallowEqual);
  const scroller = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [scroll, setScroll] = useState(0);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  useShellDrops();

  const geometry = useMemo(
    () =>
      listGeometry({
        density: settings.density,
        font: settings.font,
        view,
        width: size.width,
        height: size.height,
      }),
    [settings.density, settings.font, view, size.width, size.height],
  );
  const colors = useMemo(() => typeColorRules(settings.typeColors), [settings.typeColors]);
  const cut = useMemo(() => cutPaths(clipboard), [clipboard]);
  const cursorIndex = indexOfName(visible, tab.cursor);

  // The latest values for the handlers installed on the window during a gesture.
  const latest = useRef({ tab, visible });
  latest.current = { tab, visible };

  // The item under rename in this side's tab, if any; a change of tab or folder ends the rename.
  const renamed = useStoreOf(renameStore, (s) =>
    s.rename !== null && s.rename.side === side && s.rename.tabId === tab.id ? s.rename.name : null,
  );
  useEffect(() => followTab(side, { id: tab.id, path: tab.path }), [side, tab.id, tab.path]);

  useEffect(askDoubleClick, []);
  useEffect(followRoots, []);

  // Automatic folder sizes: every new path or listing of the tab asks for the sizes it lacks.
  const autoSize = settings.autoSize === true;
  useEffect(() => {
    if (autoSize && !tab.loading) sizeRequests.requestListingSizes(tab.path, tab.entries);
  }, [autoSize, tab.loading, tab.path, tab.entries]);

  // The list's size, measured on mount and on every change.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setSize((s) =>
        s.width === el.clientWidth && s.height === el.clientHeight
          ? s
          : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The active side's list tells the store its shape (page size, column and row lengths).
  useEffect(() => {
    if (!active) return;
    panelStore.setListMetrics({
      view,
      pageSize: geometry.pageSize,
      rowsPerColumn: geometry.rowsPerColumn,
      tilesPerRow: geometry.tilesPerRow,
    });
  }, [active, view, geometry]);

  // Scroll the least distance that shows the cursor's unit; to the start without a cursor.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || size.height === 0) return;
    const horizontal = view === 'list';
    const now = horizontal ? el.scrollLeft : el.scrollTop;
    const room = horizontal ? el.clientWidth : el.clientHeight - (view === 'detail' ? HEADER : 0);
    const unit = unitSize(view, geometry);
    const next =
      cursorIndex < 0
        ? 0
        : scrollToShow(now, room, unitOf(cursorIndex, view, geometry) * unit, unit);
    if (next !== now) {
      if (horizontal) el.scrollLeft = next;
      else el.scrollTop = next;
    }
    setScroll(horizontal ? el.scrollLeft : el.scrollTop);
  }, [cursorIndex, tab.path, view, geometry, size.height]);

  // --- keys -----------------------------------------------------------------------------------

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || e.defaultPrevented || e.nativeEvent.isComposing) return;
    if (e.metaKey || e.altKey) return;
    const move = moveKeys[e.key];
    if (move !== undefined && !e.ctrlKey) {
      panelStore.moveCursor(side, move, e.shiftKey);
    } else {
      // Insert, Space and Enter are actions: the window's key handler runs them.
      return;
    }
    e.preventDefault();
  };

  // --- pointer --------------------------------------------------------------------------------

  const lastPress = useRef<Press | null>(null);
  const gesture = useRef<LeftDrag | RightDrag | null>(null);
  // A context menu asked for while the right button is still down waits for the release: a
  // right drag swallows it. `swallow` covers the desktops that send the menu after the release.
  const pendingMenu = useRef<MenuRequest | null>(null);
  const swallow = useRef(false);

  const unitAt = (target: EventTarget | null): { index: number; entry: Entry } | null => {
    const el = (target as Element | null)?.closest?.('[data-index]');
    if (!el || !scroller.current?.contains(el)) return null;
    const index = Number(el.getAttribute('data-index'));
    const entry = latest.current.visible[index];
    return entry ? { index, entry } : null;
  };

  const endGesture = useCallback(() => {
    const g = gesture.current;
    gesture.current = null;
    if (g?.kind === 'left') {
      g.ghost?.remove();
      setDragOver(null);
    }
  }, []);

  const onMove = useCallback(
    (e: PointerEvent) => {
      const g = gesture.current;
      if (!g) return;
      if (!g.started) {
        if (!dragStarted(g, e.clientX, e.clientY)) return;
        g.started = true;
        if (g.kind === 'right') panelStore.paintEntry(side, g.name, g.selecting);
        else {
          g.ghost = document.createElement('div');
          g.ghost.className = 'dragghost';
          document.body.appendChild(g.ghost);
        }
      }
      if (g.kind === 'right') {
        const el = document.elementFromPoint(e.clientX, e.clientY)?.closest('[data-name]');
        const name = el && scroller.current?.contains(el) ? el.getAttribute('data-name') : null;
        if (name !== null) panelStore.paintEntry(side, name, g.selecting);
        return;
      }
      // Items cannot be dragged out of the window yet: the drag stays in the page.
      g.ghost!.textContent = ghostText(g.names, e.shiftKey);
      g.ghost!.style.transform = `translate(${e.clientX + 14}px, ${e.clientY + 10}px)`;
      setDragOver(paneAt(e.clientX, e.clientY));
    },
    [side],
  );

  const onUp = useCallback(
    (e: PointerEvent) => {
      const g = gesture.current;
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
      endGesture();
      if (!g) return;
      if (g.kind === 'right') {
        const menuWaiting = pendingMenu.current;
        pendingMenu.current = null;
        if (g.started) swallow.current = menuWaiting === null;
        else if (menuWaiting !== null && e.type === 'pointerup') setMenu(menuWaiting);
        return;
      }
      if (!g.started || e.type !== 'pointerup') return;
      const targetSide = paneAt(e.clientX, e.clientY);
      if (targetSide === null) return;
      const row = document.elementFromPoint(e.clientX, e.clientY)?.closest('[data-name]');
      const inPane = row?.closest('[data-pane]')?.getAttribute('data-pane') === String(targetSide);
      const folder =
        row && inPane && row.getAttribute('data-dir') === '1'
          ? row.getAttribute('data-name')
          : null;
      const request = internalDrop({
        sourceSide: side,
        sourcePath: latest.current.tab.path,
        names: g.names,
        targetSide,
        targetPath: panelStore.activeTab(targetSide).path,
        folder,
        move: e.shiftKey,
      });
      if (request !== null) requestTransfer(request);
    },
    [side, onMove, endGesture],
  );

  useEffect(
    () => () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
      endGesture();
    },
    [onMove, onUp, endGesture],
  );

  const follow = () => {
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if ((e.target as Element).closest('.file-head')) return;
    panelStore.setSide(side);
    const hit = unitAt(e.target);
    if (hit === null) {
      lastPress.current = null;
      return;
    }
    const { name } = hit.entry;
    if (e.button === 2) {
      lastPress.current = null;
      const selected = panelStore.activeTab(side).selected.has(name);
      if (name !== '..' && !selected) panelStore.patchTab(side, { cursor: name });
      if (name !== '..') {
        swallow.current = false;
        gesture.current = {
          kind: 'right',
          x: e.clientX,
          y: e.clientY,
          started: false,
          name,
          selecting: !selected,
        };
        follow();
      }
      return;
    }
    if (e.button !== 0) {
      lastPress.current = null;
      return;
    }
    const press: Press = { name, time: e.timeStamp, x: e.clientX, y: e.clientY };
    if (isDoubleClick(lastPress.current, press, doubleClick)) {
      lastPress.current = null;
      panelStore.patchTab(side, { cursor: name });
      runAction('nav.enter', side === 1 ? 1 : 0);
      return;
    }
    lastPress.current = press;
    panelStore.clickEntry(side, name, { ctrl: e.ctrlKey, shift: e.shiftKey });
    if (name === '..') return;
    const now = panelStore.activeTab(side);
    gesture.current = {
      kind: 'left',
      x: e.clientX,
      y: e.clientY,
      started: false,
      names: dragNames(latest.current.visible, now.selected, name),
      ghost: null,
    };
    follow();
  };

  const onContextMenu = (e: ReactMouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    if (swallow.current) {
      swallow.current = false;
      return;
    }
    panelStore.setSide(side);
    const request = { side, x: e.clientX, y: e.clientY, background: unitAt(e.target) === null };
    const g = gesture.current;
    if (g?.kind === 'right') {
      // Sent at the press (as on Linux desktops): decided at the release.
      pendingMenu.current = g.started ? null : request;
      return;
    }
    setMenu(request);
  };

  const closeMenu = useCallback(() => setMenu(null), []);

  // --- units ----------------------------------------------------------------------------------

  const resultList = isSearchPath(tab.path);
  const branchRoot = resultList ? branchRootOf(tab.path) : null;
  const singleGzip = useMemo(() => {
    const archive = archiveFileOf(tab.path);
    return archive !== null && isSingleGzip(itemName(archive));
  }, [tab.path]);

  const units = unitCount(visible.length, view, geometry);
  const along = unitSize(view, geometry);
  const viewRoom =
    view === 'list' ? size.width : Math.max(0, size.height - (view === 'detail' ? HEADER : 0));
  const range = unitsInView(scroll, viewRoom, along, units, overscanOf(view));
  const perUnit =
    view === 'list' ? geometry.rowsPerColumn : view === 'thumbs' ? geometry.tilesPerRow : 1;
  const first = range.start * perUnit;
  const last = Math.min(visible.length, range.end * perUnit);

  const folderSize = (entry: Entry): FolderSizeView | null => {
    if (!entry.isDir || entry.name === '..' || resultList) return null;
    const known = cachedSize(sizes.map, tab.path, entry);
    return {
      bytes: known?.bytes ?? null,
      stale: known?.stale ?? false,
      partial: known?.partial ?? false,
      busy: sizes.busy[sizeKey(joinPath(tab.path, entry.name))] === true,
    };
  };

  const flags = (entry: Entry, index: number): UnitFlags & { label: string } => {
    const label = entry.name === '..' ? '..' : resultList ? itemName(entry.name) : entry.name;
    return {
      renaming: renamed === entry.name,
      cur: index === cursorIndex,
      sel: tab.selected.has(entry.name),
      cut: cut !== null && cut.has(joinPath(tab.path, entry.name).toLowerCase()),
      color: typeColorOf(colors, entry, label),
      label,
    };
  };

  // Units are keyed by their slot in the drawn range, not by entry: while scrolling, the slots
  // of units that leave the view are reused for those that come in, so the page changes text
  // and places instead of making and dropping elements.
  const slots = Math.max(1, last - first);
  const built: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const entry = visible[i];
    const key = i % slots;
    const programPath = wantsProgramIcon(entry, tab.path, tab.inArchive)
      ? resultList
        ? entry.name
        : joinPath(tab.path, entry.name)
      : null;
    const common = {
      side,
      index: i,
      count: visible.length,
      entry,
      programPath,
      ...flags(entry, i),
    };
    if (view === 'detail') {
      const second = resultList
        ? branchRoot !== null
          ? branchFolder(branchRoot, entry.name)
          : (parentPath(entry.name) ?? '')
        : entry.isDir
          ? ''
          : extensionOf(entry.name);
      built.push(
        <DetailRow
          key={key}
          {...common}
          second={second}
          {...sizeCell(entry, singleGzip, folderSize(entry))}
          style={{ top: i * geometry.rowHeight, height: geometry.rowHeight }}
        />,
      );
    } else if (view === 'list') {
      const column = Math.floor(i / geometry.rowsPerColumn);
      built.push(
        <BriefRow
          key={key}
          {...common}
          style={{
            left: column * geometry.columnWidth,
            top: (i % geometry.rowsPerColumn) * geometry.rowHeight,
            width: geometry.columnWidth,
            height: geometry.rowHeight,
          }}
        />,
      );
    } else {
      const margin = Math.max(
        0,
        Math.floor((size.width - geometry.tilesPerRow * geometry.tileWidth) / 2),
      );
      built.push(
        <Tile
          key={key}
          {...common}
          thumbPath={
            wantsThumbnail(entry, tab.path, tab.inArchive) ? joinPath(tab.path, entry.name) : null
          }
          thumbSize={thumbnailSize(geometry.tilePicture)}
          style={{
            left: margin + (i % geometry.tilesPerRow) * geometry.tileWidth,
            top: Math.floor(i / geometry.tilesPerRow) * geometry.tileHeight,
            width: geometry.tileWidth,
            height: geometry.tileHeight,
            ['--pic' as string]: `${geometry.tilePicture}px`,
          }}
        />,
      );
    }
  }

  const extent = units * along;
  const drawnCursor = cursorIndex >= first && cursorIndex < last;
  const menuEntry = menu === null || menu.background ? null : panelStore.cursorEntry(side);

  return (
    <div
      ref={scroller}
      id={`tw-file-list-${side}`}
      className={`file-list view-${view}` + (resultList ? ' results' : '')}
      role="listbox"
      aria-label={side === 0 ? translateUi('左側檔案清單') : translateUi('右側檔案清單')}
      aria-multiselectable="true"
      aria-busy={tab.loading}
      aria-activedescendant={drawnCursor ? `tw-file-${side}-${cursorIndex}` : undefined}
      tabIndex={-1}
      onFocus={(e) => {
        if (e.target === e.currentTarget) panelStore.setSide(side);
      }}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onContextMenu={onContextMenu}
      onScroll={(e) =>
        setScroll(view === 'list' ? e.currentTarget.scrollLeft : e.currentTarget.scrollTop)
      }
      style={{ ['--row-h' as string]: `${geometry.rowHeight}px` }}
    >
      {view === 'detail' && <DetailHeader side={side} tab={tab} resultList={resultList} />}
      <div
        className="file-units"
        style={view === 'list' ? { width: extent, height: '100%' } : { height: extent }}
      >
        {built}
      </div>
      {visible.length === 0 && (
        <div className="file-empty">
          {tab.loading ? (
            <span className="spinner" aria-label={translateUi('載入中…')} />
          ) : tab.error ? (
            translateBackend(tab.error)
          ) : (
            translateUi(emptyText(tab))
          )}
        </div>
      )}
      {menu !== null && (
        <ContextMenu
          request={menu}
          entry={menuEntry}
          selected={menuEntry !== null && tab.selected.has(menuEntry.name)}
          view={view}
          onClose={closeMenu}
        />
      )}
    </div>
  );
});

function DetailHeader({ side, tab, resultList }: { side: number; tab: Tab; resultList: boolean }) {
  return (
    <div className="file-head" role="presentation">
      {headerCells(tab, resultList).map((cell) => (
        <button
          type="button"
          key={cell.key}
          className={
            `head-cell col-${cell.key}` +
            (cell.arrow ? ' current' : '') +
            (cell.right ? ' right' : '')
          }
          data-sort={cell.key}
          title={cell.title === null ? undefined : translateUi(cell.title)}
          onClick={() => void panelStore.setSort(side, cell.key)}
        >
          {translateUi(cell.label, cell.arrow)}
        </button>
      ))}
    </div>
  );
}
