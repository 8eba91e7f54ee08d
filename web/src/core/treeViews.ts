// Where the main window shows folder trees and who has the keyboard: the tree-pane setting, the
// per-side in-pane tree flag, the tree pane that holds the keyboard, the key handlers the tree
// views register, and the actions the runner admits while a side shows its tree.

import { createStore } from './store/store';

export type TreePaneMode = 'off' | 'shared' | 'separate';

export interface TreePaneSetting {
  mode: TreePaneMode;
  width: number;
}

export const TREE_WIDTH_MIN = 140;
export const TREE_WIDTH_MAX = 600;
const TREE_WIDTH_DEFAULT = 240;

export function clampTreeWidth(width: number): number {
  return Math.max(TREE_WIDTH_MIN, Math.min(TREE_WIDTH_MAX, Math.round(width)));
}

/** The stored `treePane` setting read leniently: an unknown mode is off, the width clamped. */
export function readTreePane(value: unknown): TreePaneSetting {
  const v = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const mode = v.mode === 'shared' || v.mode === 'separate' ? v.mode : 'off';
  const width =
    typeof v.width === 'number' && Number.isFinite(v.width)
      ? clampTreeWidth(v.width)
      : TREE_WIDTH_DEFAULT;
  return { mode, width };
}

const NEXT_MODE: Record<TreePaneMode, TreePaneMode> = {
  off: 'shared',
  shared: 'separate',
  separate: 'off',
};

export function nextTreePaneMode(mode: TreePaneMode): TreePaneMode {
  return NEXT_MODE[mode];
}

export const TREE_PANE_TOASTS: Record<TreePaneMode, string> = {
  off: '樹狀窗格:關閉',
  shared: '樹狀窗格:兩個面板共用一個',
  separate: '樹狀窗格:每個面板各一個',
};

/** The id under which a tree pane registers its keys: `pane:shared` or `pane:<side>`. */
export function paneFocusId(which: 'shared' | number): string {
  return `pane:${which}`;
}

export interface TreeFocus {
  inPanel: readonly [boolean, boolean];
  paneFocus: string | null;
}

/** The tree focus record; it does not survive a restart. */
export const treeFocus = createStore<TreeFocus>({ inPanel: [false, false], paneFocus: null });

export function setInPanel(side: number, on: boolean): void {
  const inPanel = [...treeFocus.get().inPanel] as [boolean, boolean];
  if (inPanel[side === 1 ? 1 : 0] === on) return;
  inPanel[side === 1 ? 1 : 0] = on;
  treeFocus.set(on ? { inPanel, paneFocus: null } : { inPanel });
}

export type TreeKeyHandler = (event: KeyboardEvent) => boolean;

const keyHandlers = new Map<string, TreeKeyHandler>();

/** A tree view that takes keys registers here while it is mounted. */
export function registerTreeKeys(id: string, handler: TreeKeyHandler): () => void {
  keyHandlers.set(id, handler);
  return () => {
    if (keyHandlers.get(id) === handler) keyHandlers.delete(id);
  };
}

/**
 * Gives a key to the tree pane that has the keyboard, else to the active side's in-pane tree;
 * true when a tree used it. Tab on a tree pane gives the keyboard back to the file list.
 */
export function routeTreeKey(event: KeyboardEvent, activeSide: number): boolean {
  const { paneFocus, inPanel } = treeFocus.get();
  const pane = paneFocus !== null ? keyHandlers.get(paneFocus) : undefined;
  if (pane) {
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey) {
      treeFocus.set({ paneFocus: null });
      return true;
    }
    return pane(event);
  }
  const own = inPanel[activeSide === 1 ? 1 : 0]
    ? keyHandlers.get(`panel:${activeSide}`)
    : undefined;
  return own ? own(event) : false;
}

/** The actions that still run while a side shows its in-pane tree. */
const TREE_VIEW_ACTIONS = new Set([
  'view.tree',
  'view.treePane',
  'view.treePaneFocus',
  'nav.treeDialog',
  'nav.other',
  'nav.swap',
  'nav.mirror',
  'nav.drives',
  'nav.drives.r',
  'nav.goto',
  'nav.refresh',
  'nav.hidden',
  'nav.back',
  'nav.fwd',
  'nav.root',
  'nav.editpath',
  'nav.history',
  'tab.new',
  'tab.close',
  'tab.next',
  'tab.prev',
  'tab.closeOthers',
  'tab.moveLeft',
  'tab.moveRight',
  'tool.undo',
  'tool.journal',
  'tool.queue',
  'tool.sysinfo',
  'tool.winjunk',
  'tool.netdrive',
  'remote.manager',
  'remote.new',
  'remote.reconnect',
  'remote.url',
  'remote.disconnect',
  'view.quick',
  'view.list',
  'view.detail',
  'view.thumbs',
]);

export function allowedInTreeView(id: string): boolean {
  return TREE_VIEW_ACTIONS.has(id) || id.startsWith('app.');
}

export const TREE_VIEW_REFUSAL = '樹狀檢視中不能用這個功能:按 Esc 或 Ctrl+F8 回到檔案清單';
