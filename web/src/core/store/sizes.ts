// Folder sizes of the main window: a cache of measured folders that survives restarts in web
// storage, and a request queue that gathers the folders a listing asks for into size jobs of the
// back end (`run_dir_sizes` for local folders, `run_dir_size` for one remote folder), runs at
// most two at a time, and drops work no pane needs any more.

import type { Entry } from '../records';
import type { StorageLike } from '../lang';
import {
  cleanPathText,
  defaultPorts,
  isPosixPath,
  isRemote,
  isSearchPath,
  joinPath,
  normalizePath,
  parentPath,
  parseRemote,
  pathKind,
  percentEncode,
} from '../paths';
import { createStore, type Store } from './store';
import type { PanelState } from './types';

// ---------------------------------------------------------------------------------------------
// Keys

/** The cache key of a folder path (see `keysRelated` for how keys nest). */
export function sizeKey(path: string): string {
  // A local path comes from a listing, so its outer spaces are part of its names ("/d/x " is not
  // "/d/x"); only the other forms are cleaned.
  const clean = path.startsWith('/') ? path : cleanPathText(path);
  if (isRemote(clean)) {
    const normalized = normalizePath(clean);
    const url = parseRemote(normalized);
    if (!url) return `?|${normalized.replace(/\/+$/, '')}`;
    const user = url.user === null ? '' : percentEncode(url.user, 'user');
    const port = url.port ?? defaultPorts[url.scheme];
    const rest = url.segs.map((s) => percentEncode(s, 'segment')).join('/');
    return `${url.scheme}:${user}@${url.host}:${port}|${rest === '' ? '' : `/${rest}`}`;
  }
  // Names on this system's own file systems differ by letter case; the Windows forms do not.
  if (isPosixPath(clean)) return clean.replace(/\/+$/, '') || '/';
  return clean.replace(/[\\/]+$/, '').toLowerCase();
}

function continues(inner: string, outer: string, sep: string): boolean {
  return inner.startsWith(outer.endsWith(sep) ? outer : outer + sep);
}

/** True when two keys name the same folder or one lies inside the other. */
export function keysRelated(a: string, b: string): boolean {
  if (a === b) return true;
  const ra = a.indexOf('|');
  const rb = b.indexOf('|');
  if (ra >= 0 || rb >= 0) {
    if (ra < 0 || rb < 0 || a.slice(0, ra) !== b.slice(0, rb)) return false;
    const pa = a.slice(ra + 1);
    const pb = b.slice(rb + 1);
    return pa === pb || continues(pa, pb, '/') || continues(pb, pa, '/');
  }
  const sep = a.startsWith('/') || b.startsWith('/') ? '/' : '\\';
  return continues(a, b, sep) || continues(b, a, sep);
}

/** The drive, share, endpoint or top folder a path lies on. */
export function rootKey(path: string): string {
  const key = sizeKey(path);
  const bar = key.indexOf('|');
  if (bar >= 0) return key.slice(0, bar);
  if (key.startsWith('/')) return `/${key.split('/')[1] ?? ''}`;
  const unc = /^\\\\[^\\]+\\[^\\]+/.exec(key);
  if (unc) return unc[0];
  const drive = /^[a-z]:/.exec(key);
  if (drive) return drive[0];
  return key.split(/[\\/]/)[0];
}

// ---------------------------------------------------------------------------------------------
// Reading the cache

/** One measured folder: bytes, the folder's listed modification time, when, and partial. */
export interface SizeRecord {
  b: number;
  m: number | null;
  at: number;
  p?: true;
}
export type SizeMap = Readonly<Record<string, SizeRecord>>;

/** A size result of the back end (a `size-item` or a job's data). */
export interface SizeResult {
  path?: string;
  bytes?: number;
  errorCount?: number;
}

export function hasErrors(result: SizeResult | null | undefined): boolean {
  return (result?.errorCount ?? 0) > 0;
}

function isSubFolder(entry: Entry): boolean {
  return entry.isDir && entry.name !== '..';
}

/** The cached size of a sub-folder entry of `folder`, or null. */
export function cachedSize(
  map: SizeMap,
  folder: string,
  entry: Entry,
): { bytes: number; stale: boolean; partial: boolean } | null {
  if (!isSubFolder(entry)) return null;
  const record = map[sizeKey(joinPath(folder, entry.name))];
  if (!record) return null;
  const stale = record.m !== null && entry.modified !== null && record.m !== entry.modified;
  return { bytes: record.b, stale, partial: record.p === true };
}

/** The bytes of a listing: files, plus the known sizes of its folders unless skipped. */
export function listingTotal(
  entries: readonly Entry[],
  folder: string,
  map: SizeMap,
  skipFolders: boolean,
): { bytes: number; missing: boolean } {
  let bytes = 0;
  let missing = false;
  for (const entry of entries) {
    if (entry.name === '..') continue;
    if (!entry.isDir) {
      bytes += entry.size;
    } else if (!skipFolders && !entry.isSymlink) {
      const record = map[sizeKey(joinPath(folder, entry.name))];
      if (!record || record.p) missing = true;
      if (record) bytes += record.b;
    }
  }
  return { bytes, missing };
}

/**
 * A listing ordered by size: the parent row, then the folders by cached size (unsized ones after
 * all sized ones), then everything else as listed (the back end ordered the files already).
 */
export function sizeSort(
  entries: readonly Entry[],
  folder: string,
  map: SizeMap,
  desc: boolean,
): Entry[] {
  const parents = entries.filter((e) => e.name === '..');
  const folders = entries.filter(isSubFolder);
  const others = entries.filter((e) => e.name !== '..' && !e.isDir);
  const sized: { entry: Entry; bytes: number }[] = [];
  const unsized: Entry[] = [];
  for (const entry of folders) {
    const record = map[sizeKey(joinPath(folder, entry.name))];
    if (record) sized.push({ entry, bytes: record.b });
    else unsized.push(entry);
  }
  // Array sort is stable: equal sizes keep the listing order.
  sized.sort((a, b) => (desc ? b.bytes - a.bytes : a.bytes - b.bytes));
  return [...parents, ...sized.map((s) => s.entry), ...unsized, ...others];
}

// ---------------------------------------------------------------------------------------------
// The cache

export const SIZE_STORAGE_KEY = 'tw.sizes.v1';
export const STORED_RECORDS = 6000;
const WRITE_DELAY = 800;
const SORT_WINDOW = 150;

export interface SizeCacheState {
  map: SizeMap;
  /** A copy of `map` for sorting, refreshed at most once per 150 ms. */
  sortMap: SizeMap;
  /** Keys of folders being measured. */
  busy: Readonly<Record<string, true>>;
}

export interface SizeCache extends Pick<Store<SizeCacheState>, 'get' | 'subscribe'> {
  set(path: string, bytes: number, modified: number | null, partial: boolean): void;
  /** Forgets the folders, those inside them and those holding them. */
  drop(paths: readonly string[]): void;
  setBusy(keys: readonly string[], busy: boolean): void;
}

function validRecord(value: unknown): value is SizeRecord {
  if (value === null || typeof value !== 'object') return false;
  const r = value as Record<string, unknown>;
  return (
    typeof r.b === 'number' &&
    Number.isFinite(r.b) &&
    typeof r.at === 'number' &&
    (r.m === null || typeof r.m === 'number') &&
    (r.p === undefined || r.p === true)
  );
}

function loadMap(storage: StorageLike | null): Record<string, SizeRecord> {
  try {
    const text = storage?.getItem(SIZE_STORAGE_KEY);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const map: Record<string, SizeRecord> = {};
    for (const [key, value] of Object.entries(parsed)) {
      if (!validRecord(value)) return {};
      map[key] = value.p
        ? { b: value.b, m: value.m, at: value.at, p: true }
        : { b: value.b, m: value.m, at: value.at };
    }
    return map;
  } catch {
    return {};
  }
}

export function createSizeCache(
  storage: StorageLike | null,
  now: () => number = Date.now,
): SizeCache {
  const initial = loadMap(storage);
  const store = createStore<SizeCacheState>({ map: initial, sortMap: initial, busy: {} });
  let writeTimer: ReturnType<typeof setTimeout> | null = null;
  let sortTimer: ReturnType<typeof setTimeout> | null = null;
  let sortPending = false;

  function write(): void {
    writeTimer = null;
    const entries = Object.entries(store.get().map);
    if (entries.length > STORED_RECORDS) entries.sort((a, b) => b[1].at - a[1].at);
    try {
      storage?.setItem(
        SIZE_STORAGE_KEY,
        JSON.stringify(Object.fromEntries(entries.slice(0, STORED_RECORDS))),
      );
    } catch {
      // A full or refused storage keeps the sizes for this page only.
    }
  }

  function openSortWindow(): void {
    sortTimer = setTimeout(() => {
      sortTimer = null;
      if (sortPending) {
        sortPending = false;
        store.set({ sortMap: store.get().map });
        openSortWindow();
      }
    }, SORT_WINDOW);
  }

  function changed(): void {
    if (writeTimer !== null) clearTimeout(writeTimer);
    writeTimer = setTimeout(write, WRITE_DELAY);
    if (sortTimer === null) {
      store.set({ sortMap: store.get().map });
      openSortWindow();
    } else {
      sortPending = true;
    }
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    set(path, bytes, modified, partial) {
      const record: SizeRecord = partial
        ? { b: bytes, m: modified, at: now(), p: true }
        : { b: bytes, m: modified, at: now() };
      store.set({ map: { ...store.get().map, [sizeKey(path)]: record } });
      changed();
    },
    drop(paths) {
      const keys = paths.map(sizeKey);
      const map = { ...store.get().map };
      for (const key of Object.keys(map))
        if (keys.some((k) => keysRelated(k, key))) delete map[key];
      store.set({ map });
      changed();
    },
    setBusy(keys, busy) {
      const next = { ...store.get().busy };
      for (const key of keys) {
        if (busy) next[key] = true;
        else delete next[key];
      }
      store.set({ busy: next });
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Requests

export const BATCH_LIMIT = 48;
export const RUNNING_LIMIT = 2;
const GATHER_DELAY = 25;
const EARLY_ENDS = 64;

/** The job side the queue drives: the two size jobs, cancel, and the two events. */
export interface SizeJobs {
  runDirSize(path: string): Promise<number>;
  runDirSizes(paths: string[]): Promise<number>;
  cancelJob(id: number): Promise<unknown>;
  onSizeItem(callback: (item: SizeResult & { id?: number }) => void): Promise<unknown>;
  onJobDone(callback: (done: SizeJobDone) => void): Promise<unknown>;
}

export interface SizeJobDone {
  id: number;
  kind: string;
  ok: boolean;
  cancelled: boolean;
  data?: unknown;
}

interface Request {
  path: string;
  key: string;
  modified: number | null;
  solo: boolean;
  at: number;
}

interface Batch {
  requests: Map<string, Request>;
  paths: string[];
  remote: boolean;
  id: number | null;
  cancel: boolean;
}

export interface SizeRequests {
  requestSize(path: string, modified: number | null, priority?: boolean): void;
  requestListingSizes(folder: string, entries: readonly Entry[], force?: boolean): void;
  dropWaiting(keep?: (path: string) => boolean): void;
  cancelRunning(keep?: (path: string) => boolean): void;
  /** Drops waiting and running work outside the roots (`rootKey`) that the panes show. */
  keepRoots(roots: readonly string[]): void;
  /** Paths waiting, in queue order (for tests and the status line). */
  waiting(): string[];
}

export function createSizeRequests(
  cache: SizeCache,
  jobs: SizeJobs,
  now: () => number = Date.now,
): SizeRequests {
  let waiting: Request[] = [];
  const taken = new Set<string>();
  const running: Batch[] = [];
  const early: SizeJobDone[] = [];
  let gatherTimer: ReturnType<typeof setTimeout> | null = null;
  let listening: Promise<unknown> | null = null;

  function listen(): void {
    listening ??= Promise.all([jobs.onSizeItem(onItem), jobs.onJobDone(onDone)]).catch(() => {
      // The next batch subscribes again.
      listening = null;
    });
  }

  function release(batch: Batch, key: string): void {
    if (!batch.requests.delete(key)) return;
    taken.delete(key);
    cache.setBusy([key], false);
  }

  function onItem(item: SizeResult & { id?: number }): void {
    if (typeof item?.path !== 'string' || typeof item.bytes !== 'number') return;
    const key = sizeKey(item.path);
    for (const batch of running) {
      if (batch.id !== null && item.id !== undefined && item.id !== batch.id) continue;
      const request = batch.requests.get(key);
      if (!request) continue;
      cache.set(request.path, item.bytes, request.modified, hasErrors(item));
      release(batch, key);
      return;
    }
  }

  function finish(batch: Batch, done: SizeJobDone | null): void {
    if (done && batch.remote && done.ok && !done.cancelled && done.data) {
      const data = done.data as SizeResult;
      const request = batch.requests.values().next().value;
      if (request && typeof data.bytes === 'number')
        cache.set(request.path, data.bytes, request.modified, hasErrors(data));
    }
    const at = running.indexOf(batch);
    if (at >= 0) running.splice(at, 1);
    for (const key of [...batch.requests.keys()]) release(batch, key);
    pump();
  }

  function onDone(done: SizeJobDone): void {
    if (done?.kind !== 'size' && done?.kind !== 'size-batch') return;
    const batch = running.find((b) => b.id === done.id);
    if (batch) {
      finish(batch, done);
      return;
    }
    // The job may end before the page has its id.
    early.push(done);
    if (early.length > EARLY_ENDS) early.shift();
  }

  function start(batch: Batch): void {
    running.push(batch);
    cache.setBusy([...batch.requests.keys()], true);
    listen();
    const started = batch.remote ? jobs.runDirSize(batch.paths[0]) : jobs.runDirSizes(batch.paths);
    started.then(
      (id) => {
        batch.id = id;
        if (batch.cancel) jobs.cancelJob(id).catch(() => undefined);
        const at = early.findIndex((d) => d.id === id);
        if (at >= 0) finish(batch, early.splice(at, 1)[0]);
      },
      () => finish(batch, null),
    );
  }

  function takeBatch(): Batch {
    const first = waiting.shift()!;
    const chosen = [first];
    if (!first.solo) {
      const parent = sizeKey(parentPath(first.path) ?? first.path);
      const rest: Request[] = [];
      for (const r of waiting) {
        if (
          chosen.length < BATCH_LIMIT &&
          !r.solo &&
          sizeKey(parentPath(r.path) ?? r.path) === parent
        )
          chosen.push(r);
        else rest.push(r);
      }
      waiting = rest;
    }
    return {
      requests: new Map(chosen.map((r) => [r.key, r])),
      paths: chosen.map((r) => r.path),
      remote: chosen.length === 1 && isRemote(first.path),
      id: null,
      cancel: false,
    };
  }

  function pump(): void {
    while (running.length < RUNNING_LIMIT && waiting.length > 0) {
      const first = waiting[0];
      if (!first.solo && now() - first.at < GATHER_DELAY && waiting.length < BATCH_LIMIT) {
        gatherTimer ??= setTimeout(() => {
          gatherTimer = null;
          pump();
        }, GATHER_DELAY);
        return;
      }
      start(takeBatch());
    }
  }

  function requestSize(path: string, modified: number | null, priority = false): void {
    const key = sizeKey(path);
    if (taken.has(key)) return;
    taken.add(key);
    const request = { path, key, modified, solo: priority || isRemote(path), at: now() };
    if (priority) waiting.unshift(request);
    else waiting.push(request);
    pump();
  }

  function dropWaiting(keep?: (path: string) => boolean): void {
    const kept: Request[] = [];
    for (const r of waiting) {
      if (keep?.(r.path)) kept.push(r);
      else taken.delete(r.key);
    }
    waiting = kept;
  }

  function cancelRunning(keep?: (path: string) => boolean): void {
    for (const batch of running) {
      if (keep && batch.paths.some(keep)) continue;
      if (batch.id === null) batch.cancel = true;
      else jobs.cancelJob(batch.id).catch(() => undefined);
    }
  }

  return {
    requestSize,
    requestListingSizes(folder, entries, force = false) {
      // Archives and result lists have no folders the size jobs can measure.
      if (pathKind(folder) === 'remote' || pathKind(folder) === 'archive' || isSearchPath(folder))
        return;
      const map = cache.get().map;
      for (const entry of entries) {
        if (!isSubFolder(entry) || entry.isSymlink) continue;
        const size = cachedSize(map, folder, entry);
        if (force || size === null || size.stale)
          requestSize(joinPath(folder, entry.name), entry.modified);
      }
    },
    dropWaiting,
    cancelRunning,
    keepRoots(roots) {
      const keep = (path: string) => roots.includes(rootKey(path));
      dropWaiting(keep);
      cancelRunning(keep);
    },
    waiting: () => waiting.map((r) => r.path),
  };
}

// ---------------------------------------------------------------------------------------------
// The page's cache and queue

/**
 * Keeps the queue to the roots the panes show: when a pane's active tab moves to another drive,
 * share or endpoint, work outside the shown roots is dropped. Answers the unsubscribe.
 */
export function followPaneRoots(
  store: Pick<Store<PanelState>, 'get' | 'subscribe'>,
  requests: Pick<SizeRequests, 'keepRoots'>,
): () => void {
  const rootsOf = (state: PanelState) =>
    state.panes.map((pane) => rootKey(pane.tabs[pane.active]?.path ?? ''));
  let last = rootsOf(store.get()).join('\n');
  return store.subscribe(() => {
    const roots = rootsOf(store.get());
    const text = roots.join('\n');
    if (text === last) return;
    last = text;
    requests.keepRoots(roots);
  });
}
