// The lazily loaded folder tree behind the tree panes, the in-pane tree and the tree dialog: a
// table of folder nodes keyed by path, levels read on demand through a loader, and the moves and
// type-ahead over the rows a view shows. No React and no DOM: a view subscribes to the model and
// redraws when its version grows.

import { api, CANCELLED } from './api';
import { failureText } from './store/failures';
import { archiveFileOf, isRemote, itemName, joinPath, parentPath } from './paths';

export interface TreeNode {
  key: string;
  path: string;
  name: string;
  depth: number;
  parent: string | null;
  children: string[];
  loaded: boolean;
  expanded: boolean;
  loading: boolean;
  error: string | null;
  hidden: boolean;
  system: boolean;
  link: boolean;
}

/** One sub-folder as a level load answers it. */
export interface FolderItem {
  name: string;
  hidden: boolean;
  system: boolean;
  link: boolean;
}

/** A running level load; an answer for a token that is cancelled or replaced is dropped. */
export interface LoadToken {
  cancelled: boolean;
  cancel: () => void;
  done: Promise<void>;
}

/** Reads one folder level; `onCancel` registers what stops the read on the back end. */
export type LevelLoader = (
  path: string,
  key: string,
  onCancel: (hook: () => void) => void,
) => Promise<FolderItem[]>;

export interface Visibility {
  showHidden: boolean;
  showSystem: boolean;
}

export interface TreeRow {
  key: string;
  path: string;
  name: string;
  depth: number;
  expanded: boolean;
  loading: boolean;
  error: string | null;
  hidden: boolean;
  /** Whether the row has children to show; null while that is not known yet (drawn as true). */
  hasKids: boolean | null;
}

export interface BulkResult {
  count: number;
  capped: boolean;
  cancelled: boolean;
}

export const BULK_CAP = 20000;
const BULK_PARALLEL = 4;
const CHAIN_STEPS = 400;
const TYPE_AHEAD_MS = 800;

// ---------------------------------------------------------------------------------------------
// Paths

/**
 * The node key of a folder: trailing separators removed. Local names on this system are
 * case-sensitive, so only Windows-form paths (drive letters, UNC) are folded.
 */
export function treeKey(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const key = trimmed === '' ? path.slice(0, 1) : trimmed;
  if (isRemote(path)) return key;
  return /^[A-Za-z]:/.test(key) || key.startsWith('\\\\') ? key.toLowerCase() : key;
}

function isArchiveRoot(path: string): boolean {
  const gt = path.indexOf('>');
  return gt > 0 && !isRemote(path) && /^[\\/]*$/.test(path.slice(gt + 1));
}

/** The folders from `location` up to its tree root, the location first. */
export function pathChain(location: string): string[] {
  const chain = [location];
  let at = location;
  for (let step = 0; step < CHAIN_STEPS && !isArchiveRoot(at); step++) {
    const parent = parentPath(at);
    if (parent === null || treeKey(parent) === treeKey(at)) break;
    chain.push(parent);
    at = parent;
  }
  return chain;
}

/** The name a tree shows for its root. */
export function rootName(path: string): string {
  const archive = archiveFileOf(path);
  if (archive !== null && isArchiveRoot(path)) return itemName(archive);
  if (isRemote(path)) return itemName(path);
  return path;
}

// ---------------------------------------------------------------------------------------------
// The model

let loaderCounter = 0;
let requestCounter = 0;

/** The level loader of one model: `list_dir` under its own listing key per folder. */
export function listingLoader(): LevelLoader {
  const n = ++loaderCounter;
  return async (path, key, onCancel) => {
    const panel = `tree${n}:${key}`;
    onCancel(() => void api.cancelList(panel).catch(() => undefined));
    const listing = await api.listDir(path, 'name', false, panel, ++requestCounter);
    return listing.entries
      .filter((e) => e.isDir && e.name !== '..')
      .map((e) => ({ name: e.name, hidden: e.hidden, system: e.system, link: e.isSymlink }));
  };
}

export class TreeModel {
  readonly root: string;
  readonly rootKey: string;
  readonly nodes = new Map<string, TreeNode>();
  private readonly pending = new Map<string, LoadToken>();
  private readonly listeners = new Set<() => void>();
  private rowCache: { version: number; vis: string; rows: TreeRow[] } | null = null;
  private bulk: { cancelled: boolean } | null = null;
  private typed = { text: '', at: -Infinity };
  version = 0;
  selected: string;
  pageSize = 10;

  constructor(
    root: string,
    private readonly loader: LevelLoader,
  ) {
    this.root = root;
    this.rootKey = treeKey(root);
    this.nodes.set(this.rootKey, this.makeNode(this.rootKey, root, rootName(root), 0, null));
    this.selected = this.rootKey;
  }

  private makeNode(
    key: string,
    path: string,
    name: string,
    depth: number,
    parent: string | null,
  ): TreeNode {
    return {
      key,
      path,
      name,
      depth,
      parent,
      children: [],
      loaded: false,
      expanded: false,
      loading: false,
      error: null,
      hidden: false,
      system: false,
      link: false,
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  node(key: string): TreeNode | undefined {
    return this.nodes.get(key);
  }

  isPending(key: string): boolean {
    return this.pending.has(key);
  }

  /** The keys from the root down to `key`. */
  private ancestry(key: string): Set<string> {
    const out = new Set<string>();
    for (let at = this.nodes.get(key); at; at = at.parent ? this.nodes.get(at.parent) : undefined)
      out.add(at.key);
    return out;
  }

  private below(key: string): string[] {
    const out: string[] = [];
    const walk = (k: string) => {
      out.push(k);
      for (const c of this.nodes.get(k)?.children ?? []) walk(c);
    };
    walk(key);
    return out;
  }

  select(key: string): void {
    if (!this.nodes.has(key) || this.selected === key) return;
    this.selected = key;
    this.changed();
  }

  expand(key: string): void {
    const node = this.nodes.get(key);
    if (!node) return;
    node.expanded = true;
    this.changed();
    if ((!node.loaded || node.error !== null) && !this.pending.has(key)) void this.load(key);
  }

  collapse(key: string): void {
    const node = this.nodes.get(key);
    if (!node) return;
    for (const k of this.below(key)) if (this.pending.has(k)) this.cancelLoad(k);
    if (this.selected !== key && this.ancestry(this.selected).has(key)) this.selected = key;
    node.expanded = false;
    this.changed();
  }

  toggle(key: string): void {
    if (this.nodes.get(key)?.expanded) this.collapse(key);
    else this.expand(key);
  }

  load(key: string): Promise<void> {
    const node = this.nodes.get(key);
    if (!node) return Promise.resolve();
    let hook: () => void = () => undefined;
    const token: LoadToken = {
      cancelled: false,
      cancel: () => hook(),
      done: Promise.resolve(),
    };
    this.cancelLoad(key);
    this.pending.set(key, token);
    node.loading = true;
    node.error = null;
    this.changed();
    token.done = (async () => {
      let items: FolderItem[] | null = null;
      let error: string | null = null;
      try {
        items = await this.loader(node.path, key, (h) => (hook = h));
      } catch (err) {
        error = failureText(err);
      }
      if (token.cancelled || this.pending.get(key) !== token) return;
      this.pending.delete(key);
      const now = this.nodes.get(key);
      if (!now) return;
      if (items !== null) this.merge(key, items);
      else if (error !== CANCELLED) {
        now.error = error;
        now.loaded = true;
      }
      now.loading = false;
      this.changed();
    })();
    return token.done;
  }

  /** Puts a level's answer under `key`, keeping the nodes that lead to the selection. */
  merge(key: string, items: readonly FolderItem[]): void {
    const node = this.nodes.get(key);
    if (!node) return;
    const children: string[] = [];
    for (const item of items) {
      const path = joinPath(node.path, item.name);
      const k = treeKey(path);
      if (children.includes(k) || k === key) continue;
      children.push(k);
      const known = this.nodes.get(k);
      const attrs = { path, name: item.name, hidden: item.hidden, system: item.system };
      if (known) Object.assign(known, attrs, { link: item.link });
      else
        this.nodes.set(k, {
          ...this.makeNode(k, path, item.name, node.depth + 1, key),
          ...attrs,
          link: item.link,
        });
    }
    const keep = this.ancestry(this.selected);
    for (const old of node.children) {
      if (children.includes(old)) continue;
      if (keep.has(old)) children.push(old);
      else
        for (const k of this.below(old)) {
          if (this.pending.has(k)) this.cancelLoad(k);
          this.nodes.delete(k);
        }
    }
    node.children = children;
    node.loaded = true;
    this.changed();
  }

  cancelLoad(key: string): void {
    const token = this.pending.get(key);
    if (!token) return;
    token.cancelled = true;
    token.cancel();
    this.pending.delete(key);
    const node = this.nodes.get(key);
    if (node) node.loading = false;
    this.changed();
  }

  /** Stops every load and any bulk load (the view goes away or the dialog closes). */
  cancelAll(): void {
    if (this.bulk) this.bulk.cancelled = true;
    for (const key of [...this.pending.keys()]) this.cancelLoad(key);
  }

  /**
   * Opens the tree down to `location` and selects it; false when the location belongs to
   * another root. Resolves once the levels on the way are loaded.
   */
  async reveal(location: string): Promise<boolean> {
    const chain = pathChain(location).reverse();
    if (treeKey(chain[0]) !== this.rootKey) return false;
    const keys = chain.map(treeKey);
    const onChain = new Set(keys);
    for (const key of [...this.pending.keys()]) if (!onChain.has(key)) this.cancelLoad(key);
    for (let i = 1; i < chain.length; i++) {
      if (this.nodes.has(keys[i])) continue;
      const parent = this.nodes.get(keys[i - 1])!;
      this.nodes.set(
        keys[i],
        this.makeNode(
          keys[i],
          chain[i],
          itemName(chain[i]) || chain[i],
          parent.depth + 1,
          keys[i - 1],
        ),
      );
      parent.children.push(keys[i]);
    }
    this.selected = keys[keys.length - 1];
    const loads: Promise<void>[] = [];
    for (const key of keys) {
      const node = this.nodes.get(key)!;
      node.expanded = true;
      if (this.pending.has(key)) loads.push(this.pending.get(key)!.done);
      else if (!node.loaded) loads.push(this.load(key));
    }
    this.changed();
    await Promise.all(loads);
    return true;
  }

  private shown(node: TreeNode, vis: Visibility, path: Set<string>): boolean {
    if (path.has(node.key)) return true;
    if (node.hidden && !vis.showHidden) return false;
    if (node.system && !vis.showSystem) return false;
    return true;
  }

  private hasKids(node: TreeNode, vis: Visibility, path: Set<string>): boolean | null {
    const any = node.children.some((c) => {
      const child = this.nodes.get(c);
      return child !== undefined && this.shown(child, vis, path);
    });
    if (node.loaded) return any;
    return any ? true : null;
  }

  private row(node: TreeNode, expanded: boolean, hasKids: boolean | null): TreeRow {
    return {
      key: node.key,
      path: node.path,
      name: node.name,
      depth: node.depth,
      expanded,
      loading: node.loading,
      error: node.error,
      hidden: node.hidden,
      hasKids,
    };
  }

  /** The rows of the open folders, depth first; kept until the model or the settings change. */
  visibleRows(vis: Visibility): TreeRow[] {
    const visKey = `${vis.showHidden}${vis.showSystem}`;
    if (this.rowCache?.version === this.version && this.rowCache.vis === visKey)
      return this.rowCache.rows;
    const path = this.ancestry(this.selected);
    const rows: TreeRow[] = [];
    const seen = new Set<string>();
    const walk = (key: string) => {
      const node = this.nodes.get(key);
      if (!node || seen.has(key) || !this.shown(node, vis, path)) return;
      seen.add(key);
      rows.push(this.row(node, node.expanded, this.hasKids(node, vis, path)));
      if (node.expanded) for (const c of node.children) walk(c);
    };
    walk(this.rootKey);
    this.rowCache = { version: this.version, vis: visKey, rows };
    return rows;
  }

  /** The loaded folders whose names contain `text`, with the folders that lead to them. */
  filteredRows(text: string, vis: Visibility): TreeRow[] {
    if (text === '') return this.visibleRows(vis);
    const needle = text.toLowerCase();
    const path = this.ancestry(this.selected);
    const set = new Set<string>();
    const walk = (key: string) => {
      const node = this.nodes.get(key);
      if (!node || !this.shown(node, vis, path)) return;
      if (key !== this.rootKey && node.name.toLowerCase().includes(needle))
        for (const k of this.ancestry(key)) set.add(k);
      for (const c of node.children) walk(c);
    };
    walk(this.rootKey);
    const rows: TreeRow[] = [];
    const draw = (key: string) => {
      const node = this.nodes.get(key);
      if (!node || !set.has(key)) return;
      const open = node.children.some((c) => set.has(c));
      rows.push(this.row(node, open, this.hasKids(node, vis, path)));
      for (const c of node.children) draw(c);
    };
    draw(this.rootKey);
    return rows;
  }

  /**
   * Loads every reachable folder level by level, at most four at once, until the table holds
   * `cap` nodes. Links and folders the settings hide are not descended into.
   */
  async bulkLoad(
    vis: Visibility,
    cap: number = BULK_CAP,
    progress: (count: number) => void = () => undefined,
  ): Promise<BulkResult> {
    if (this.bulk) this.bulk.cancelled = true;
    const run = { cancelled: false };
    this.bulk = run;
    const path = this.ancestry(this.selected);
    let level = [this.rootKey];
    let capped = false;
    while (level.length > 0) {
      const queue = [...level];
      const worker = async () => {
        for (let key = queue.shift(); key !== undefined; key = queue.shift()) {
          if (run.cancelled || this.nodes.size >= cap) return;
          const node = this.nodes.get(key);
          if (!node) continue;
          if (this.pending.has(key)) await this.pending.get(key)!.done;
          else if (!node.loaded) await this.load(key);
        }
      };
      await Promise.all(Array.from({ length: BULK_PARALLEL }, worker));
      if (run.cancelled) break;
      progress(this.nodes.size);
      const next: string[] = [];
      for (const key of level)
        for (const c of this.nodes.get(key)?.children ?? []) {
          const child = this.nodes.get(c);
          if (child && !child.link && this.shown(child, vis, path)) next.push(c);
        }
      if (this.nodes.size >= cap) {
        capped = next.some((k) => !this.nodes.get(k)?.loaded) || queue.length > 0;
        break;
      }
      level = next;
    }
    if (this.bulk === run) this.bulk = null;
    return { count: this.nodes.size, capped, cancelled: run.cancelled };
  }

  stopBulk(): void {
    if (this.bulk) this.bulk.cancelled = true;
  }

  // -------------------------------------------------------------------------------------------
  // Moves over the rows a view shows

  private indexIn(rows: readonly TreeRow[]): number {
    return rows.findIndex((r) => r.key === this.selected);
  }

  moveBy(rows: readonly TreeRow[], n: number): void {
    if (rows.length === 0) return;
    const at = this.indexIn(rows);
    const to = Math.max(0, Math.min(rows.length - 1, (at < 0 ? 0 : at) + n));
    this.select(rows[to].key);
  }

  moveTo(rows: readonly TreeRow[], end: 'first' | 'last'): void {
    if (rows.length > 0) this.select(rows[end === 'first' ? 0 : rows.length - 1].key);
  }

  right(rows: readonly TreeRow[]): void {
    const node = this.nodes.get(this.selected);
    if (!node) return;
    if (!node.loaded || !node.expanded) return this.expand(node.key);
    const at = this.indexIn(rows);
    const next = at >= 0 ? rows[at + 1] : undefined;
    if (next && next.depth === node.depth + 1) this.select(next.key);
  }

  left(): void {
    const node = this.nodes.get(this.selected);
    if (!node) return;
    if (node.expanded) this.collapse(node.key);
    else if (node.parent !== null) this.select(node.parent);
  }

  parent(): void {
    const node = this.nodes.get(this.selected);
    if (node?.parent != null) this.select(node.parent);
  }

  /** Type-ahead over the shown rows: characters within 800 ms build one search text. */
  typeAhead(rows: readonly TreeRow[], char: string, now: number): void {
    const text = now - this.typed.at < TYPE_AHEAD_MS ? this.typed.text + char : char;
    this.typed = { text, at: now };
    if (rows.length === 0) return;
    const needle = text.toLowerCase();
    const at = Math.max(0, this.indexIn(rows));
    const start = text.length > 1 ? 0 : 1;
    for (let i = start; i < rows.length + start; i++) {
      const row = rows[(at + i) % rows.length];
      if (row.name.toLowerCase().startsWith(needle)) return this.select(row.key);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

export interface TreeKey {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export interface TreeKeyActions {
  open: (row: TreeRow) => void;
  leave: () => void;
}

/** Handles one key press in a tree; true when the key was used (its default is then stopped). */
export function treeKeyDown(
  model: TreeModel,
  rows: readonly TreeRow[],
  event: TreeKey,
  actions: TreeKeyActions,
  now: number = Date.now(),
): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  switch (event.key) {
    case 'ArrowUp':
      model.moveBy(rows, -1);
      return true;
    case 'ArrowDown':
      model.moveBy(rows, 1);
      return true;
    case 'PageUp':
      model.moveBy(rows, -model.pageSize);
      return true;
    case 'PageDown':
      model.moveBy(rows, model.pageSize);
      return true;
    case 'Home':
      model.moveTo(rows, 'first');
      return true;
    case 'End':
      model.moveTo(rows, 'last');
      return true;
    case 'ArrowRight':
    case '+':
      model.right(rows);
      return true;
    case 'ArrowLeft':
    case '-':
      model.left();
      return true;
    case 'Backspace':
      model.parent();
      return true;
    case 'Enter':
    case ' ': {
      const row = rows.find((r) => r.key === model.selected);
      if (row) actions.open(row);
      return true;
    }
    case 'Escape':
      actions.leave();
      return true;
  }
  if ([...event.key].length === 1) {
    model.typeAhead(rows, event.key, now);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The models a tree view keeps

const CACHE_SIZE = 6;

/** A tree view's models by root: reaching a new root makes a model, the seventh drops the oldest. */
export class TreeCache {
  private readonly models = new Map<string, TreeModel>();

  constructor(private readonly makeLoader: () => LevelLoader = listingLoader) {}

  /** The model whose root holds `location`, revealing the location in it. */
  follow(location: string): TreeModel {
    const chain = pathChain(location);
    const top = chain[chain.length - 1];
    const key = treeKey(top);
    let model = this.models.get(key);
    if (model) {
      this.models.delete(key);
    } else {
      model = new TreeModel(top, this.makeLoader());
      while (this.models.size >= CACHE_SIZE) {
        const [oldest, gone] = this.models.entries().next().value!;
        gone.cancelAll();
        this.models.delete(oldest);
      }
    }
    this.models.set(key, model);
    void model.reveal(location);
    return model;
  }

  size(): number {
    return this.models.size;
  }

  dispose(): void {
    for (const model of this.models.values()) model.cancelAll();
    this.models.clear();
  }
}
