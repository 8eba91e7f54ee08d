// The choices of quick go-to and the item that locate-by-name finds, without a page.

import { itemName, parentPath } from '../../core/paths';
import { visibleEntries, type Place, type Settings, type Tab } from '../../core/panelStore';

export interface GotoTarget {
  group: 'bookmark' | 'recent' | 'place';
  name: string;
  path: string;
}

/** A bookmark as stored: a path text, or a record with `path` and an optional `name`. */
function bookmarkOf(value: unknown): GotoTarget | null {
  if (typeof value === 'string' && value.trim() !== '')
    return { group: 'bookmark', name: itemName(value) || value, path: value };
  if (value !== null && typeof value === 'object') {
    const { path, name } = value as { path?: unknown; name?: unknown };
    if (typeof path === 'string' && path.trim() !== '')
      return {
        group: 'bookmark',
        name: typeof name === 'string' && name.trim() !== '' ? name : itemName(path) || path,
        path,
      };
  }
  return null;
}

/**
 * Bookmarks, recent folders and places in that order, each path once; with a filter, those whose
 * name or path holds it (ignoring case).
 */
export function gotoTargets(
  bookmarks: unknown,
  recent: unknown,
  places: readonly Place[],
  filter: string,
): GotoTarget[] {
  const all: GotoTarget[] = [];
  for (const b of Array.isArray(bookmarks) ? bookmarks : []) {
    const target = bookmarkOf(b);
    if (target) all.push(target);
  }
  for (const r of Array.isArray(recent) ? recent : [])
    if (typeof r === 'string' && r !== '')
      all.push({ group: 'recent', name: itemName(r) || r, path: r });
  for (const p of places) all.push({ group: 'place', name: p.name, path: p.path });
  const seen = new Set<string>();
  const needle = filter.trim().toLowerCase();
  return all.filter((t) => {
    if (seen.has(t.path)) return false;
    seen.add(t.path);
    return (
      needle === '' ||
      t.name.toLowerCase().includes(needle) ||
      t.path.toLowerCase().includes(needle)
    );
  });
}

/**
 * What locate finds for a typed text: a full path gives its folder and name; a name gives the
 * visible entry of that name (ignoring case), else the first that starts with it, else the
 * first that holds it (folder null: the cursor moves in place). Null when nothing fits.
 */
export function locateTarget(
  text: string,
  tab: Tab,
  settings: Settings,
): { folder: string | null; name: string } | null {
  const typed = text.trim();
  if (typed === '') return null;
  if (typed.startsWith('/') || typed.includes('://')) {
    const folder = parentPath(typed);
    const name = itemName(typed);
    return folder === null || name === '' ? null : { folder, name };
  }
  const rows = visibleEntries(tab, settings).filter((e) => e.name !== '..');
  const lower = typed.toLowerCase();
  const shown = (name: string) => itemName(name).toLowerCase() || name.toLowerCase();
  const hit =
    rows.find((e) => shown(e.name) === lower) ??
    rows.find((e) => shown(e.name).startsWith(lower)) ??
    rows.find((e) => shown(e.name).includes(lower));
  return hit ? { folder: null, name: hit.name } : null;
}
