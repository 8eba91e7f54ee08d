// The icons program files carry themselves (programs, libraries, shortcuts, icon files), read by
// the back end from the files: asked for only for such files on a local disk, at most two at
// once, each numbered so that one nobody waits for any more is cancelled; up to 400 answers are
// kept for the page's life.

import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { extensionOf } from '../../core/fileNames';
import { LoadCache } from '../../core/loadCache';
import { isRemote, isSearchPath, itemName } from '../../core/paths';

const SEP = '\u0000';
const PROGRAM_EXTENSIONS = new Set(['exe', 'lnk', 'ico', 'dll', 'scr', 'cpl']);

/** Whether the entry's own icon is asked for: a file (not a folder or link) of a program type on a local disk. */
export function wantsProgramIcon(
  entry: { name: string; isDir: boolean; isSymlink: boolean },
  location: string,
  inArchive: boolean,
): boolean {
  if (entry.isDir || entry.isSymlink || inArchive || entry.name === '..') return false;
  if (isRemote(location) || isRemote(entry.name)) return false;
  // In a result list the name is the item's full path; an archive member holds ">".
  if (isSearchPath(location) && entry.name.includes('>')) return false;
  if (!PROGRAM_EXTENSIONS.has(extensionOf(itemName(entry.name)).toLowerCase())) return false;
  const path = isSearchPath(location) ? entry.name : location;
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
}

/** The next request number: 32 bits, never 0. */
export function nextRequest(previous: number): number {
  const next = (previous + 1) >>> 0;
  return next === 0 ? 1 : next;
}

export interface ProgramIconBackEnd {
  png(path: string, size: number, request: number): Promise<unknown>;
  cancel(request: number): Promise<unknown>;
}

/** The cache of program icons over a back end; one is shared by both panels. */
export function programIconCache(backEnd: ProgramIconBackEnd): LoadCache<string> {
  let last = 0;
  const running = new Map<string, number>();
  return new LoadCache<string>({
    capacity: 400,
    concurrency: 2,
    async load(key) {
      const [path, size] = key.split(SEP);
      const request = (last = nextRequest(last));
      running.set(key, request);
      try {
        const answer = await backEnd.png(path, Number(size), request);
        // No icon of its own (or a declined request): kept as none, like a failed load.
        if (typeof answer !== 'string' || answer === '') throw new Error('no icon');
        return `data:image/png;base64,${answer}`;
      } finally {
        running.delete(key);
      }
    },
    abandon(key) {
      const request = running.get(key);
      if (request !== undefined) void backEnd.cancel(request).catch(() => {});
    },
  });
}

const shared = programIconCache({
  png: (path, size, request) => api.fileIconPng(path, size, request),
  cancel: (request) => api.fileIconCancel(request),
});

/** The data URL of the file's own icon at `px` device pixels; null while it loads, when it has none, and for `path` null. */
export function useProgramIcon(path: string | null, px: number): string | null {
  const [shown, setShown] = useState<{ key: string; url: string | null } | null>(null);
  const key = path === null ? null : [path, px].join(SEP);
  useEffect(() => {
    if (key === null) return;
    return shared.request(key, (url) => setShown({ key, url }));
  }, [key]);
  return shown !== null && shown.key === key ? shown.url : null;
}
