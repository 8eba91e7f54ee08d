// Test data for the panel store's records and the fake back end's answers to its start, shared
// by the tests of the store, of the main window's frame and of the pages' tools.

import { backend } from '../shell/fake';
import { newTab, type Drive, type Entry, type Tab } from './panelStore';

/** A listing entry; a name ending in "/" makes a folder. Files are 10 bytes unless `fields` say. */
export function entry(name: string, fields: Partial<Entry> = {}): Entry {
  const isDir = name.endsWith('/');
  return {
    name: isDir ? name.slice(0, -1) : name,
    isDir,
    isSymlink: false,
    hidden: false,
    system: false,
    readonly: false,
    size: isDir ? 0 : 10,
    modified: 1000,
    created: 1000,
    ext: '',
    ...fields,
  };
}

/** A tab on /home/a with nothing listed, selected or remembered, with `fields` over it. */
/** A volume as `drives` lists it, with what a test does not care about left empty. */
export function drive(path: string, fields: Partial<Drive> = {}): Drive {
  return {
    path,
    label: '',
    fs: '',
    total: 0,
    free: 0,
    removable: false,
    kind: 'fixed',
    remote: null,
    ...fields,
  };
}

export function tab(fields: Partial<Tab> = {}): Tab {
  return { ...newTab('/home/a'), id: 't1', ...fields };
}

/**
 * Answers, on the fake back end, the commands the panel store calls as it starts and lists: no
 * settings, drives, places or remotes, watches taken, and `listing(path)` as each folder's
 * entries (none unless given). A test sets any other answer after this.
 */
export function answerStoreStart(listing: (path: string) => unknown[] = () => []): void {
  backend.handlers.set('load_settings', () => ({}));
  backend.handlers.set('save_settings', () => null);
  backend.handlers.set('drives', () => []);
  backend.handlers.set('places', () => []);
  backend.handlers.set('remotes_list', () => []);
  backend.handlers.set('watch_dirs', () => null);
  backend.handlers.set('list_dir', (args) => ({
    path: String(args.path),
    entries: listing(String(args.path)),
    inArchive: false,
  }));
}
