// What the panel asks of its tabs without changing them: the rows a tab shows, the entries an
// action targets, where opening an entry leads, the history lists, the clipboard a paste takes,
// the layout that decides when the session is saved, and the order of a search result list.
// Plain functions of the records, no store.

import type { Entry, SortKey } from '../records';
import { compareText } from '../formats';
import { extensionOf } from '../fileNames';
import {
  archiveFileOf,
  isPosixPath,
  isRemote,
  isSearchPath,
  itemName,
  joinPath,
  parentPath,
} from '../paths';
import type { ClipboardRecord, Pane, Settings, Tab } from './types';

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

// ---------------------------------------------------------------------------------------------
// Path comparisons
//
// Remote, archive-inner and POSIX locations compare exactly; Windows local paths ignore case.

function isWindowsLocal(path: string): boolean {
  return !isRemote(path) && !isPosixPath(archiveFileOf(path) ?? path) && !isSearchPath(path);
}

/** Equality of two locations for the cursor rule of a navigation. */
export function sameLocation(a: string, b: string): boolean {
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
export function archiveKey(archive: string): string {
  if (isPosixPath(archive)) return archive.replace(/\/+$/, '');
  return archive.replaceAll('/', '\\').replace(/\\+$/, '').toLowerCase();
}

/** Names fold case only in Windows local folders. */
export function namesFoldCase(path: string): boolean {
  return isWindowsLocal(path) && archiveFileOf(path) === null;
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
  sets: { origin(path: string): string },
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
  system: { paths?: string[] | null; moves?: boolean; seq?: number | null } | null | undefined,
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
export function layoutSignature(state: { panes: readonly Pane[] }): string {
  const tabs = state.panes
    .map((p) => `${p.tabs.map((t) => t.path).join('|')}${p.active}`)
    .join('#');
  const looks = state.panes.map((p) => {
    const t = p.tabs[p.active];
    return `${t.sortKey}${t.desc}${p.view}`;
  });
  return `${tabs}#${looks.join('#')}`;
}

let tabCounter = 0;

/** A tab on `path` with nothing listed, selected or remembered yet. */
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

/**
 * A tab whose folder was never listed (restored from the session and not shown since). A tab
 * brought back over a reload has a history but no listing yet; an empty folder listed again
 * costs nothing.
 */
export function neverListed(tab: Tab): boolean {
  return tab.entries.length === 0 && !tab.loading && tab.error === null;
}

/** A list read from the back end's answer; anything else counts as empty. */
export function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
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
