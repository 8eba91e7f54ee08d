// The panel store of the main window: both file panes with their tabs, the listing of each tab,
// the loaded settings, drives, places, saved remote connections, the job side, the open dialog
// and the toasts. It performs navigation, reloads and cancellation, and keeps the pane layout in
// the settings file so the next start opens where this one left off.
//
// The state is one object in one store (store/store.ts); each slice under store/ owns its fields
// and the operations that change them, and is handed the slices it needs. Every change makes a
// new state object with the unchanged parts kept, so a reader tells a change of the part it
// reads by comparing references, and a component re-renders only for what it reads.

import { createDialogsSlice, dialogsState, type DialogsSlice } from './store/dialogs';
import { createJobsSlice, jobsState, type JobsSlice } from './store/jobs';
import { createPlacesSlice, placesState, type PlacesSlice } from './store/places';
import { createRemotesSlice, remotesState, type RemotesSlice } from './store/remotes';
import { createSession, type SessionSlice } from './store/session';
import { createSettingsSlice, settingsState, type SettingsSlice } from './store/settings';
import { sizeCache } from './store/sizesPage';
import { createStore, type Store } from './store/store';
import { createTabsSlice, tabsState, type TabsSlice } from './store/tabs';
import type { PanelState } from './store/types';

export type { Drive, Entry, Place, SortKey } from './records';
export type * from './store/types';
export type { Store } from './store/store';
export * from './store/failures';
export * from './store/resultSets';
export {
  PARENT_ROW,
  ROOT_FALLBACK,
  clipboardSource,
  folderKey,
  historyJump,
  historyList,
  layoutSignature,
  listingKey,
  newTab,
  openTarget,
  sortResultEntries,
  targetEntries,
  visibleEntries,
  type ClipboardSource,
  type HistoryEntry,
  type OpenTarget,
} from './store/tabQueries';
export { defaultSettings, mergeSettings } from './store/settings';

/** The store with the operations of every slice. */
export type PanelStore = Store<PanelState> &
  TabsSlice &
  SettingsSlice &
  PlacesSlice &
  RemotesSlice &
  JobsSlice &
  DialogsSlice &
  SessionSlice;

export function createPanelStore(): PanelStore {
  const store = createStore<PanelState>({
    ...tabsState(),
    ...settingsState(),
    ...placesState(),
    ...remotesState(),
    ...jobsState(),
    ...dialogsState(),
  });
  const jobs = createJobsSlice(store);
  const dialogs = createDialogsSlice(store, jobs);
  const settings = createSettingsSlice(store, dialogs);
  const places = createPlacesSlice(store);
  const remotes = createRemotesSlice(store, dialogs);
  const tabs = createTabsSlice(store, settings, dialogs);
  const session = createSession(store, tabs, settings, dialogs);
  jobs.connectJobs({
    toast: dialogs.toast,
    setDialog: dialogs.setDialog,
    reload: (pane) => tabs.reload(pane),
    refreshDrives: places.refreshDrives,
    panePaths: () => [0, 1].map((pane) => tabs.activeTab(pane).path),
    dropSizes: (paths) => sizeCache.drop(paths),
  });
  return { ...store, ...tabs, ...settings, ...places, ...remotes, ...jobs, ...dialogs, ...session };
}

/** The store of the main window's page. */
export const panelStore = createPanelStore();
