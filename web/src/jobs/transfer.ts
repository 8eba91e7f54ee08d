// The rules of the copy, move and delete dialogs that need no screen: what the dialog names as
// its subject, where a typed destination leads, whether the panel gate allows the pair, which
// saved connection serves a path, and the labels the started jobs are followed under.

import {
  allowedTargets,
  gateRule,
  kindNames,
  KIND_NAMES,
  locationKind,
  sourceRefusal,
  type LocationKind,
} from '../core/gate';
import { translateUi } from '../core/lang';
import type { RemoteListEntry } from '../core/records';
import {
  archiveFileOf,
  defaultPorts,
  innerPathOf,
  isPosixPath,
  isRemote,
  isSearchPath,
  itemName,
  parentPath,
  parseRemote,
  resolveTyped,
} from '../core/paths';

/** The dialog's subject: one source's name (the path when it has none), else the count. */
export function subjectOf(sources: readonly string[]): string {
  if (sources.length === 1) return itemName(sources[0]) || sources[0];
  return translateUi('{0} 個項目', sources.length);
}

/**
 * The folder a destination text names: a relative text is taken from the folder holding all the
 * sources (none when they lie in several, or in a remote or archive folder); any other text is
 * normalised. Null when the text leads nowhere.
 */
export function fullDestination(text: string, sources: readonly string[]): string | null {
  if (text.trim() === '') return null;
  const parent = sources.length > 0 ? parentPath(sources[0]) : null;
  if (/^\.\.?([\\/]|$)/.test(text.trim()) && parent !== null && isRemote(parent)) return null;
  return resolveTyped(text, sources);
}

function sameFolder(a: string, b: string): boolean {
  if (isRemote(a) || isPosixPath(a)) return a === b;
  return a.toLowerCase() === b.toLowerCase();
}

/** True when a source already lies in the destination folder (a copy there makes "(2)" names). */
export function intoOwnFolder(sources: readonly string[], dest: string): boolean {
  return sources.some((s) => {
    const parent = parentPath(s);
    return parent !== null && sameFolder(parent, dest);
  });
}

/** The connection group of a path: remote paths by their endpoint, everything else together. */
function groupOf(path: string): string {
  const url = parseRemote(path);
  if (!url) return '';
  return [
    url.scheme,
    url.user ?? '',
    url.host.toLowerCase(),
    url.port ?? defaultPorts[url.scheme],
  ].join('|');
}

/**
 * Why the panel gate's rule `copy` or `move` refuses these sources with this destination, or
 * null. `raw` is the destination as typed: a text that names no location is refused as such.
 */
export function transferRefusal(
  rule: 'copy' | 'move',
  sources: readonly string[],
  raw: string,
  dest: string | null,
): string | null {
  const pair = gateRule(rule);
  if (!pair) return translateUi('此操作未登記位置能力。');
  const trimmed = raw.trim();
  const target =
    trimmed !== '' && trimmed.includes('://') && !parseRemote(trimmed) ? trimmed : dest;
  if (target === null) return null;
  if (isSearchPath(target) || sources.some(isSearchPath))
    return translateUi('搜尋結果清單不能當作檔案路徑。');
  const destKind: LocationKind = locationKind({ path: target });
  for (const source of sources) {
    const kind = locationKind({ path: source });
    const refused = sourceRefusal(pair, kind);
    if (refused) return refused;
    const allowed = allowedTargets(pair, kind);
    if (!allowed.includes(destKind))
      return translateUi(
        '目的地是「{0}」。這個功能只允許：{1}',
        translateUi(KIND_NAMES[destKind]),
        kindNames(allowed),
      );
  }
  if (pair.sameGroup && sources.some((s) => groupOf(s) !== groupOf(sources[0])))
    return translateUi('選取的項目必須在同一個位置');
  return null;
}

/** The saved connection that serves a remote path, matched by protocol, host, port and user. */
export function savedConnectionOf(
  path: string,
  remotes: readonly RemoteListEntry[],
): RemoteListEntry | null {
  const url = parseRemote(path);
  if (!url) return null;
  const port = url.port ?? defaultPorts[url.scheme];
  return (
    remotes.find(
      (r) =>
        (r.proto ?? 'sftp') === url.scheme &&
        r.host.toLowerCase() === url.host.toLowerCase() &&
        r.port === port &&
        (url.user === null || url.user === undefined || r.user === url.user),
    ) ?? null
  );
}

export function isProductionPath(path: string, remotes: readonly RemoteListEntry[]): boolean {
  return savedConnectionOf(path, remotes)?.env === 'prod';
}

/**
 * Whether a copy may be offered the server-side copy: one SFTP item to an SFTP folder of the same
 * saved connection, with the setting not turned off. The server is asked before it is offered.
 * Saved connections are not kept yet, so one connection is one scheme, host, port and user (a
 * location without a user names no connection of its own).
 */
export function serverCopyCandidate(
  move: boolean,
  sources: readonly string[],
  dest: string | null,
  enabled: unknown,
): boolean {
  if (move || sources.length !== 1 || dest === null || enabled === false) return false;
  const kinds = [locationKind({ path: sources[0] }), locationKind({ path: dest })];
  if (kinds.some((k) => k !== 'sftp')) return false;
  const user = parseRemote(sources[0])?.user;
  return user !== null && user !== undefined && groupOf(sources[0]) === groupOf(dest);
}

/** The label a transfer job is followed under: verb, subject, arrow, destination. */
export function transferLabel(
  move: boolean,
  sources: readonly string[],
  typed: string,
  dest: string,
  serverCopy = false,
): string {
  const verb = move
    ? translateUi('移動')
    : serverCopy
      ? translateUi('伺服器端複製')
      : translateUi('複製');
  const relative = /^\.\.?([\\/]|$)/.test(typed.trim());
  const shown = relative ? dest : itemName(dest) || dest;
  return `${verb} ${subjectOf(sources)} → ${shown}`;
}

/** The names a dialog lists: the bare names, or whole paths when they lie in several folders. */
export function shownNames(paths: readonly string[]): string[] {
  const parents = new Set(paths.map((p) => parentPath(p) ?? p));
  return parents.size > 1 ? [...paths] : paths.map((p) => itemName(p) || p);
}

/** The label of a delete job. */
export function deleteLabel(permanent: boolean, count: number): string {
  return translateUi(
    '{0} {1} 個項目',
    permanent ? translateUi('永久刪除') : translateUi('刪除'),
    count,
  );
}

/** The form of the delete dialog the first path calls for. */
export function deleteForm(
  paths: readonly string[],
  archiveNote: string | null | undefined,
): 'remote' | 'archive' | 'local' {
  if (paths.length > 0 && isRemote(paths[0])) return 'remote';
  if (archiveNote || (paths.length > 0 && archiveFileOf(paths[0]) !== null)) return 'archive';
  return 'local';
}

/** Members of one archive as an extraction takes them: the archive file and the inner paths. */
export interface ExtractSelection {
  archive: string;
  inner: string[];
}

/**
 * The extraction that copying `sources` out of an archive is: null unless every source lies in
 * the same archive. The archive's top level selects everything.
 */
export function extractSelection(sources: readonly string[]): ExtractSelection | null {
  if (sources.length === 0) return null;
  const archive = archiveFileOf(sources[0]);
  if (archive === null || sources.some((s) => archiveFileOf(s) !== archive)) return null;
  return { archive, inner: sources.map(innerPathOf) };
}

/** The job arguments of an extraction under a conflict policy and the conflicts found. */
export function extractPolicyArgs(
  policy: 'skip' | 'rename' | 'overwrite',
  conflicts: readonly string[],
): { rename: boolean; replace: string[] } {
  return { rename: policy === 'rename', replace: policy === 'overwrite' ? [...conflicts] : [] };
}
