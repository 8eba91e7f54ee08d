// The tree panes beside the file panes (one shared or one per side) and the tree view that takes
// the place of a pane's file list. Each keeps its models by root and reveals the location it
// follows whenever that changes.

import { useEffect, useRef, useState } from 'react';
import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { isSearchPath } from '../../core/paths';
import { createStore } from '../../core/store/store';
import { TreeCache, treeKey, type TreeModel, type TreeRow } from '../../core/treeModel';
import {
  clampTreeWidth,
  paneFocusId,
  readTreePane,
  setInPanel,
  treeFocus,
} from '../../core/treeViews';
import { useStore, useStoreOf } from '../useStore';
import { TreeView } from './TreeView';

/** The folder a side's trees follow: its location, or a result list's origin folder. */
export function followedLocation(side: number): string {
  const path = panelStore.activeTab(side).path;
  return isSearchPath(path) ? panelStore.searchResultSets.origin(path) : path;
}

function useFollowed(side: number): string {
  return useStore((s) => {
    const pane = s.panes[side === 1 ? 1 : 0];
    const path = pane.tabs[pane.active].path;
    return isSearchPath(path) ? panelStore.searchResultSets.origin(path) : path;
  });
}

/** The model of the followed location, from a cache that lives as long as the view. */
function useFollowingModel(location: string): TreeModel {
  const cache = useRef<TreeCache | null>(null);
  cache.current ??= new TreeCache();
  const [model, setModel] = useState(() => cache.current!.follow(location));
  useEffect(() => {
    setModel(cache.current!.follow(location));
  }, [location]);
  useEffect(() => () => cache.current?.dispose(), []);
  return model;
}

export function useTreePaneSetting() {
  return readTreePane(useStore((s) => s.settings.treePane));
}

/** Navigates a side to a folder unless it shows it already. */
function go(side: number, row: TreeRow): void {
  if (treeKey(panelStore.activeTab(side).path) === row.key) return;
  void panelStore.navigate(side, row.path);
}

// The width while a handle is dragged; both panes of the separate mode share it.
const liveWidth = createStore<{ width: number | null }>({ width: null });

function WidthHandle({ id, width }: { id: string; width: number }) {
  const save = (w: number) => {
    const setting = readTreePane(panelStore.currentSettings().treePane);
    void panelStore.updateSettings({ treePane: { ...setting, width: clampTreeWidth(w) } });
  };
  const live = (w: number) => liveWidth.set({ width: w });
  return (
    <div
      id={id}
      className="tree-pane-width"
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label={translateUi('調整樹狀窗格寬度(← / →)')}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
        e.preventDefault();
        e.stopPropagation();
        save(width + (e.key === 'ArrowLeft' ? -16 : 16));
      }}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const startX = e.clientX;
        let now = width;
        const move = (m: MouseEvent) => {
          now = clampTreeWidth(width + m.clientX - startX);
          live(now);
        };
        const up = () => {
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
          save(now);
          liveWidth.set({ width: null });
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }}
    />
  );
}

/** One tree pane: `shared` follows the active side, a number follows that side. */
export function TreePane({ which, width: saved }: { which: 'shared' | Side; width: number }) {
  const width = useStoreOf(liveWidth, (w) => w.width) ?? saved;
  const activeSide = useStore((s) => s.side);
  const side = which === 'shared' ? activeSide : which;
  const location = useFollowed(side);
  const model = useFollowingModel(location);
  const focusId = paneFocusId(which);
  const focused = useStoreOf(treeFocus, (f) => f.paneFocus === focusId);
  const name = which === 'shared' ? 'shared' : which === 0 ? 'left' : 'right';
  const head =
    which === 'shared'
      ? '樹狀窗格 · 跟著目前的面板'
      : which === 0
        ? '樹狀窗格 · 左側面板'
        : '樹狀窗格 · 右側面板';
  const open = (row: TreeRow) => {
    panelStore.setSide(side);
    go(side, row);
  };
  return (
    <aside
      id={`tw-tree-pane-${name}`}
      className={'tree-pane' + (focused ? ' focused' : '')}
      aria-label={translateUi('樹狀窗格')}
      style={{ width }}
      onMouseDown={() => treeFocus.set({ paneFocus: focusId })}
    >
      <div className="tree-pane-head">{translateUi(head)}</div>
      <TreeView
        model={model}
        label="樹狀窗格"
        keyId={focusId}
        pickOnClick
        onOpen={open}
        onLeave={() => treeFocus.set({ paneFocus: null })}
      />
      <WidthHandle
        id={which === 1 ? 'tw-tree-pane-width-right' : 'tw-tree-pane-width'}
        width={width}
      />
    </aside>
  );
}

/** A press outside the tree panes gives the keyboard back to the file list. */
export function useTreePaneFocusRelease(): void {
  useEffect(() => {
    const press = (event: MouseEvent) => {
      const el = event.target as HTMLElement | null;
      if (treeFocus.get().paneFocus !== null && !el?.closest?.('.tree-pane'))
        treeFocus.set({ paneFocus: null });
    };
    window.addEventListener('mousedown', press, true);
    return () => window.removeEventListener('mousedown', press, true);
  }, []);
}

/** The tree that takes the place of a side's file list; Enter opens a folder on the other side. */
export function InPaneTree({ side }: { side: Side }) {
  const location = useFollowed(side);
  const model = useFollowingModel(location);
  return (
    <div className="in-pane-tree" onMouseDown={() => panelStore.setSide(side)}>
      <div className="tree-note">
        {translateUi('樹狀檢視 · Enter 在另一側面板開啟 · Esc 或 Ctrl+F8 回到檔案清單')}
      </div>
      <TreeView
        model={model}
        id={`tw-panel-tree-${side === 0 ? 'left' : 'right'}`}
        label="資料夾樹狀檢視"
        keyId={`panel:${side}`}
        onOpen={(row) => go(side === 0 ? 1 : 0, row)}
        onLeave={() => setInPanel(side, false)}
      />
    </div>
  );
}
