// Search result lists: a list of found paths kept on the page and shown by a tab under a
// "search:N" path, so the tab can go back to it and to the folder the search started in.

import { isSearchPath } from '../paths';
import { ROOT_FALLBACK } from './tabQueries';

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
