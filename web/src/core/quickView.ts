// What the quick view previews for the entry under the cursor: nothing, a hint for places it does
// not read from, a folder, a picture, or the head of a text file.

import { mayHaveThumbnail } from './fileNames';
import { isRemote, isSearchPath, pathKind } from './paths';
import type { Entry } from './records';

export type QuickKind = 'none' | 'unsupported' | 'folder' | 'image' | 'text';

/** The bytes a text preview reads at most. */
export const QUICK_TEXT_BYTES = 262144;
/** How long the cursor must rest on an entry before its preview is read. */
export const QUICK_SETTLE_MS = 120;

export function quickKind(tabPath: string, inArchive: boolean, entry: Entry | null): QuickKind {
  if (!entry || entry.name === '..') return 'none';
  if (inArchive || isRemote(tabPath) || pathKind(tabPath) === 'archive') return 'unsupported';
  // A result list holds full paths; a found path inside an archive is not read either.
  if (isSearchPath(tabPath) && entry.name.includes('>')) return 'unsupported';
  if (entry.isDir) return 'folder';
  return mayHaveThumbnail(entry.name) ? 'image' : 'text';
}
