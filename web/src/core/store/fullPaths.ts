// Search results are listed by full paths; the back end's item records name items by their last
// name.

import { itemName } from '../paths';
import type { Entry } from '../records';

function namesPath(name: string, path: string): boolean {
  return name === path || name === (itemName(path) || path);
}

/**
 * The entries of `stat_entries` named by their full paths, as a result list names its rows. The
 * back end names each entry by its last name and leaves out the paths it cannot describe, in the
 * order asked: each entry takes the next path whose last name (or whole text) is its own.
 */
export function withFullPaths(entries: Entry[], paths: string[]): Entry[] {
  const out: Entry[] = [];
  let next = 0;
  for (const entry of entries) {
    let at = next;
    while (at < paths.length && !namesPath(entry.name, paths[at])) at++;
    if (at === paths.length) continue;
    out.push({ ...entry, name: paths[at] });
    next = at + 1;
  }
  return out;
}
