// Path texts as the pages handle them, without asking the back end. The forms are the back end's:
//
//   local     C:\dir\file (a drive root keeps its "\"), or an absolute POSIX path /home/a/file
//             (one leading "/"; "/" is the root; "\" is an ordinary name character there)
//   UNC       \\server\share\dir
//   archive   the archive file's path, ">", then the inner path with "/" separators:
//             C:\x.zip> is the top level, C:\x.zip>/d/e a folder inside (/home/a/x.zip>/d/e)
//   remote    scheme://[user@]host[:port]/seg/seg (sftp, dav, davs, ftp, ftps); the top level
//             ends in "/"; a port equal to the scheme's default is never written
//   search    "search:" and a number (a result set of the panel)
//
// The back end's tests read the same tables of cases (testdata/paths), so both sides keep the
// same rules.

export const remoteSchemes = ['sftp', 'dav', 'davs', 'ftp', 'ftps'] as const;
export type RemoteScheme = (typeof remoteSchemes)[number];

export const defaultPorts: Record<RemoteScheme, number> = {
  sftp: 22,
  dav: 80,
  davs: 443,
  ftp: 21,
  ftps: 21,
};

/** A parsed remote location. `port` is null for the scheme's default port. */
export interface RemoteUrl {
  scheme: RemoteScheme;
  user: string | null;
  host: string;
  port: number | null;
  segs: string[];
}

/**
 * What a path text names, as the back end's location seam reads it: a local path (absolute
 * POSIX), a place inside an archive (on this machine or on a server), a remote folder, a foreign
 * form that names nothing here (relative, drive letters, UNC in either spelling), or nothing at
 * all (blank, a search text, an unknown scheme, a server text that does not parse, archives
 * nested deeper than any real one).
 */
export type PathKind = 'local' | 'archive' | 'remote' | 'foreign' | 'invalid';

/** The deepest chain of archives a path may name ("/a.zip>/b.zip>/c" is two deep). */
const MAX_ARCHIVE_DEPTH = 8;

// ---------------------------------------------------------------------------------------------
// Remote locations

const BLANKS = ' \t\n\r\v\f\u00a0\u3000';

function trimChars(text: string, chars: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && chars.includes(text[start])) start++;
  while (end > start && chars.includes(text[end - 1])) end--;
  return text.slice(start, end);
}

/** The text without surrounding blanks, then without surrounding double quotes. */
export function cleanPathText(text: string): string {
  return trimChars(trimChars(text, BLANKS), '"');
}

function isRemoteScheme(text: string): text is RemoteScheme {
  return (remoteSchemes as readonly string[]).includes(text);
}

/** The scheme and the rest after "://", when the text starts with one of the five schemes. */
export function remoteScheme(text: string): { scheme: RemoteScheme; rest: string } | null {
  const at = text.indexOf('://');
  if (at < 1 || at > 4) return null;
  const scheme = text.slice(0, at).replace(/[A-Z]/g, (c) => c.toLowerCase());
  return isRemoteScheme(scheme) ? { scheme, rest: text.slice(at + 3) } : null;
}

export function isRemote(text: string): boolean {
  return remoteScheme(cleanPathText(text)) !== null;
}

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

/**
 * "%" and two hexadecimal digits stand for one byte, every other character for its UTF-8 bytes;
 * null when the bytes are not valid UTF-8.
 */
export function percentDecode(text: string): string | null {
  const bytes: number[] = [];
  for (let i = 0; i < text.length;) {
    if (text[i] === '%' && /^[0-9A-Fa-f]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 3;
      continue;
    }
    const cp = text.codePointAt(i)!;
    const ch = String.fromCodePoint(cp);
    bytes.push(...utf8.encode(ch));
    i += ch.length;
  }
  try {
    return strictUtf8.decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
}

const keptAscii = /[A-Za-z0-9\-._~!$&'()*+,;=]/;

/**
 * Percent-encodes a user name or a path segment. Kept as they are: ASCII letters and digits,
 * -._~!$&'()*+,;= and every code point from U+00A0 up except U+2028 and U+2029; ":" and "@" are
 * kept in segments only.
 */
export function percentEncode(text: string, part: 'user' | 'segment'): string {
  let out = '';
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    const keep =
      keptAscii.test(ch) ||
      (part === 'segment' && (ch === ':' || ch === '@')) ||
      (cp >= 0xa0 && cp !== 0x2028 && cp !== 0x2029 && !(cp >= 0xd800 && cp <= 0xdfff));
    if (keep) out += ch;
    else
      for (const b of utf8.encode(ch)) out += '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

function hasControl(text: string): boolean {
  // eslint-disable-next-line no-control-regex -- control characters are what this looks for
  return /[\u0000-\u001f\u007f]/.test(text);
}

function parsePort(text: string | null, scheme: RemoteScheme): number | null | undefined {
  if (text === null || text === '') return null;
  if (!/^\d{1,5}$/.test(text)) return undefined;
  const port = Number(text);
  if (port < 1 || port > 65535) return undefined;
  return port === defaultPorts[scheme] ? null : port;
}

/** Parses a remote location; null when it is not one or breaks a rule (a password included). */
export function parseRemote(text: string): RemoteUrl | null {
  const split = remoteScheme(cleanPathText(text));
  if (!split) return null;
  const { scheme, rest } = split;
  const slash = rest.indexOf('/');
  const authority = slash < 0 ? rest : rest.slice(0, slash);
  const path = slash < 0 ? '' : rest.slice(slash);

  let user: string | null = null;
  let hostPort = authority;
  const at = authority.lastIndexOf('@');
  if (at >= 0) {
    const userPart = authority.slice(0, at);
    hostPort = authority.slice(at + 1);
    // A password written into the location is refused, never kept.
    if (userPart.includes(':')) return null;
    if (userPart !== '') {
      const decoded = percentDecode(userPart);
      if (decoded === null || hasControl(decoded)) return null;
      user = decoded;
    }
  }

  let host: string;
  let portText: string | null = null;
  if (hostPort.startsWith('[')) {
    const close = hostPort.indexOf(']');
    if (close < 0) return null;
    const inside = hostPort.slice(1, close);
    if (!inside.includes(':') || !/^[0-9A-Fa-f:.]+$/.test(inside)) return null;
    const after = hostPort.slice(close + 1);
    if (after !== '' && !after.startsWith(':')) return null;
    if (after !== '') portText = after.slice(1);
    host = `[${inside.toLowerCase()}]`;
  } else {
    const colon = hostPort.lastIndexOf(':');
    const name = colon < 0 ? hostPort : hostPort.slice(0, colon);
    if (colon >= 0) portText = hostPort.slice(colon + 1);
    if (name === '' || name.startsWith('.') || !/^[A-Za-z0-9._-]+$/.test(name)) return null;
    host = name.toLowerCase();
  }

  const port = parsePort(portText, scheme);
  if (port === undefined) return null;

  const segs: string[] = [];
  for (const raw of path.split('/')) {
    if (raw === '') continue;
    const seg = percentDecode(raw);
    if (seg === null || hasControl(seg)) return null;
    if (seg === '.') continue;
    if (seg === '..') segs.pop();
    else segs.push(seg);
  }
  return { scheme, user, host, port, segs };
}

function authorityText(url: RemoteUrl, encodeUser: boolean): string {
  const user =
    url.user === null ? '' : `${encodeUser ? percentEncode(url.user, 'user') : url.user}@`;
  const port = url.port !== null && url.port !== defaultPorts[url.scheme] ? `:${url.port}` : '';
  return `${user}${url.host}${port}`;
}

/** The canonical text of a remote location. */
export function formatRemote(url: RemoteUrl): string {
  const path = url.segs.map((s) => percentEncode(s, 'segment')).join('/');
  return `${url.scheme}://${authorityText(url, true)}/${path}`;
}

/** The text without a password in its user part, or null when it has none. */
function withoutPassword(text: string): string | null {
  const split = remoteScheme(text);
  if (!split) return null;
  const prefix = text.slice(0, text.length - split.rest.length);
  const rest = split.rest;
  const authority = rest.slice(0, rest.indexOf('/') < 0 ? rest.length : rest.indexOf('/'));
  for (const at of [authority.lastIndexOf('@'), rest.lastIndexOf('@')]) {
    if (at < 0) continue;
    const colon = rest.slice(0, at).indexOf(':');
    if (colon >= 0) return prefix + rest.slice(0, colon) + rest.slice(at);
  }
  return null;
}

/**
 * The canonical form of a remote location text. A text that does not parse loses a password in
 * its user part (and is then tried again); otherwise it stays as it is.
 */
export function canonicalRemote(text: string): string {
  const clean = cleanPathText(text);
  const url = parseRemote(clean);
  if (url) return formatRemote(url);
  const cut = withoutPassword(clean);
  if (cut === null) return text;
  const again = parseRemote(cut);
  return again ? formatRemote(again) : cut;
}

/** "user@host:port" of a remote location (no port when it is the default); empty otherwise. */
export function endpointLabel(path: string): string {
  const url = parseRemote(path);
  return url ? authorityText(url, false) : '';
}

/** scheme|user|host|port of a remote location (the default port filled in); null otherwise. */
export function endpointKey(path: string): string | null {
  const url = parseRemote(path);
  if (!url) return null;
  return [url.scheme, url.user ?? '', url.host, url.port ?? defaultPorts[url.scheme]].join('|');
}

export function sameEndpoint(a: string, b: string): boolean {
  const key = endpointKey(a);
  return key !== null && key === endpointKey(b);
}

export function sameSftpServer(a: string, b: string): boolean {
  const ua = parseRemote(a);
  const ub = parseRemote(b);
  return (
    ua !== null &&
    ub !== null &&
    ua.scheme === 'sftp' &&
    ub.scheme === 'sftp' &&
    ua.user === ub.user &&
    ua.host === ub.host &&
    (ua.port ?? 22) === (ub.port ?? 22)
  );
}

const lastPlaces = new Map<string, string>();

/** Remembers a remote folder as the last one shown on its endpoint. */
export function rememberPlace(path: string): void {
  const key = endpointKey(path);
  if (key !== null) lastPlaces.set(key, canonicalRemote(path));
}

/** The last remote folder shown on the endpoint of `path`, or null. */
export function lastPlaceOf(path: string): string | null {
  const key = endpointKey(path);
  return (key !== null && lastPlaces.get(key)) || null;
}

// ---------------------------------------------------------------------------------------------
// All paths

export function isSearchPath(path: string): boolean {
  return /^search:\d+$/.test(path);
}

/** An absolute POSIX path: one leading "/" ("//" starts a UNC text). */
export function isPosixPath(text: string): boolean {
  return text.startsWith('/') && !text.startsWith('//');
}

/** The kind of the file at the bottom of a chain of archives (the text before the first '>'). */
function baseKind(text: string): PathKind {
  // Blanks are looked past only to tell what the text is: a local name may begin or end in one.
  const trimmed = trimChars(text, BLANKS);
  if (trimmed === '' || trimmed.startsWith('search:')) return 'invalid';
  // Parsed as given: a text carrying a password is refused, not quietly cleaned.
  if (remoteScheme(trimmed)) return parseRemote(trimmed) ? 'remote' : 'invalid';
  if (trimmed.includes('://')) return 'invalid';
  return isPosixPath(text) ? 'local' : 'foreign';
}

/**
 * The one classification of a path text, the same as the back end's (both read
 * testdata/paths/locations.json). Every bare '>' enters an archive, also in a server text (a
 * remote name writes its '>' as "%3E"), at most MAX_ARCHIVE_DEPTH deep.
 */
export function pathKind(text: string): PathKind {
  const parts = text.split('>');
  const base = baseKind(parts[0]);
  if (parts.length === 1 || (base !== 'local' && base !== 'remote')) return base;
  return parts.length - 1 > MAX_ARCHIVE_DEPTH ? 'invalid' : 'archive';
}

function utf8Length(text: string): number {
  return utf8.encode(text).length;
}

/**
 * The form of a path that the pages and the back end use. A local path keeps its outer blanks
 * and quotes: a name may begin or end in a space, and trimming would name a sibling. Typed text
 * is cleaned (`cleanPathText`) where it is typed.
 */
export function normalizePath(text: string): string {
  const clean = cleanPathText(text);
  if (remoteScheme(clean)) return canonicalRemote(clean);
  if (isPosixPath(text)) return text.replace(/\/+$/, '') || '/';
  let out = text.replaceAll('/', '\\');
  const bytes = utf8Length(out);
  if (bytes === 2 && out.endsWith(':')) return out + '\\';
  if (bytes > 3 && out.endsWith('\\') && !out.endsWith(':\\')) out = out.replace(/\\+$/, '');
  return out;
}

/** The root prefix of a Windows path: long UNC, long drive, or UNC server and share. */
function rootPrefix(text: string): string | null {
  const m =
    /^\\\\\?\\UNC\\[^\\]+\\[^\\]+/i.exec(text) ??
    /^\\\\\?\\[A-Za-z]:\\?/.exec(text) ??
    /^\\\\[^\\?.][^\\]*\\[^\\]+/.exec(text);
  return m ? m[0] : null;
}

function splitArchive(path: string): { archive: string; inner: string[] } | null {
  const gt = path.indexOf('>');
  if (gt < 0) return null;
  return {
    archive: path.slice(0, gt),
    inner: path
      .slice(gt + 1)
      .replaceAll('\\', '/')
      .split('/')
      .filter((p) => p !== ''),
  };
}

function localParent(path: string): string | null {
  if (isPosixPath(path)) {
    const trimmed = path.replace(/\/+$/, '');
    if (trimmed === '') return null;
    const slash = trimmed.lastIndexOf('/');
    return slash === 0 ? '/' : trimmed.slice(0, slash);
  }
  const trimmed = path.replace(/\\+$/, '');
  const prefix = rootPrefix(trimmed);
  if (prefix !== null) {
    if (trimmed.length <= prefix.length) return null;
    const slash = trimmed.lastIndexOf('\\');
    return slash > prefix.length ? trimmed.slice(0, slash) : prefix;
  }
  // "\\server" without a share has no parent either.
  if (trimmed.startsWith('\\\\')) return null;
  const slash = trimmed.lastIndexOf('\\');
  if (slash <= 0) return null;
  const head = trimmed.slice(0, slash);
  return /^[A-Za-z]:$/.test(head) ? head + '\\' : head;
}

/** The folder that holds `path`, or null for a top level (a root, a server, a search view). */
export function parentPath(path: string): string | null {
  if (isSearchPath(path)) return null;
  if (remoteScheme(cleanPathText(path))) {
    const url = parseRemote(path);
    if (!url || url.segs.length === 0) return null;
    return formatRemote({ ...url, segs: url.segs.slice(0, -1) });
  }
  const split = splitArchive(path);
  if (split) {
    const { archive, inner } = split;
    if (inner.length === 0) return localParent(archive);
    if (inner.length === 1) return `${archive}>`;
    return `${archive}>/${inner.slice(0, -1).join('/')}`;
  }
  return localParent(path);
}

/** The path of the item `name` inside `folder`. */
export function joinPath(folder: string, name: string): string {
  if (isSearchPath(folder)) return name;
  if (remoteScheme(cleanPathText(folder))) {
    const url = parseRemote(folder);
    if (!url) return `${cleanPathText(folder).replace(/\/+$/, '')}/${name}`;
    if (name === '..') return formatRemote({ ...url, segs: url.segs.slice(0, -1) });
    if (name === '' || name === '.') return formatRemote(url);
    return formatRemote({ ...url, segs: [...url.segs, name] });
  }
  if (folder.includes('>')) return `${folder}/${name}`;
  const sep = isPosixPath(folder) ? '/' : '\\';
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

function authorityLabel(url: RemoteUrl): string {
  return `${url.scheme}://${authorityText(url, false)}`;
}

/** The name of the item a path points at. */
export function itemName(path: string): string {
  if (remoteScheme(cleanPathText(path))) {
    const url = parseRemote(path);
    if (url) return url.segs.length ? url.segs[url.segs.length - 1] : authorityLabel(url);
  }
  const gt = path.indexOf('>');
  if (gt < 0 && isPosixPath(path)) {
    const trimmed = path.replace(/\/+$/, '');
    return trimmed === '' ? '/' : trimmed.slice(trimmed.lastIndexOf('/') + 1);
  }
  // The top level of an archive is named after the archive file.
  const inner = gt >= 0 ? path.slice(gt + 1).replace(/[\\/]+$/, '') : '';
  if (gt >= 0 && inner === '') return itemName(path.slice(0, gt));
  const part = gt >= 0 ? inner : path.replace(/[\\/]+$/, '');
  return part.slice(Math.max(part.lastIndexOf('\\'), part.lastIndexOf('/')) + 1);
}

/** The archive file of a path inside an archive, or null. */
export function archiveFileOf(path: string): string | null {
  if (remoteScheme(cleanPathText(path))) return null;
  const gt = path.indexOf('>');
  return gt < 0 ? null : path.slice(0, gt);
}

/** The inner path of a path inside an archive, without outer separators; empty otherwise. */
export function innerPathOf(path: string): string {
  if (remoteScheme(cleanPathText(path))) return '';
  const gt = path.indexOf('>');
  return gt < 0 ? '' : path.slice(gt + 1).replace(/^[\\/]+|[\\/]+$/g, '');
}

/** The label of a tab showing `path` (the archive file's name for a path inside an archive). */
export function tabLabel(path: string): string {
  if (remoteScheme(cleanPathText(path))) return itemName(path);
  const before = archiveFileOf(path) ?? path;
  const sep = isPosixPath(before) ? '/' : '\\';
  const parts = before.split(sep).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

export interface Crumb {
  label: string;
  path: string;
}

function localCrumbs(before: string): Crumb[] {
  if (isPosixPath(before)) {
    const out: Crumb[] = [{ label: '/', path: '/' }];
    let at = '';
    for (const part of before.split('/').filter((p) => p !== '')) {
      at += '/' + part;
      out.push({ label: part, path: at });
    }
    return out;
  }
  const out: Crumb[] = [];
  const prefix = rootPrefix(before);
  let at: string;
  let rest: string;
  if (prefix !== null) {
    const unc = /^\\\\\?\\UNC\\(.*)$/i.exec(prefix);
    const drive = /^\\\\\?\\([A-Za-z]:)\\?$/.exec(prefix);
    if (unc) out.push({ label: `\\\\${unc[1]}`, path: prefix });
    else if (drive) out.push({ label: drive[1], path: `\\\\?\\${drive[1]}\\` });
    else out.push({ label: prefix, path: prefix });
    at = out[0].path;
    rest = before.slice(prefix.length);
  } else {
    at = '';
    rest = before;
  }
  for (const part of rest.split('\\').filter((p) => p !== '')) {
    if (at === '' && part.endsWith(':')) at = part + '\\';
    else at = at === '' ? part : at.endsWith('\\') ? at + part : `${at}\\${part}`;
    out.push({ label: part, path: at });
  }
  return out;
}

/** The crumbs of a path bar: one per level, each with the path it opens. */
export function crumbs(path: string): Crumb[] {
  if (remoteScheme(cleanPathText(path))) {
    const url = parseRemote(path);
    if (!url) return [{ label: path, path }];
    return [
      { label: authorityLabel(url), path: formatRemote({ ...url, segs: [] }) },
      ...url.segs.map((seg, i) => ({
        label: seg,
        path: formatRemote({ ...url, segs: url.segs.slice(0, i + 1) }),
      })),
    ];
  }
  const split = splitArchive(path);
  if (!split) return localCrumbs(path);
  const { archive, inner } = split;
  return [
    ...localCrumbs(archive),
    { label: '📦', path: `${archive}>` },
    ...inner.map((part, i) => ({
      label: part,
      path: `${archive}>/${inner.slice(0, i + 1).join('/')}`,
    })),
  ];
}

/** True for a typed text that starts with "." or ".." as a path part. */
export function isRelativeText(text: string): boolean {
  return /^\.\.?([\\/]|$)/.test(trimChars(text, BLANKS));
}

function samePath(a: string, b: string): boolean {
  // Remote and POSIX names compare exactly; Windows local names ignore case.
  if (isRemote(a) || isPosixPath(a)) return a === b;
  return a.toLowerCase() === b.toLowerCase();
}

/**
 * The path a typed text names. A relative text ("./x", "../y") is taken from the folder that
 * holds the selected items; none when they do not share one, or when that is a search view or a
 * folder inside an archive.
 */
export function resolveTyped(text: string, selected: readonly string[]): string | null {
  if (!isRelativeText(text)) return normalizePath(cleanPathText(text));
  if (selected.length === 0) return null;
  const parent = parentPath(selected[0]);
  if (parent === null || isSearchPath(parent) || archiveFileOf(parent) !== null) return null;
  for (const path of selected) {
    const own = parentPath(path);
    if (own === null || !samePath(own, parent)) return null;
  }
  let at = parent;
  for (const part of trimChars(text, BLANKS).split(/[\\/]/)) {
    if (part === '' || part === '.') continue;
    at = part === '..' ? (parentPath(at) ?? at) : joinPath(at, part);
  }
  return normalizePath(at);
}

/** True when every path is a local file or folder (a drive, a UNC share or a POSIX path). */
export function allLocal(paths: readonly string[]): boolean {
  return (
    paths.length > 0 &&
    paths.every(
      (p) =>
        (/^[A-Za-z]:\\/.test(p) || /^\\\\[^\\?.][^\\]*\\[^\\]+/.test(p) || isPosixPath(p)) &&
        !p.includes('>') &&
        !p.includes('://'),
    )
  );
}
