// The start of the panel and what keeps it in step afterwards: the first load of settings,
// drives, places and saved connections with the panes restored from the last session; the
// session saved again after each change of layout; the folder watch of the shown folders; and
// the release of an archive once no tab shows it.

import { api, events } from '../api';
import { translateUi } from '../lang';
import type { Drive, Place, RemoteListEntry } from '../records';
import { archiveFileOf, isRemote, isSearchPath, parentPath } from '../paths';
import type { DialogsSlice } from './dialogs';
import { mergeSettings, type SettingsSlice } from './settings';
import type { Store } from './store';
import {
  archiveKey,
  folderKey,
  layoutSignature,
  listOf,
  newTab,
  ROOT_FALLBACK,
} from './tabQueries';
import type { TabsSlice } from './tabs';
import type {
  Pane,
  PanelState,
  PendingEdit,
  SavedPane,
  SavedTab,
  SessionRecord,
  View,
} from './types';
import type { SortKey } from '../records';

const LAYOUT_SAVE_MS = 400;

const views: readonly View[] = ['list', 'detail', 'thumbs'];
const sortKeys: readonly SortKey[] = ['name', 'ext', 'size', 'modified', 'path'];

function sortKeyOf(value: unknown): SortKey {
  return sortKeys.includes(value as SortKey) ? (value as SortKey) : 'name';
}

export interface SessionSlice {
  /** Loads what the panel shows and lists both panes; runs once. */
  init(): Promise<void>;
  /**
   * Keeps the panes with each tab's history and cursor for the next start of this window: the
   * page calls it just before it reloads itself (a language switch), and that start takes them
   * back once.
   */
  keepForReload(): void;
}

/** Session-storage key of the panes kept over a reload the page makes itself. */
export const KEPT_PANES_KEY = 'tw.panes.kept';

/** The most history entries a kept tab brings back on each side. */
const KEPT_HISTORY = 100;

interface KeptTab extends SavedTab {
  back: string[];
  fwd: string[];
  cursor: string | null;
}

interface KeptPanes {
  panes: { tabs: KeptTab[]; active: number; view: View }[];
  activeSide: number;
}

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function windowStorage(): StorageLike | null {
  try {
    return (globalThis as { sessionStorage?: StorageLike }).sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** The panes kept for this start, taken once: a second start finds none. */
function takeKeptPanes(): KeptPanes | null {
  const storage = windowStorage();
  if (!storage) return null;
  let text: string | null;
  try {
    text = storage.getItem(KEPT_PANES_KEY);
    storage.removeItem(KEPT_PANES_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const raw = JSON.parse(text) as Partial<KeptPanes> | null;
    return raw && Array.isArray(raw.panes) ? (raw as KeptPanes) : null;
  } catch {
    return null;
  }
}

/** A kept list of locations: texts only, result lists left out (they do not outlive the page). */
function keptPaths(value: unknown): string[] {
  return listOf<unknown>(value)
    .filter((p): p is string => typeof p === 'string' && p !== '' && !isSearchPath(p))
    .slice(-KEPT_HISTORY);
}

/**
 * The start writes the first state of every slice in one change, so the page's first render
 * after it sees the panel whole; it is handed the whole store for that, and changes the slices
 * only through their operations after it.
 */
export function createSession(
  store: Store<PanelState>,
  tabs: TabsSlice,
  settings: SettingsSlice,
  dialogs: DialogsSlice,
): SessionSlice {
  let started = false;
  const sets = tabs.searchResultSets;

  function sessionRecord(): SessionRecord {
    const state = store.get();
    return {
      panes: state.panes.map((p) => ({
        tabs: p.tabs.map((t) => ({
          path: isSearchPath(t.path) ? sets.origin(t.path) : t.path,
          sortKey: t.sortKey === 'path' ? 'name' : t.sortKey,
          desc: t.desc,
        })),
        active: p.active,
        view: p.view,
      })),
      activeSide: state.side,
    };
  }

  function keepForReload(): void {
    const state = store.get();
    const kept: KeptPanes = {
      panes: state.panes.map((p) => ({
        tabs: p.tabs.map((t) => ({
          path: isSearchPath(t.path) ? sets.origin(t.path) : t.path,
          sortKey: t.sortKey === 'path' ? 'name' : t.sortKey,
          desc: t.desc,
          back: keptPaths(t.back),
          fwd: keptPaths(t.fwd),
          cursor: isSearchPath(t.path) ? null : t.cursor,
        })),
        active: p.active,
        view: p.view,
      })),
      activeSide: state.side,
    };
    try {
      windowStorage()?.setItem(KEPT_PANES_KEY, JSON.stringify(kept));
    } catch {
      // Without the storage the next start restores the saved session only.
    }
  }

  function watch(): void {
    const paths = store
      .get()
      .panes.map((p) => p.tabs[p.active].path)
      .filter((path) => !isRemote(path) && !isSearchPath(path));
    api.watchDirs(paths).catch(() => undefined);
  }

  function startLayoutPersistence(): void {
    let signature = layoutSignature(store.get());
    let side = store.get().side;
    let timer: ReturnType<typeof setTimeout> | null = null;
    store.subscribe(() => {
      const state = store.get();
      const now = layoutSignature(state);
      if (now === signature && state.side === side) return;
      signature = now;
      side = state.side;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void settings.updateSettings({ session: sessionRecord() });
        watch();
      }, LAYOUT_SAVE_MS);
    });
  }

  /** Releases what the back end keeps for an archive (password, encoding) once no tab shows it. */
  function startArchiveRelease(): void {
    const shownArchives = (panes: readonly Pane[]) => {
      const out = new Map<string, string>();
      for (const p of panes)
        for (const t of p.tabs) {
          const archive = archiveFileOf(t.path);
          if (archive !== null && !isSearchPath(t.path)) out.set(archiveKey(archive), archive);
        }
      return out;
    };
    let panes = store.get().panes;
    let shown = shownArchives(panes);
    store.subscribe(() => {
      if (store.get().panes === panes) return;
      panes = store.get().panes;
      const now = shownArchives(panes);
      for (const [key, archive] of shown)
        if (!now.has(key)) api.archiveForget(archive).catch(() => undefined);
      shown = now;
    });
  }

  function onDirChanged(payload: unknown): void {
    const changed = listOf<unknown>(payload).filter((p): p is string => typeof p === 'string');
    if (changed.length === 0) return;
    const keys = new Set<string>();
    for (const path of changed) {
      keys.add(folderKey(path));
      const parent = parentPath(path);
      if (parent !== null) keys.add(folderKey(parent));
    }
    for (const pane of [0, 1]) {
      const path = tabs.activeTab(pane).path;
      if (isRemote(path) || isSearchPath(path)) continue;
      if (keys.has(folderKey(path))) void tabs.reload(pane);
    }
  }

  async function init(): Promise<void> {
    if (started) return;
    started = true;
    const settled = async <T>(answer: Promise<T | null>, fallback: T): Promise<T> => {
      try {
        return (await answer) ?? fallback;
      } catch {
        return fallback;
      }
    };
    const [loaded, drives, places, remotes] = await Promise.all([
      settled<unknown>(api.loadSettings(), null),
      settled<unknown>(api.drives(), []),
      settled<unknown>(api.places(), []),
      settled<unknown>(api.remotesList(), []),
    ]);
    const merged = mergeSettings(loaded);
    const placeList = listOf<Place>(places);
    const userFolder = placeList.find((p) => p?.name === '使用者資料夾')?.path ?? ROOT_FALLBACK;
    const downloads = placeList.find((p) => p?.name === '下載')?.path ?? userFolder;

    // A reload the page made itself brings back the panes as they were, history and cursors
    // with them; a start of the window restores the saved session.
    const kept = takeKeptPanes();
    const session = (kept ?? merged.session) as Partial<SessionRecord> | undefined;
    const savedPanes = listOf<Partial<SavedPane>>(session?.panes);
    const panes = [0, 1].map((i): Pane => {
      const saved = savedPanes[i];
      const savedTabs = listOf<Partial<SavedTab>>(saved?.tabs).filter(
        (t) => t !== null && typeof t === 'object' && typeof t.path === 'string' && t.path !== '',
      );
      if (savedTabs.length === 0)
        return { tabs: [newTab(i === 0 ? userFolder : downloads)], active: 0, view: 'detail' };
      const restored = savedTabs.map((t) => {
        if (kept) {
          const own = t as Partial<KeptTab>;
          const path = isSearchPath(t.path!) ? userFolder : t.path!;
          return {
            ...newTab(path, sortKeyOf(t.sortKey), t.desc === true),
            back: keptPaths(own.back),
            fwd: keptPaths(own.fwd),
            cursor: typeof own.cursor === 'string' ? own.cursor : null,
          };
        }
        const path = isRemote(t.path!) || isSearchPath(t.path!) ? userFolder : t.path!;
        return newTab(path, sortKeyOf(t.sortKey), t.desc === true);
      });
      const active = Number.isInteger(saved!.active)
        ? Math.max(0, Math.min(saved!.active!, restored.length - 1))
        : 0;
      const view = views.includes(saved!.view as View) ? (saved!.view as View) : 'detail';
      return { tabs: restored, active, view };
    }) as [Pane, Pane];
    store.set({
      settings: merged,
      drives: listOf<Drive>(drives),
      places: placeList,
      remotes: listOf<RemoteListEntry>(remotes),
      panes,
      side: session?.activeSide === 1 ? 1 : 0,
      ready: true,
    });

    await Promise.all(
      [0, 1].map((pane) => tabs.navigate(pane, tabs.activeTab(pane).path, { push: false })),
    );
    await Promise.all(
      [0, 1].map(async (pane) => {
        const tab = tabs.activeTab(pane);
        if (tab.error === null || tab.loading) return;
        const lost = tab.path;
        await tabs.navigate(pane, ROOT_FALLBACK, { push: false });
        if (tabs.activeTab(pane).error === null)
          dialogs.toast(
            translateUi('上次的位置 {0} 已不存在或無法開啟，已改為根目錄 /。', lost),
            'info',
          );
      }),
    );

    void events.confirmExitEdits((list) =>
      dialogs.setDialog({ type: 'exit-edits', list: listOf<PendingEdit>(list) }),
    );
    void events.confirmExitQueue((count) =>
      dialogs.setDialog({ type: 'exit-queue', count: typeof count === 'number' ? count : 0 }),
    );
    void events.dirChanged(onDirChanged);

    watch();
    startLayoutPersistence();
  }

  startArchiveRelease();

  return { init, keepForReload };
}
