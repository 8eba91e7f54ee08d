// The tab and listing slice: both panes with their tabs, each tab's listing, history, cursor,
// selection and filter, and the navigation, reload and cancellation that fill them. A listing
// answer is applied only while it is still the latest request of its tab, found by the tab's id
// (tabs move and close while listings run).

import { api } from '../api';
import { translateBackend, translateUi } from '../lang';
import { nextSort } from '../listLayout';
import type { Entry, Listing, RemoteStatus, SortKey } from '../records';
import {
  clickSelection,
  defaultMetrics,
  indexOfName,
  moveCursor,
  paintEntry,
  toggleCursorEntry,
  type ClickModifiers,
  type CursorMove,
  type ListMetrics,
  type SelectionState,
} from '../selection';
import {
  archiveFileOf,
  endpointLabel,
  isRemote,
  isSearchPath,
  itemName,
  normalizePath,
  parentPath,
  rememberPlace,
  sameEndpoint,
} from '../paths';
import type { DialogsSlice } from './dialogs';
import { failureText, isHostKeyChanged } from './failures';
import { withFullPaths } from './fullPaths';
import { createListingFailures } from './listingFailures';
import { SearchResultSets } from './resultSets';
import type { SettingsSlice } from './settings';
import type { Store } from './store';
import {
  folderKey,
  listingKey,
  listOf,
  namesFoldCase,
  neverListed,
  newTab,
  ROOT_FALLBACK,
  sameLocation,
  sortResultEntries,
  visibleEntries,
} from './tabQueries';
import type { NavigateOptions, Pane, TabsState, Tab, View } from './types';

const MAX_BACK = 100;
const MAX_RECENT = 30;

export function tabsState(): TabsState {
  const pane = (): Pane => ({ tabs: [newTab(ROOT_FALLBACK)], active: 0, view: 'detail' });
  return {
    ready: false,
    panes: [pane(), pane()],
    side: 0,
    quickView: false,
    quick: '',
    clipboard: null,
    listMetrics: defaultMetrics,
  };
}

export interface TabsSlice {
  navigate(pane: number, path: string, options?: NavigateOptions): Promise<void>;
  reload(pane: number, tab?: number): Promise<void>;
  reloadAll(): Promise<void>;
  /** Stops the active tab's listing or closes its connection cover; false when neither ran. */
  cancelLoad(pane: number): boolean;
  setSort(pane: number, key: SortKey): Promise<void>;
  setView(pane: number, view: View): void;
  addTab(pane: number, path?: string, focus?: boolean): Promise<void>;
  moveTab(pane: number, from: number, to: number): void;
  closeTab(pane: number, index: number): void;
  closeOtherTabs(pane: number): void;
  switchTab(pane: number, index: number): Promise<void>;
  setSide(pane: number): void;
  setQuickView(on: boolean): void;
  setQuick(text: string): void;
  patchTab(pane: number, fields: Partial<Tab>, tab?: number): void;
  activeTab(pane: number): Tab;
  /** The selection a pane had before its last change of folder (the restore-selection action). */
  lastSelection(pane: number): { path: string; names: string[] } | null;
  /** Remembers the active tab's selection as the one the restore-selection action brings back. */
  rememberSelection(pane: number): void;
  readonly searchResultSets: SearchResultSets;

  // Cursor and selection of the active tab, by the rules of core/selection.ts.

  /** The entry under the active tab's cursor (".." included), or null. */
  cursorEntry(pane: number): Entry | null;
  /** The selected entries of the active tab in listing order. */
  selectedEntries(pane: number): Entry[];
  /** The list shape the moves step by; written by the active side's list. */
  setListMetrics(metrics: ListMetrics): void;
  /** Moves the cursor; with `select` the entries passed are selected too. */
  moveCursor(pane: number, move: CursorMove, select?: boolean): void;
  /** Toggles the cursor entry's selection; with `down` the cursor then moves one entry down. */
  toggleSelect(pane: number, down: boolean): void;
  /** A left click on an entry with the Ctrl and Shift keys as held. */
  clickEntry(pane: number, name: string, mods: ClickModifiers): void;
  /** One entry passed by a right-button drag, set to `selecting`. */
  paintEntry(pane: number, name: string, selecting: boolean): void;
}

export function createTabsSlice(
  store: Store<TabsState>,
  settings: SettingsSlice,
  dialogs: DialogsSlice,
): TabsSlice {
  const sets = new SearchResultSets();

  // The latest request id handed out per tab, and the page-wide counter. A listing answer is
  // applied only while its id is still the latest of its tab.
  let requestCounter = 0;
  const latestRequest = new Map<string, number>();
  const previousSelection: ({ path: string; names: string[] } | null)[] = [null, null];

  function paneOf(pane: number): Pane {
    return store.get().panes[pane === 1 ? 1 : 0];
  }

  function activeTab(pane: number): Tab {
    const p = paneOf(pane);
    return p.tabs[p.active];
  }

  function withPane(pane: number, change: (p: Pane) => Pane): void {
    const panes = [...store.get().panes] as [Pane, Pane];
    panes[pane === 1 ? 1 : 0] = change(paneOf(pane));
    store.set({ panes });
  }

  /** Where a tab is now, found by its id (tabs move and close while listings run). */
  function locate(id: string): { pane: number; index: number; tab: Tab } | null {
    const { panes } = store.get();
    for (let pane = 0; pane < 2; pane++) {
      const index = panes[pane].tabs.findIndex((t) => t.id === id);
      if (index >= 0) return { pane, index, tab: panes[pane].tabs[index] };
    }
    return null;
  }

  function patchById(id: string, fields: Partial<Tab>): void {
    const at = locate(id);
    if (!at) return;
    withPane(at.pane, (p) => ({
      ...p,
      tabs: p.tabs.map((t, i) => (i === at.index ? { ...t, ...fields } : t)),
    }));
  }

  function patchTab(pane: number, fields: Partial<Tab>, tab?: number): void {
    const p = paneOf(pane);
    const index = tab ?? p.active;
    const target = p.tabs[index];
    if (target) patchById(target.id, fields);
  }

  function takeRequest(tabId: string): number {
    const req = ++requestCounter;
    latestRequest.set(tabId, req);
    return req;
  }

  function isLatest(tabId: string, req: number): boolean {
    return latestRequest.get(tabId) === req && locate(tabId) !== null;
  }

  function keyOf(tabId: string): string {
    const at = locate(tabId);
    return at ? listingKey(at.pane, at.index) : '';
  }

  const { navigationFailed } = createListingFailures({ locate, patchById, navigate, dialogs });

  // --- listing ------------------------------------------------------------------------------

  /** The cursor after a listing: kept when listed, else the first visible entry. */
  function settleCursor(tab: Tab): string | null {
    const visible = visibleEntries(tab, settings.currentSettings());
    if (tab.cursor !== null && visible.some((e) => e.name === tab.cursor)) return tab.cursor;
    return visible.length > 0 ? visible[0].name : null;
  }

  function applyListing(tabId: string, fields: Partial<Tab>): void {
    const at = locate(tabId);
    if (!at) return;
    const next = { ...at.tab, ...fields };
    patchById(tabId, { ...fields, cursor: settleCursor(next) });
  }

  function keepSelection(selected: ReadonlySet<string>, entries: Entry[]): Set<string> {
    const names = new Set(entries.map((e) => e.name));
    return new Set([...selected].filter((n) => names.has(n)));
  }

  async function navigate(
    pane: number,
    rawPath: string,
    options: NavigateOptions = {},
  ): Promise<void> {
    const push = options.push ?? true;
    if (isSearchPath(rawPath)) return searchView(pane, rawPath, { push, cursor: options.cursor });
    const remote = isRemote(rawPath);
    const path = remote ? normalizePath(rawPath) : rawPath;
    const start = activeTab(pane);
    const id = start.id;
    const req = takeRequest(id);
    const retry = () => void navigate(pane, path, options);

    let up = false;
    if (remote) {
      try {
        up = (await api.remoteState(path)) === 'connected';
      } catch {
        up = false;
      }
      if (!isLatest(id, req)) return;
    }

    const current = locate(id)!.tab;
    const banner =
      remote && (options.announce || (!up && !sameEndpoint(current.path, path)))
        ? { who: endpointLabel(path), path, retry, error: null }
        : null;
    patchById(id, { loading: true, error: null, connect: banner });

    if (remote && !options.authed && !up) {
      let needsAuth: boolean;
      try {
        const status: RemoteStatus | null = await api.remoteStatus(path);
        needsAuth = status?.needsAuth === true;
      } catch {
        needsAuth = false;
      }
      if (!isLatest(id, req)) return;
      if (needsAuth) {
        patchById(id, { loading: false, connect: null });
        dialogs.setDialog({
          type: 'remote-auth',
          path,
          side: pane,
          message: null,
          retry: () => void navigate(pane, path, { ...options, authed: true }),
        });
        return;
      }
    }

    const sent = locate(id)!.tab;
    const sort = sent.sortKey === 'path' ? 'name' : sent.sortKey;
    let result: Listing;
    try {
      result = await api.listDir(path, sort, sent.desc, keyOf(id), req);
    } catch (err) {
      if (!isLatest(id, req)) return;
      navigationFailed(pane, id, path, err, retry);
      return;
    }
    if (!isLatest(id, req)) return;

    const old = locate(id)!.tab;
    const newPath = typeof result.path === 'string' ? result.path : path;
    const entries = listOf<Entry>(result.entries);
    const changed = newPath !== old.path;
    let back = old.back;
    let fwd = old.fwd;
    if (push && changed) {
      back = [...old.back, old.path].slice(-MAX_BACK);
      fwd = [];
    }

    let cursor: string | null;
    if (options.cursor !== undefined) {
      cursor = options.cursor;
    } else if (
      changed &&
      parentPath(old.path) !== null &&
      sameLocation(parentPath(old.path)!, newPath)
    ) {
      const left = itemName(old.path);
      const exact = entries.find((e) => e.name === left);
      const folded =
        !exact && namesFoldCase(newPath)
          ? entries.find((e) => e.name.toLowerCase() === left.toLowerCase())
          : undefined;
      cursor = (exact ?? folded)?.name ?? null;
    } else if (changed) {
      cursor = null;
    } else {
      cursor = old.cursor;
    }

    let selected: Set<string>;
    let filter = old.filter;
    if (changed) {
      if (old.selected.size > 0)
        previousSelection[pane === 1 ? 1 : 0] = { path: old.path, names: [...old.selected] };
      selected = new Set();
      filter = '';
    } else {
      selected = keepSelection(old.selected, entries);
    }
    if (cursor !== null && cursor !== '..' && !entries.some((e) => e.name === cursor))
      cursor = null;

    const hadBanner = old.connect !== null;
    applyListing(id, {
      path: newPath,
      entries,
      inArchive: result.inArchive === true,
      back,
      fwd,
      loading: false,
      error: null,
      connect: null,
      cursor,
      selected,
      filter,
    });

    if (isRemote(newPath)) {
      rememberPlace(newPath);
      if (hadBanner) dialogs.toast(translateUi('已連線到 {0}', endpointLabel(newPath)), 'ok');
    }
    if (changed && archiveFileOf(newPath) === null && !isRemote(newPath)) {
      const key = folderKey(newPath);
      const recent = [
        newPath,
        ...listOf<string>(settings.currentSettings().recent).filter((p) => folderKey(p) !== key),
      ];
      void settings.updateSettings({ recent: recent.slice(0, MAX_RECENT) });
    }
    const warnings = listOf<string>(result.warnings);
    if (warnings.length > 0)
      dialogs.toast(translateUi('{0} 個檔名因無法在 Windows 使用而略過', warnings.length), 'info');
  }

  async function reload(pane: number, tabIndex?: number): Promise<void> {
    const p = paneOf(pane);
    const tab = p.tabs[tabIndex ?? p.active];
    if (!tab) return;
    if (isSearchPath(tab.path)) return searchView(pane, tab.path, { push: false }, tab.id);
    const id = tab.id;
    const req = latestRequest.get(id) ?? 0;
    latestRequest.set(id, req);
    const sort = tab.sortKey === 'path' ? 'name' : tab.sortKey;
    let result: Listing;
    try {
      result = await api.listDir(tab.path, sort, tab.desc);
    } catch (err) {
      if (!isLatest(id, req)) return;
      const text = failureText(err);
      const at = locate(id)!.tab;
      if (isRemote(at.path)) {
        patchById(id, { error: text || translateUi('無法重新整理') });
        if (isHostKeyChanged(text))
          dialogs.setDialog({ type: 'hostkey-changed', message: translateBackend(text) });
        return;
      }
      // A folder that cannot be read again is usually gone: show the folder that held it.
      const parent = parentPath(at.path);
      const where = locate(id)!;
      if (parent !== null && where.index === paneOf(where.pane).active) {
        await navigate(where.pane, parent, { push: false });
      } else {
        patchById(id, { error: text || translateUi('無法重新整理') });
      }
      return;
    }
    if (!isLatest(id, req)) return;

    const old = locate(id)!.tab;
    const entries = listOf<Entry>(result.entries);
    let cursor = old.cursor;
    if (cursor !== null && cursor !== '..' && !entries.some((e) => e.name === cursor)) {
      const before = visibleEntries(old, settings.currentSettings());
      const index = before.findIndex((e) => e.name === cursor);
      const after = visibleEntries(
        { ...old, entries, inArchive: result.inArchive === true },
        settings.currentSettings(),
      );
      cursor =
        index >= 0 && after.length > 0 ? after[Math.min(index, after.length - 1)].name : null;
    }
    applyListing(id, {
      entries,
      inArchive: result.inArchive === true,
      error: null,
      cursor,
      selected: keepSelection(old.selected, entries),
    });
  }

  async function reloadAll(): Promise<void> {
    await Promise.all([reload(0), reload(1)]);
  }

  function cancelLoad(pane: number): boolean {
    const tab = activeTab(pane);
    if (!tab.loading) {
      if (tab.connect === null) return false;
      patchById(tab.id, { connect: null });
      return true;
    }
    const key = keyOf(tab.id);
    takeRequest(tab.id);
    patchById(tab.id, { loading: false, connect: null });
    api.cancelList(key).catch(() => undefined);
    dialogs.toast(translateUi('已取消載入'), 'info');
    return true;
  }

  async function searchView(
    pane: number,
    path: string,
    options: { push: boolean; cursor?: string | null },
    tabId?: string,
  ): Promise<void> {
    const set0 = sets.lookup(path);
    if (!set0) {
      dialogs.toast(translateUi('這份搜尋結果已經不在了(請重新搜尋)'), 'info');
      return;
    }
    const id = tabId ?? activeTab(pane).id;
    const req = takeRequest(id);
    patchById(id, { loading: true, error: null, connect: null });
    let entries: Entry[];
    try {
      entries = withFullPaths(listOf<Entry>(await api.statEntries(set0.paths)), set0.paths);
    } catch (err) {
      if (!isLatest(id, req)) return;
      patchById(id, { loading: false, error: failureText(err) || translateUi('無法顯示搜尋結果') });
      return;
    }
    if (!isLatest(id, req)) return;

    const old = locate(id)!.tab;
    entries = sortResultEntries(entries, old.sortKey, old.desc);
    sets.replacePaths(
      path,
      entries.map((e) => e.name),
    );
    const changed = old.path !== path;
    let back = old.back;
    let fwd = old.fwd;
    if (options.push && changed) {
      back = [...old.back, old.path].slice(-MAX_BACK);
      fwd = [];
    }
    let cursor: string | null;
    if (options.cursor !== undefined) cursor = options.cursor;
    else if (!changed && old.cursor !== null) {
      if (entries.some((e) => e.name === old.cursor)) cursor = old.cursor;
      else {
        const index = old.entries.findIndex((e) => e.name === old.cursor);
        cursor =
          entries.length > 0
            ? entries[Math.min(Math.max(index, 0), entries.length - 1)].name
            : null;
      }
    } else cursor = entries[0]?.name ?? null;
    if (changed && old.selected.size > 0)
      previousSelection[pane === 1 ? 1 : 0] = { path: old.path, names: [...old.selected] };
    applyListing(id, {
      path,
      entries,
      inArchive: false,
      loading: false,
      error: null,
      back,
      fwd,
      cursor,
      selected: changed ? new Set() : keepSelection(old.selected, entries),
      filter: changed ? '' : old.filter,
    });
  }

  async function setSort(pane: number, key: SortKey): Promise<void> {
    const tab = activeTab(pane);
    patchById(tab.id, nextSort(tab, key));
    await reload(pane);
  }

  // --- cursor and selection -------------------------------------------------------------------

  /** Applies a selection rule to the active tab's visible entries. */
  function changeSelection(
    pane: number,
    rule: (visible: Entry[], state: SelectionState) => SelectionState,
  ): void {
    const tab = activeTab(pane);
    const visible = visibleEntries(tab, settings.currentSettings());
    const next = rule(visible, { cursor: tab.cursor, selected: tab.selected });
    if (next.cursor !== tab.cursor || next.selected !== tab.selected)
      patchById(tab.id, { cursor: next.cursor, selected: next.selected });
  }

  function cursorEntry(pane: number): Entry | null {
    const tab = activeTab(pane);
    const visible = visibleEntries(tab, settings.currentSettings());
    const at = indexOfName(visible, tab.cursor);
    return at >= 0 ? visible[at] : null;
  }

  function setView(pane: number, view: View): void {
    withPane(pane, (p) => ({ ...p, view }));
  }

  async function addTab(pane: number, path?: string, focus = true): Promise<void> {
    const current = activeTab(pane);
    const tab = newTab(path ?? current.path, current.sortKey, current.desc);
    withPane(pane, (p) => {
      const tabs = [...p.tabs];
      tabs.splice(p.active + 1, 0, tab);
      return { ...p, tabs, active: p.active + 1 };
    });
    if (focus) store.set({ side: pane === 1 ? 1 : 0 });
    await navigate(pane, tab.path, { push: false });
  }

  function moveTab(pane: number, from: number, to: number): void {
    const p = paneOf(pane);
    const n = p.tabs.length;
    if (from === to || from < 0 || to < 0 || from >= n || to >= n) return;
    const activeId = p.tabs[p.active].id;
    const tabs = [...p.tabs];
    const [moved] = tabs.splice(from, 1);
    tabs.splice(to, 0, moved);
    withPane(pane, (q) => ({ ...q, tabs, active: tabs.findIndex((t) => t.id === activeId) }));
  }

  function closeTab(pane: number, index: number): void {
    const p = paneOf(pane);
    if (p.tabs.length <= 1 || index < 0 || index >= p.tabs.length) return;
    const tabs = p.tabs.filter((_, i) => i !== index);
    let active = p.active;
    if (index < active) active--;
    active = Math.min(active, tabs.length - 1);
    latestRequest.delete(p.tabs[index].id);
    withPane(pane, (q) => ({ ...q, tabs, active }));
    // A restored tab that was never shown has no listing yet: list it rather than show it empty.
    const shown = tabs[active];
    if (shown !== p.tabs[p.active] && neverListed(shown))
      void navigate(pane, shown.path, { push: false });
  }

  function closeOtherTabs(pane: number): void {
    const p = paneOf(pane);
    const keep = p.tabs[p.active];
    for (const t of p.tabs) if (t !== keep) latestRequest.delete(t.id);
    withPane(pane, (q) => ({ ...q, tabs: [keep], active: 0 }));
  }

  async function switchTab(pane: number, index: number): Promise<void> {
    const p = paneOf(pane);
    if (index < 0 || index >= p.tabs.length) return;
    withPane(pane, (q) => ({ ...q, active: index }));
    store.set({ side: pane === 1 ? 1 : 0 });
    const tab = p.tabs[index];
    if (tab.entries.length === 0 && !tab.loading) await navigate(pane, tab.path, { push: false });
    else await reload(pane, index);
  }

  function setSide(pane: number): void {
    const side = pane === 1 ? 1 : 0;
    if (store.get().side !== side) store.set({ side });
  }

  return {
    navigate,
    reload,
    reloadAll,
    cancelLoad,
    setSort,
    setView,
    addTab,
    moveTab,
    closeTab,
    closeOtherTabs,
    switchTab,
    setSide,
    setQuickView: (on) => store.set({ quickView: on }),
    setQuick: (text) => store.set({ quick: text }),
    patchTab,
    activeTab,
    lastSelection: (pane) => previousSelection[pane === 1 ? 1 : 0],
    rememberSelection(pane) {
      const tab = activeTab(pane);
      previousSelection[pane === 1 ? 1 : 0] = { path: tab.path, names: [...tab.selected] };
    },
    searchResultSets: sets,
    cursorEntry,
    selectedEntries(pane) {
      const tab = activeTab(pane);
      return tab.selected.size === 0 ? [] : tab.entries.filter((e) => tab.selected.has(e.name));
    },
    setListMetrics(metrics) {
      const now = store.get().listMetrics;
      const same =
        now.view === metrics.view &&
        now.pageSize === metrics.pageSize &&
        now.rowsPerColumn === metrics.rowsPerColumn &&
        now.tilesPerRow === metrics.tilesPerRow;
      if (!same) store.set({ listMetrics: metrics });
    },
    moveCursor(pane, move, select = false) {
      const metrics = store.get().listMetrics;
      changeSelection(pane, (visible, state) => moveCursor(visible, state, move, metrics, select));
    },
    toggleSelect(pane, down) {
      changeSelection(pane, (visible, state) => toggleCursorEntry(visible, state, down));
    },
    clickEntry(pane, name, mods) {
      changeSelection(pane, (visible, state) => clickSelection(visible, state, name, mods));
    },
    paintEntry(pane, name, selecting) {
      changeSelection(pane, (_, state) => paintEntry(state, name, selecting));
    },
  };
}
