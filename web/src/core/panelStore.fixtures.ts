// Test data for the panel store's records, shared by the tests of the store and of the main
// window's frame.

import { newTab, type Entry, type Tab } from './panelStore';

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
export function tab(fields: Partial<Tab> = {}): Tab {
  return { ...newTab('/home/a'), id: 't1', ...fields };
}
