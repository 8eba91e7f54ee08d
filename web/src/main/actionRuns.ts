// What the main window's actions do, and the runner that checks the gate before running one.
// The action list (core/actions.ts) is joined here with each action's operation; an action whose
// part of the program is not built yet keeps its place, keys and title and says so when run.

import { actionList, buildKeyMap, type ActionInfo } from '../core/actions';
import { api } from '../core/api';
import { nameForShell, quoteForShell } from '../core/cmdline';
import { actionRefusal } from '../core/gate';
import { regionLocked, translateUi } from '../core/lang';
import { panelStore, type Side, type SortKey, type View } from '../core/panelStore';
import { isSearchPath, itemName, joinPath, pathKind } from '../core/paths';
import { isThemeName } from '../core/theme';
import { startUndo } from '../history/undo';
import { openRenameTool } from '../rename/renamePlan';
import {
  allowedInTreeView,
  nextTreePaneMode,
  paneFocusId,
  readTreePane,
  setInPanel,
  TREE_PANE_TOASTS,
  TREE_VIEW_REFUSAL,
  treeFocus,
  type TreePaneMode,
} from '../core/treeViews';
import { openCompress, openDelete, openTransfer } from '../jobs/openers';
import { toggleBranchView } from './branch/branchView';
import { goBack, goForward, goUp } from './nav';
import {
  launchTerminal,
  openAiShell,
  openLastTerminal,
  openSupervised,
  openTerminalMenu,
} from './terminal/launcher';
import {
  CMDLINE_FOCUS,
  CMDLINE_HISTORY,
  cursorEntry,
  cursorFolder,
  focusPane,
  insertIntoCommandLine,
  locationOf,
  moveCursor,
  notBuiltText,
  openDialog,
  other,
  PAGE_SIZE,
  selectAll,
  selectNone,
  tabOf,
  type Run,
} from './runKit';
import { fileRuns } from './runs/fileRuns';
import { packOrCompress, unpackOrExtract } from './runs/sftpTar';
import { toolRuns } from './runs/toolRuns';
import { remoteRuns } from './remote/remoteRuns';

export {
  CMDLINE_FOCUS,
  CMDLINE_HISTORY,
  CMDLINE_INSERT,
  notBuiltText,
  setDrawnDialogs,
} from './runKit';

export interface PageAction extends ActionInfo {
  run: (side: Side) => void | Promise<void>;
}

function sortBy(key: SortKey, name: string) {
  return async (side: Side) => {
    await panelStore.setSort(side, key);
    const desc = tabOf(side).desc;
    panelStore.toast(
      translateUi(
        '依{0}排序({1})',
        translateUi(name),
        translateUi(desc ? '由大到小 / Z→A' : '由小到大 / A→Z'),
      ),
    );
  };
}

function viewAs(view: View, name: string) {
  return (side: Side) => {
    setInPanel(side, false);
    const before = panelStore.get().panes[side].view;
    panelStore.setView(side, view);
    if (before !== view) panelStore.toast(translateUi(name));
  };
}

function setTreePaneMode(mode: TreePaneMode): Promise<void> {
  const setting = readTreePane(panelStore.currentSettings().treePane);
  if (mode === 'off') treeFocus.set({ paneFocus: null });
  panelStore.toast(translateUi(TREE_PANE_TOASTS[mode]));
  return panelStore.updateSettings({ treePane: { ...setting, mode } });
}

async function focusTreePane(side: Side): Promise<void> {
  let { mode } = readTreePane(panelStore.currentSettings().treePane);
  if (mode === 'off') {
    mode = 'shared';
    await setTreePaneMode(mode);
  }
  treeFocus.set({ paneFocus: paneFocusId(mode === 'shared' ? 'shared' : side) });
}

const THEME_CYCLE = ['dark', 'light', 'moranti', 'nc', 'silver'] as const;

// ---------------------------------------------------------------------------------------------
// The operations of the built actions

const runs: Record<string, Run> = {
  ...fileRuns,
  ...toolRuns,
  ...remoteRuns,
  // Up and down step by a row of tiles in the thumbnail view.
  'cursor.up': (s) => panelStore.moveCursor(s, 'up'),
  'cursor.down': (s) => panelStore.moveCursor(s, 'down'),
  'cursor.pageup': (s) => moveCursor(s, (at) => at - PAGE_SIZE),
  'cursor.pagedown': (s) => moveCursor(s, (at) => at + PAGE_SIZE),
  'cursor.home': (s) => moveCursor(s, () => 0),
  'cursor.end': (s) => moveCursor(s, (_, last) => last),
  'select.up': (s) => moveCursor(s, (at) => at - 1, 'passed'),
  'select.down': (s) => moveCursor(s, (at) => at + 1, 'passed'),
  'select.pageup': (s) => moveCursor(s, (at) => at - PAGE_SIZE, 'passed'),
  'select.pagedown': (s) => moveCursor(s, (at) => at + PAGE_SIZE, 'passed'),
  'select.home': (s) => moveCursor(s, () => 0, 'passed'),
  'select.end': (s) => moveCursor(s, (_, last) => last, 'through'),
  'select.all': (s) => selectAll(s, false),
  'select.none': selectNone,
  'select.invert': (s) => selectAll(s, true),

  'nav.cancel': (s) => {
    if (panelStore.cancelLoad(s)) panelStore.toast(translateUi('已取消載入'));
  },
  'nav.up': goUp,
  'nav.up2': goUp,
  'nav.back': goBack,
  'nav.fwd': goForward,
  'nav.refresh': (s) => panelStore.reload(s),
  'nav.root': (s) => {
    if (pathKind(locationOf(s)) === 'local') return panelStore.navigate(s, '/');
    panelStore.toast(notBuiltText({ title: translateUi('回到磁碟根目錄') }));
  },
  'nav.other': (s) => {
    panelStore.setSide(other(s));
    document.getElementById(`tw-file-list-${other(s)}`)?.focus();
  },
  'nav.mirror': (s) => panelStore.navigate(other(s), locationOf(s)),
  'nav.openLeft': (s) => openOnSide(s, 0),
  'nav.openRight': (s) => openOnSide(s, 1),
  'nav.editpath': (s) => focusPane(s, 'path'),
  'nav.filter': (s) => focusPane(s, 'filter'),
  'nav.hidden': () => {
    const on = !panelStore.currentSettings().showHidden;
    return panelStore.updateSettings({ showHidden: on, showSystem: on });
  },
  'sort.name': sortBy('name', '名稱'),
  'sort.ext': sortBy('ext', '副檔名'),
  'sort.date': sortBy('modified', '日期'),
  'sort.size': sortBy('size', '大小'),
  'view.list': viewAs('list', '簡短列表'),
  'view.detail': viewAs('detail', '詳細資料'),
  'view.thumbs': viewAs('thumbs', '縮圖'),
  'view.treePane': () =>
    setTreePaneMode(nextTreePaneMode(readTreePane(panelStore.currentSettings().treePane).mode)),
  'view.treePaneFocus': focusTreePane,
  'view.tree': (s) => setInPanel(s, !treeFocus.get().inPanel[s]),
  'nav.treeDialog': () => panelStore.setDialog({ type: 'tree' }),
  'view.quick': () => panelStore.setQuickView(!panelStore.get().quickView),
  'view.branch': toggleBranchView,

  'file.terminal': (s) => openLastTerminal(false, s),
  'term.admin': (s) => openLastTerminal(true, s),
  'term.menu': (s) => openTerminalMenu(s, window.innerWidth - 24, 120),
  'term.cmd': (s) => launchTerminal('cmd', false, s),
  // PowerShell on this system is PowerShell 7; the login shell is term.cmd's.
  'term.ps': (s) => launchTerminal('pwsh', false, s),
  'term.claude': (s) => launchTerminal('claude', false, s),
  'term.codex': (s) => launchTerminal('codex', false, s),
  'term.cmd.admin': (s) => launchTerminal('cmd', true, s),
  'term.ps.admin': (s) => launchTerminal('pwsh', true, s),
  'term.ai.cmd': (s) => openAiShell('cmd', s),
  'term.ai.pwsh': (s) => openAiShell('pwsh', s),
  'term.supervise.claude': (s) => openSupervised('claude', s),
  'term.supervise.codex': (s) => openSupervised('codex', s),

  'tab.new': (s) => panelStore.addTab(s, tabOf(s).path),
  'tab.close': (s) => panelStore.closeTab(s, panelStore.get().panes[s].active),
  'tab.closeOthers': (s) => panelStore.closeOtherTabs(s),
  'tab.next': (s) => switchBy(s, 1),
  'tab.prev': (s) => switchBy(s, -1),
  'tab.moveLeft': (s) => moveBy(s, -1),
  'tab.moveRight': (s) => moveBy(s, 1),
  'tab.openFolder': (s) => panelStore.addTab(s, cursorFolder(s).path),
  'tab.openFolderOther': (s) => panelStore.addTab(other(s), cursorFolder(s).path, false),

  'tool.cmdline': () => void window.dispatchEvent(new Event(CMDLINE_FOCUS)),
  'cmd.history': () => void window.dispatchEvent(new Event(CMDLINE_HISTORY)),
  'cmd.name': (s) => {
    const entry = cursorEntry(s);
    if (!entry || entry.name === '..') return;
    // Result lists hold full paths as names; the line gets the base name.
    const name = isSearchPath(tabOf(s).path) ? itemName(entry.name) : entry.name;
    insertIntoCommandLine(nameForShell(name));
  },
  'cmd.fullpath': (s) => {
    const entry = cursorEntry(s);
    if (!entry || entry.name === '..') return;
    // Result lists hold full paths as names.
    const tab = tabOf(s);
    insertIntoCommandLine(
      quoteForShell(isSearchPath(tab.path) ? entry.name : joinPath(tab.path, entry.name)),
    );
  },
  'cmd.dir': (s) => insertIntoCommandLine(quoteForShell(locationOf(s))),

  'file.reveal': async (s) => {
    const entry = cursorEntry(s);
    const tab = tabOf(s);
    const path =
      entry && entry.name !== '..'
        ? isSearchPath(tab.path)
          ? entry.name
          : joinPath(tab.path, entry.name)
        : locationOf(s);
    try {
      await api.revealPath(path);
    } catch (err) {
      panelStore.toast(String(err), 'error');
    }
  },

  'file.copy': (s) => openTransfer(s, false),
  'file.move': (s) => openTransfer(s, true),
  'file.delete': (s) => openDelete(s, false),
  'file.delete.perm': (s) => openDelete(s, true),
  'file.zip': packOrCompress,
  'file.zip.move': (s) => openCompress(s, true),
  'file.unzip': unpackOrExtract,
  'tool.queue': openDialog('queue', () => byId('tool.queue')!),
  'tool.undo': startUndo,
  'tool.journal': openDialog('journal', () => byId('tool.journal')!),
  'tool.rename': openRenameTool,
  'tool.rename.ai': (s) => openRenameTool(s, true),

  'app.palette': () => panelStore.setDialog({ type: 'help' }),
  'app.about': openDialog('about', () => byId('app.about')!),
  'app.theme': () => {
    const now = document.documentElement.getAttribute('data-theme') ?? '';
    const at = THEME_CYCLE.indexOf(now as (typeof THEME_CYCLE)[number]);
    const next = THEME_CYCLE[(at + 1) % THEME_CYCLE.length];
    if (isThemeName(next)) return panelStore.updateSettings({ theme: next });
  },
};

function openOnSide(from: Side, to: Side): void | Promise<void> {
  const target = cursorFolder(from);
  if (to === from && !target.item) return;
  return panelStore.navigate(to, target.path);
}

function switchBy(side: Side, step: number): Promise<void> {
  const pane = panelStore.get().panes[side];
  const n = pane.tabs.length;
  return panelStore.switchTab(side, (pane.active + step + n) % n);
}

function moveBy(side: Side, step: number): void {
  const pane = panelStore.get().panes[side];
  const to = pane.active + step;
  if (to >= 0 && to < pane.tabs.length) panelStore.moveTab(side, pane.active, to);
}

// ---------------------------------------------------------------------------------------------
// The list the page keeps

function withRun(info: ActionInfo): PageAction {
  const own = runs[info.id];
  if (own) return { ...info, run: own };
  return { ...info, run: () => panelStore.toast(notBuiltText(info)) };
}

/** The page's actions, built once at load (after the region lock has removed its actions). */
export const pageActions: readonly PageAction[] = actionList(regionLocked()).map(withRun);

/** Every combination of every action; built once, one map access per key press. */
export const keyMap: ReadonlyMap<string, string> = buildKeyMap(pageActions);

const byIdMap = new Map(pageActions.map((a) => [a.id, a]));

export function byId(id: string): PageAction | undefined {
  return byIdMap.get(id);
}

/** Whether the action has an operation of its own (not the "not built" answer). */
export function isBuilt(id: string): boolean {
  return Object.hasOwn(runs, id);
}

/**
 * Runs an action for a side (the active side by default): the gate checks the side's location
 * (and the other side's where the action's rule says so); a refusal is an info toast. The side
 * becomes active, then the action runs.
 */
export function runAction(id: string, side?: Side): void {
  const action = byId(id);
  if (!action) return;
  const at = side ?? panelStore.get().side;
  const refusal = actionRefusal(id, tabOf(at), tabOf(other(at)));
  if (refusal !== null) {
    panelStore.toast(refusal);
    return;
  }
  if (treeFocus.get().inPanel[at] && !allowedInTreeView(id)) {
    panelStore.toast(translateUi(TREE_VIEW_REFUSAL));
    return;
  }
  if (panelStore.get().side !== at) panelStore.setSide(at);
  Promise.resolve()
    .then(() => action.run(at))
    .catch((err: unknown) => panelStore.toast(String(err), 'error'));
}
