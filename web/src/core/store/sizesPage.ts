// The main window's folder sizes: one cache (read from web storage at page start) and one
// request queue over the back end's size jobs.

import { api, events } from '../api';
import type { StorageLike } from '../lang';
import { createSizeCache, createSizeRequests } from './sizes';

function pageLocalStorage(): StorageLike | null {
  try {
    return (globalThis as { localStorage?: StorageLike }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** The main window's folder sizes. */
export const sizeCache = createSizeCache(pageLocalStorage());
export const sizeRequests = createSizeRequests(sizeCache, {
  runDirSize: (path) => api.runDirSize(path),
  runDirSizes: (paths) => api.runDirSizes(paths),
  cancelJob: (id) => api.cancelJob(id),
  onSizeItem: (callback) => events.sizeItem(callback),
  onJobDone: (callback) => events.jobDone(callback),
});
