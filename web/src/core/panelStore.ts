// The panel store of the main window: one state object holding both file panes with their tabs,
// the listing of each tab, the loaded settings, drives, places, saved remote connections, the
// open dialog and the toasts. It performs navigation, reloads and cancellation, and keeps the
// pane layout in the settings file so the next start opens where this one left off.
//
// The store has no React in it: the pages subscribe to it and read it through `get`. Every change
// goes through `set`, which merges the given fields into a new state object (shallow), so a part
// of the page can tell a change by comparing references.

import { api, events, isCancelled, saveSettings } from './api';
import type {
  Drive,
  Entry,
  Listing,
  Place,
  RemoteListEntry,
  RemoteStatus,
  SavedLogin,
  SortKey,
} from './records';
import { compareText } from './formats';
import { extensionOf } from './fileNames';
import { translateBackend, translateUi } from './lang';
import {
  archiveFileOf,
  endpointLabel,
  isPosixPath,
  isRemote,
  isSearchPath,
  itemName,
  joinPath,
  normalizePath,
  parentPath,
  rememberPlace,
  sameEndpoint,
} from './paths';

// ---------------------------------------------------------------------------------------------
// Records

export type { Drive, Entry, Place, SortKey } from './records';

export type View = 'list' | 'detail' | 'thumbs';
export type Side = 0 | 1;
export type ToastKind = 'info' | 'ok' | 'error';

/** The pseudo entry shown first in a folder that has a parent. */
export const PARENT_ROW: Readonly<Entry> = Object.freeze({
  name: '..',
  isDir: true,
  isSymlink: false,
  hidden: false,
  system: false,
  readonly: false,
  size: 0,
  modified: null,
  created: null,
  ext: '',
});

/** Where a local location falls back to when none is known or the known one is gone. */
export const ROOT_FALLBACK = '/';

/** Shown over a tab while a remote folder is being opened. */
export interface ConnectRecord {
  who: string;
  path: string;
  retry: () => void;
  error: string | null;
}

export interface Tab {
  id: string;
  path: string;
  sortKey: SortKey;
  desc: boolean;
  entries: Entry[];
  selected: ReadonlySet<string>;
  cursor: string | null;
  filter: string;
  back: string[];
  fwd: string[];
  loading: boolean;
  /** The last failure of the tab's listing, as the back end wrote it (translated where shown). */
  error: string | null;
  inArchive: boolean;
  connect: ConnectRecord | null;
}

export interface Pane {
  tabs: Tab[];
  active: number;
  view: View;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export interface DialogRecord {
  type: string;
  [field: string]: unknown;
}

export interface ClipboardRecord {
  paths: string[];
  cut: boolean;
  seq: number | null;
  onSystem: boolean;
}

export interface SavedTab {
  path: string;
  sortKey: SortKey;
  desc: boolean;
}

export interface SavedPane {
  tabs: SavedTab[];
  active: number;
  view: View;
}

export interface SessionRecord {
  panes: SavedPane[];
  activeSide: Side;
}

export interface Settings {
  theme: string;
  showHidden: boolean;
  showSystem: boolean;
  confirmDelete: boolean;
  editor: string;
  density: string;
  bookmarks: unknown[];
  recent: string[];
  aiRulesHistory: unknown[];
  session?: SessionRecord;
  [key: string]: unknown;
}

export interface QueueSnapshot {
  items: { qid: number; kind: string; label: string; state: string; [k: string]: unknown }[];
  paused: boolean;
}

export interface PanelState {
  ready: boolean;
  panes: [Pane, Pane];
  side: Side;
  quickView: boolean;
  settings: Settings;
  drives: Drive[];
  places: Place[];
  remotes: RemoteListEntry[];
  dialog: DialogRecord | null;
  toasts: Toast[];
  clipboard: ClipboardRecord | null;
  quick: string;
  // The job side of the store, filled by the job tracking.
  conflictQueue: DialogRecord[];
  jobs: Record<number, unknown>;
  lastJob: unknown;
  queue: QueueSnapshot;
  queueResults: unknown[];
  queueSummaryWaiting: unknown[];
}

export const defaultSettings: Readonly<Settings> = Object.freeze({
  theme: 'dark',
  showHidden: false,
  showSystem: false,
  confirmDelete: true,
  editor: '',
  density: 'normal',
  bookmarks: [],
  recent: [],
  aiRulesHistory: [],
});

export interface NavigateOptions {
  push?: boolean;
  cursor?: string | null;
  announce?: boolean;
  authed?: boolean;
}

// ---------------------------------------------------------------------------------------------
// Path comparisons
//
// Remote, archive-inner and POSIX locations compare exactly; Windows local paths ignore case.

function isWindowsLocal(path: string): boolean {
  return !isRemote(path) && !isPosixPath(archiveFileOf(path) ?? path) && !isSearchPath(path);
}

/** Equality of two locations for the cursor rule of a navigation. */
function sameLocation(a: string, b: string): boolean {
  if (a === b) return true;
  if (!isWindowsLocal(a) || archiveFileOf(a) !== null) return false;
  return a.toLowerCase() === b.toLowerCase();
}

/** A folder path in the form two folders are compared by (watch events, recent list). */
export function folderKey(path: string): string {
  if (isRemote(path) || isSearchPath(path)) return path;
  if (!isWindowsLocal(path)) return path.length > 1 ? path.replace(/\/+$/, '') || '/' : path;
  return path.replaceAll('/', '\\').replace(/\\+$/, '').toLowerCase();
}

/** An archive file in the form the archive release compares. */
function archiveKey(archive: string): string {
  if (isPosixPath(archive)) return archive.replace(/\/+$/, '');
  return archive.replaceAll('/', '\\').replace(/\\+$/, '').toLowerCase();
}

/** Names fold case only in Windows local folders. */
function namesFoldCase(path: string): boolean {
  return isWindowsLocal(path) && archiveFileOf(path) === null;
}

// ---------------------------------------------------------------------------------------------
// Failure tests

/** The text of a failure: the text itself, or the message of an error object. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return error === null || error === undefined ? '' : String(error);
}

export function isHostKeyChanged(error: unknown): boolean {
  return failureText(error).includes('主機金鑰已變更');
}

export function isLoginFailed(error: unknown): boolean {
  const text = failureText(error).trimStart();
  return ['SSH 登入失敗', 'WebDAV 登入失敗', 'FTP 登入失敗', '需要連線設定'].some((p) =>
    text.startsWith(p),
  );
}

/** "need" or "bad" for an archive-password failure, else null. */
export function archivePasswordFailure(error: unknown): 'need' | 'bad' | null {
  const text = failureText(error);
  if (text.startsWith('需要密碼:')) return 'need';
  if (text.startsWith('密碼錯誤:')) return 'bad';
  return null;
}

export function isToolNeeded(error: unknown): boolean {
  return failureText(error).startsWith('需要 WinRAR');
}

/** The label and fingerprint named by the back end's host-key warning. */
export function parseHostKeyWarning(text: string): {
  label: string | null;
  fingerprint: string | null;
} {
  const label =
    /警告:(\S+) 的主機金鑰已變更!伺服器目前的金鑰指紋 /.exec(text)?.[1] ??
    /host key of (\S+) has changed! The server's current key fingerprint /.exec(text)?.[1] ??
    null;
  const fingerprint = /SHA256:[^\s(（]*/.exec(text)?.[0] ?? null;
  return { label, fingerprint };
}

// ---------------------------------------------------------------------------------------------
// Search result sets

export interface ResultSetRecord {
  paths: string[];
  origin: string;
  label?: string;
  [field: string]: unknown;
}

export interface ResultSet extends ResultSetRecord {
  id: number;
}

const MAX_RESULT_SETS = 40;

export class SearchResultSets {
  private counter = 0;
  private readonly sets = new Map<number, ResultSet>();

  /** Keeps a result list and gives the path that shows it. */
  register(record: ResultSetRecord): string {
    const id = ++this.counter;
    this.sets.set(id, { ...record, paths: [...record.paths], id });
    while (this.sets.size > MAX_RESULT_SETS) this.sets.delete(this.sets.keys().next().value!);
    return `search:${id}`;
  }

  lookup(path: string): ResultSet | null {
    if (!isSearchPath(path)) return null;
    return this.sets.get(Number(path.slice('search:'.length))) ?? null;
  }

  replacePaths(path: string, paths: string[]): void {
    const set = this.lookup(path);
    if (set) set.paths = [...paths];
  }

  /** After a rename inside a result list: the old path (matched ignoring case) becomes the new. */
  replaceOne(path: string, oldPath: string, newPath: string): void {
    const set = this.lookup(path);
    if (!set) return;
    const lower = oldPath.toLowerCase();
    const at = set.paths.findIndex((p) => p.toLowerCase() === lower);
    if (at >= 0) set.paths[at] = newPath;
  }

  /** The folder a location came from: a result list's origin; any other path is its own. */
  origin(path: string): string {
    if (!isSearchPath(path)) return path;
    return this.lookup(path)?.origin ?? ROOT_FALLBACK;
  }
}

// ---------------------------------------------------------------------------------------------
// Tab queries

function entryPasses(entry: Entry, showHidden: boolean, showSystem: boolean): boolean {
  if (showHidden && showSystem) return true;
  if (entry.hidden && !showHidden) return false;
  if (entry.system && !showSystem) return false;
  return true;
}

interface VisibleCache {
  signature: string;
  result: Entry[];
}

const visibleCache = new WeakMap<Entry[], VisibleCache>();

/** The entries a tab shows, in order, with the parent row first where there is one. */
export function visibleEntries(
  tab: Tab,
  settings: Pick<Settings, 'showHidden' | 'showSystem'>,
): Entry[] {
  const search = isSearchPath(tab.path);
  const signature = [
    settings.showHidden,
    settings.showSystem,
    tab.filter,
    tab.path,
    tab.sortKey === 'size',
    tab.desc,
    tab.inArchive,
  ].join('\u0000');
  const cached = visibleCache.get(tab.entries);
  if (cached && cached.signature === signature) return cached.result;

  let out = search
    ? tab.entries
    : tab.entries.filter((e) => entryPasses(e, settings.showHidden, settings.showSystem));
  if (tab.filter !== '') {
    const needle = tab.filter.toLowerCase();
    out = out.filter((e) => e.name.toLowerCase().includes(needle));
  }
  if (!search && tab.filter === '' && (parentPath(tab.path) !== null || tab.inArchive))
    out = [PARENT_ROW as Entry, ...out];

  visibleCache.set(tab.entries, { signature, result: out });
  return out;
}

/** The selected entries in listing order; else the cursor entry unless it is the parent row. */
export function targetEntries(
  tab: Tab,
  settings: Pick<Settings, 'showHidden' | 'showSystem'>,
): Entry[] {
  if (tab.selected.size > 0) return tab.entries.filter((e) => tab.selected.has(e.name));
  if (tab.cursor === null || tab.cursor === '..') return [];
  const entry = visibleEntries(tab, settings).find((e) => e.name === tab.cursor);
  return entry ? [entry] : [];
}

export interface OpenTarget {
  path: string;
  /** The path names the entry itself (the parent folder or a folder entry). */
  item: boolean;
}

/** What opening an entry of a tab leads to. */
export function openTarget(
  tab: Tab,
  entry: Entry | null | undefined,
  sets: SearchResultSets,
): OpenTarget {
  if (entry && entry.name === '..') {
    const parent = parentPath(tab.path);
    if (parent !== null) return { path: parent, item: true };
  }
  if (entry && entry.isDir && entry.name !== '..')
    return { path: joinPath(tab.path, entry.name), item: true };
  return { path: sets.origin(tab.path), item: false };
}

export interface HistoryEntry {
  path: string;
  current: boolean;
  at: number;
}

/** back, the current path and fwd (reversed) as one sequence, given newest first. */
export function historyList(tab: Tab): HistoryEntry[] {
  const sequence = [...tab.back, tab.path, ...[...tab.fwd].reverse()];
  return sequence.map((path, at) => ({ path, current: at === tab.back.length, at })).reverse();
}

/** The location at a history index with the lists rebuilt around it; null for the current. */
export function historyJump(
  tab: Tab,
  index: number,
): { path: string; back: string[]; fwd: string[] } | null {
  const sequence = [...tab.back, tab.path, ...[...tab.fwd].reverse()];
  if (index === tab.back.length || index < 0 || index >= sequence.length) return null;
  return {
    path: sequence[index],
    back: sequence.slice(0, index),
    fwd: sequence.slice(index + 1).reverse(),
  };
}

export type ClipboardSource =
  | { from: 'internal'; paths: string[]; cut: boolean; seq: number | null; onSystem: boolean }
  | { from: 'system'; paths: string[]; cut: boolean; seq: number | null; onSystem: true }
  | { from: 'none'; stale: boolean };

/** Which clipboard a paste takes its items from: the page's own record or the system's. */
export function clipboardSource(
  own: ClipboardRecord | null,
  system: { paths?: string[]; moves?: boolean; seq?: number | null } | null | undefined,
): ClipboardSource {
  if (own && (!system || own.seq === null || own.seq === system.seq))
    return {
      from: 'internal',
      paths: own.paths,
      cut: own.cut,
      seq: own.seq,
      onSystem: own.onSystem,
    };
  if (system && Array.isArray(system.paths) && system.paths.length > 0)
    return {
      from: 'system',
      paths: system.paths,
      cut: system.moves === true,
      seq: system.seq ?? null,
      onSystem: true,
    };
  return { from: 'none', stale: own !== null };
}

/** The text of a listing key: pane index, colon, tab index. */
export function listingKey(pane: number, tab: number): string {
  return `${pane}:${tab}`;
}

/** The layout that decides when the session is saved. */
export function layoutSignature(state: Pick<PanelState, 'panes'>): string {
  const tabs = state.panes
    .map((p) => `${p.tabs.map((t) => t.path).join('|')}${p.active}`)
    .join('#');
  const looks = state.panes.map((p) => {
    const t = p.tabs[p.active];
    return `${t.sortKey}${t.desc}${p.view}`;
  });
  return `${tabs}#${looks.join('#')}`;
}

/** Settings merged over the defaults; `showSystem` follows `showHidden` when not a boolean. */
export function mergeSettings(loaded: unknown): Settings {
  const own =
    loaded !== null && typeof loaded === 'object' && !Array.isArray(loaded)
      ? (loaded as Record<string, unknown>)
      : {};
  const merged = { ...defaultSettings, ...own } as Settings;
  if (typeof own.showSystem !== 'boolean') merged.showSystem = own.showHidden === true;
  return merged;
}

const views: readonly View[] = ['list', 'detail', 'thumbs'];
const sortKeys: readonly SortKey[] = ['name', 'ext', 'size', 'modified', 'path'];

function sortKeyOf(value: unknown): SortKey {
  return sortKeys.includes(value as SortKey) ? (value as SortKey) : 'name';
}

// ---------------------------------------------------------------------------------------------
// The store

type Listener = () => void;
type Fields = Record<string, unknown>;

const MAX_BACK = 100;
const MAX_RECENT = 30;
const LAYOUT_SAVE_MS = 400;
const TOAST_ERROR_MS = 7000;
const TOAST_MS = 3500;

export interface PanelStore {
  get(): PanelState;
  set(fields: Partial<PanelState>): void;
  subscribe(listener: Listener): () => void;

  init(): Promise<void>;
  navigate(pane: number, path: string, options?: NavigateOptions): Promise<void>;
  reload(pane: number, tab?: number): Promise<void>;
  reloadAll(): Promise<void>;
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
  setDialog(record: DialogRecord | null): void;
  patchTab(pane: number, fields: Partial<Tab>, tab?: number): void;
  updateSettings(fields: Fields): Promise<void>;
  toast(text: string, kind?: ToastKind): void;
  refreshDrives(): Promise<void>;
  loadRemotes(): Promise<void>;
  remoteFailure(error: unknown, fallback?: string): void;

  activeTab(pane: number): Tab;
  /** The selection a pane had before its last change of folder (the restore-selection action). */
  lastSelection(pane: number): { path: string; names: string[] } | null;
  readonly searchResultSets: SearchResultSets;
}

let tabCounter = 0;

export function newTab(path: string, sortKey: SortKey = 'name', desc = false): Tab {
  return {
    id: `t${++tabCounter}`,
    path,
    sortKey,
    desc,
    entries: [],
    selected: new Set(),
    cursor: null,
    filter: '',
    back: [],
    fwd: [],
    loading: false,
    error: null,
    inArchive: false,
    connect: null,
  };
}

function initialState(): PanelState {
  const pane = (): Pane => ({ tabs: [newTab(ROOT_FALLBACK)], active: 0, view: 'detail' });
  return {
    ready: false,
    panes: [pane(), pane()],
    side: 0,
    quickView: false,
    settings: mergeSettings(null),
    drives: [],
    places: [],
    remotes: [],
    dialog: null,
    toasts: [],
    clipboard: null,
    quick: '',
    conflictQueue: [],
    jobs: {},
    lastJob: null,
    queue: { items: [], paused: false },
    queueResults: [],
    queueSummaryWaiting: [],
  };
}

/** A tab whose folder was never listed (restored from the session and not shown since). */
function neverListed(tab: Tab): boolean {
  return tab.entries.length === 0 && !tab.loading && tab.error === null && tab.back.length === 0;
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export function createPanelStore(): PanelStore {
  let state = initialState();
  const listeners = new Set<Listener>();
  const sets = new SearchResultSets();

  // The latest request id handed out per tab, and the page-wide counter. A listing answer is
  // applied only while its id is still the latest of its tab.
  let requestCounter = 0;
  const latestRequest = new Map<string, number>();
  let toastCounter = 0;
  let started = false;
  const previousSelection: ({ path: string; names: string[] } | null)[] = [null, null];

  function get(): PanelState {
    return state;
  }

  function set(fields: Partial<PanelState>): void {
    state = { ...state, ...fields };
    for (const listener of [...listeners]) listener();
  }

  function subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }

  function paneOf(pane: number): Pane {
    return state.panes[pane === 1 ? 1 : 0];
  }

  function activeTab(pane: number): Tab {
    const p = paneOf(pane);
    return p.tabs[p.active];
  }

  function withPane(pane: number, change: (p: Pane) => Pane): void {
    const panes = [...state.panes] as [Pane, Pane];
    panes[pane === 1 ? 1 : 0] = change(paneOf(pane));
    set({ panes });
  }

  /** Where a tab is now, found by its id (tabs move and close while listings run). */
  function locate(id: string): { pane: number; index: number; tab: Tab } | null {
    for (let pane = 0; pane < 2; pane++) {
      const index = state.panes[pane].tabs.findIndex((t) => t.id === id);
      if (index >= 0) return { pane, index, tab: state.panes[pane].tabs[index] };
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

  // --- toasts, dialogs, settings ------------------------------------------------------------

  function toast(text: string, kind: ToastKind = 'info'): void {
    const id = ++toastCounter;
    set({ toasts: [...state.toasts, { id, kind, text: translateBackend(text) }] });
    setTimeout(
      () => set({ toasts: state.toasts.filter((t) => t.id !== id) }),
      kind === 'error' ? TOAST_ERROR_MS : TOAST_MS,
    );
  }

  function setDialog(record: DialogRecord | null): void {
    if (record !== null) {
      set({ dialog: record });
      return;
    }
    // Closing a dialog shows what waited for it: a remote-edit conflict, then queue results.
    if (state.conflictQueue.length > 0) {
      const [next, ...rest] = state.conflictQueue;
      set({ dialog: { ...next, type: 'edit-conflict' }, conflictQueue: rest });
    } else if (state.queueSummaryWaiting.length > 0) {
      set({
        dialog: { type: 'queue-summary', results: state.queueSummaryWaiting },
        queueSummaryWaiting: [],
      });
    } else {
      set({ dialog: null });
    }
  }

  async function updateSettings(fields: Fields): Promise<void> {
    set({ settings: { ...state.settings, ...fields } });
    try {
      await saveSettings(fields);
    } catch (err) {
      toast(translateUi('設定儲存失敗：{0}', translateBackend(failureText(err))), 'error');
    }
  }

  async function refreshDrives(): Promise<void> {
    try {
      set({ drives: listOf<Drive>(await api.drives()) });
    } catch {
      // The drive list stays as it was.
    }
  }

  async function loadRemotes(): Promise<void> {
    try {
      set({ remotes: listOf<RemoteListEntry>(await api.remotesList()) });
    } catch {
      // The saved connections stay as they were.
    }
  }

  function remoteFailure(error: unknown, fallback = '遠端操作失敗'): void {
    const text = failureText(error) || translateUi(fallback);
    if (isHostKeyChanged(text))
      setDialog({ type: 'hostkey-changed', message: translateBackend(text) });
    else toast(text, 'error');
  }

  // --- listing ------------------------------------------------------------------------------

  /** The cursor after a listing: kept when listed, else the first visible entry. */
  function settleCursor(tab: Tab): string | null {
    const visible = visibleEntries(tab, state.settings);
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
        setDialog({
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
      if (hadBanner) toast(translateUi('已連線到 {0}', endpointLabel(newPath)), 'ok');
    }
    if (changed && archiveFileOf(newPath) === null && !isRemote(newPath)) {
      const key = folderKey(newPath);
      const recent = [
        newPath,
        ...listOf<string>(state.settings.recent).filter((p) => folderKey(p) !== key),
      ];
      void updateSettings({ recent: recent.slice(0, MAX_RECENT) });
    }
    const warnings = listOf<string>(result.warnings);
    if (warnings.length > 0)
      toast(translateUi('{0} 個檔名因無法在 Windows 使用而略過', warnings.length), 'info');
  }

  function navigationFailed(
    pane: number,
    id: string,
    path: string,
    err: unknown,
    retry: () => void,
  ): void {
    if (isCancelled(err)) {
      patchById(id, { loading: false, connect: null });
      return;
    }
    if (isRemote(path)) {
      void remoteNavigationFailed(pane, id, path, err);
      return;
    }
    if (isToolNeeded(err)) {
      patchById(id, { loading: false });
      setDialog({ type: 'rar-tool', retry });
      return;
    }
    const password = archivePasswordFailure(err);
    const archive = archiveFileOf(path);
    if (password !== null && archive !== null) {
      patchById(id, { loading: false });
      setDialog({ type: 'password', archive, wrong: password === 'bad', retry });
      return;
    }
    const raw = failureText(err) || translateUi('無法開啟');
    patchById(id, { error: raw, loading: false });
    toast(raw, 'error');
  }

  async function remoteNavigationFailed(pane: number, id: string, path: string, err: unknown) {
    const text = failureText(err) || translateUi('無法連線');
    const hostKey = isHostKeyChanged(text);
    const login = isLoginFailed(text);
    const tab = locate(id)?.tab;
    const banner =
      tab?.connect && !hostKey && !login ? { ...tab.connect, error: translateBackend(text) } : null;
    patchById(id, { loading: false, error: text, connect: banner });
    if (hostKey) {
      setDialog({ type: 'hostkey-changed', message: translateBackend(text) });
      return;
    }
    if (!login) {
      toast(text, 'error');
      return;
    }
    let saved: SavedLogin | null;
    try {
      const status: RemoteStatus | null = await api.remoteStatus(path);
      saved = status?.saved ?? null;
    } catch {
      saved = null;
    }
    const authed = () => void navigate(pane, path, { authed: true });
    if (saved === null) {
      setDialog({ type: 'remote-auth', path, side: pane, message: text, retry: authed });
    } else if (
      (saved.auth === 'password' && saved.hasSecret !== true) ||
      saved.codeLogin === true
    ) {
      setDialog({
        type: 'remote-auth',
        path,
        side: pane,
        message: translateUi('之前輸入的密碼或驗證碼已無法登入(驗證碼只能用一次),請重新輸入。'),
        retry: authed,
      });
    } else {
      toast(
        translateUi('{0}(請到「連線管理員」檢查這個連線的密碼或金鑰)', translateBackend(text)),
        'error',
      );
    }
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
          setDialog({ type: 'hostkey-changed', message: translateBackend(text) });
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
      const before = visibleEntries(old, state.settings);
      const index = before.findIndex((e) => e.name === cursor);
      const after = visibleEntries(
        { ...old, entries, inArchive: result.inArchive === true },
        state.settings,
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
    toast(translateUi('已取消載入'), 'info');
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
      toast(translateUi('這份搜尋結果已經不在了(請重新搜尋)'), 'info');
      return;
    }
    const id = tabId ?? activeTab(pane).id;
    const req = takeRequest(id);
    patchById(id, { loading: true, error: null, connect: null });
    let entries: Entry[];
    try {
      entries = listOf<Entry>(await api.statEntries(set0.paths));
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
    if (changed)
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
    const desc = tab.sortKey === key ? !tab.desc : key === 'size' || key === 'modified';
    patchById(tab.id, { sortKey: key, desc });
    await reload(pane);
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
    if (focus) set({ side: pane === 1 ? 1 : 0 });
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
    set({ side: pane === 1 ? 1 : 0 });
    const tab = p.tabs[index];
    if (tab.entries.length === 0 && !tab.loading) await navigate(pane, tab.path, { push: false });
    else await reload(pane, index);
  }

  function setSide(pane: number): void {
    const side = pane === 1 ? 1 : 0;
    if (state.side !== side) set({ side });
  }

  // --- start, persistence, watch ------------------------------------------------------------

  function sessionRecord(): SessionRecord {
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

  function watch(): void {
    const paths = state.panes
      .map((p) => p.tabs[p.active].path)
      .filter((path) => !isRemote(path) && !isSearchPath(path));
    api.watchDirs(paths).catch(() => undefined);
  }

  function startLayoutPersistence(): void {
    let signature = layoutSignature(state);
    let side = state.side;
    let timer: ReturnType<typeof setTimeout> | null = null;
    subscribe(() => {
      const now = layoutSignature(state);
      if (now === signature && state.side === side) return;
      signature = now;
      side = state.side;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void updateSettings({ session: sessionRecord() });
        watch();
      }, LAYOUT_SAVE_MS);
    });
  }

  /** Releases what the back end keeps for an archive (password, encoding) once no tab shows it. */
  function startArchiveRelease(): void {
    const shownArchives = () => {
      const out = new Map<string, string>();
      for (const p of state.panes)
        for (const t of p.tabs) {
          const archive = archiveFileOf(t.path);
          if (archive !== null && !isSearchPath(t.path)) out.set(archiveKey(archive), archive);
        }
      return out;
    };
    let panes = state.panes;
    let shown = shownArchives();
    subscribe(() => {
      if (state.panes === panes) return;
      panes = state.panes;
      const now = shownArchives();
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
      const path = activeTab(pane).path;
      if (isRemote(path) || isSearchPath(path)) continue;
      if (keys.has(folderKey(path))) void reload(pane);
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
    const settings = mergeSettings(loaded);
    const placeList = listOf<Place>(places);
    const userFolder = placeList.find((p) => p?.name === '使用者資料夾')?.path ?? ROOT_FALLBACK;
    const downloads = placeList.find((p) => p?.name === '下載')?.path ?? userFolder;

    const session = settings.session as Partial<SessionRecord> | undefined;
    const savedPanes = listOf<Partial<SavedPane>>(session?.panes);
    const panes = [0, 1].map((i): Pane => {
      const saved = savedPanes[i];
      const savedTabs = listOf<Partial<SavedTab>>(saved?.tabs).filter(
        (t) => t !== null && typeof t === 'object' && typeof t.path === 'string' && t.path !== '',
      );
      if (savedTabs.length === 0)
        return { tabs: [newTab(i === 0 ? userFolder : downloads)], active: 0, view: 'detail' };
      const tabs = savedTabs.map((t) => {
        const path = isRemote(t.path!) || isSearchPath(t.path!) ? userFolder : t.path!;
        return newTab(path, sortKeyOf(t.sortKey), t.desc === true);
      });
      const active = Number.isInteger(saved!.active)
        ? Math.max(0, Math.min(saved!.active!, tabs.length - 1))
        : 0;
      const view = views.includes(saved!.view as View) ? (saved!.view as View) : 'detail';
      return { tabs, active, view };
    }) as [Pane, Pane];
    set({
      settings,
      drives: listOf<Drive>(drives),
      places: placeList,
      remotes: listOf(remotes),
      panes,
      side: session?.activeSide === 1 ? 1 : 0,
      ready: true,
    });

    await Promise.all([0, 1].map((pane) => navigate(pane, activeTab(pane).path, { push: false })));
    await Promise.all(
      [0, 1].map(async (pane) => {
        const tab = activeTab(pane);
        if (tab.error === null || tab.loading) return;
        const lost = tab.path;
        await navigate(pane, ROOT_FALLBACK, { push: false });
        if (activeTab(pane).error === null)
          toast(translateUi('上次的位置 {0} 已不存在或無法開啟，已改為根目錄 /。', lost), 'info');
      }),
    );

    void events.confirmExitEdits((list) => setDialog({ type: 'exit-edits', list: listOf(list) }));
    void events.confirmExitQueue((count) =>
      setDialog({ type: 'exit-queue', count: typeof count === 'number' ? count : 0 }),
    );
    void events.dirChanged(onDirChanged);

    watch();
    startLayoutPersistence();
  }

  startArchiveRelease();

  return {
    get,
    set,
    subscribe,
    init,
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
    setQuickView: (on) => set({ quickView: on }),
    setQuick: (text) => set({ quick: text }),
    setDialog,
    patchTab,
    updateSettings,
    toast,
    refreshDrives,
    loadRemotes,
    remoteFailure,
    activeTab,
    lastSelection: (pane) => previousSelection[pane === 1 ? 1 : 0],
    searchResultSets: sets,
  };
}

// ---------------------------------------------------------------------------------------------
// Result lists are sorted on the page

/** Sorts the entries of a result list (names are full paths) by the tab's key. */
export function sortResultEntries(entries: Entry[], key: SortKey, desc: boolean): Entry[] {
  const options: Intl.CollatorOptions = { numeric: true, sensitivity: 'base' };
  const text = (a: string, b: string) => compareText(a, b, options);
  const by = (a: Entry, b: Entry): number => {
    switch (key) {
      case 'name':
        return text(itemName(a.name), itemName(b.name));
      case 'ext':
        return (
          text(extensionOf(itemName(a.name)), extensionOf(itemName(b.name))) ||
          text(itemName(a.name), itemName(b.name))
        );
      case 'size':
        return a.size - b.size;
      case 'modified':
        return (a.modified ?? 0) - (b.modified ?? 0);
      case 'path':
        return text(a.name, b.name);
    }
  };
  return [...entries].sort((a, b) => (desc ? -by(a, b) : by(a, b)) || text(a.name, b.name));
}

/** The store of the main window's page. */
export const panelStore = createPanelStore();
