// The compress dialog's rules: the formats it offers, the archive path as the format changes, the
// check of the sources and the path against the gate, and the labels of the job.

import {
  allowedTargets,
  gateRule,
  kindNames,
  KIND_NAMES,
  locationKind,
  sourceRefusal,
} from '../core/gate';
import { translateUi } from '../core/lang';
import { isSearchPath, itemName, joinPath, parentPath } from '../core/paths';

export type ArchiveFormat = 'zip' | '7z' | 'tar' | 'tar.gz' | 'gz';

const EXTENSIONS: Record<ArchiveFormat, string> = {
  zip: '.zip',
  '7z': '.7z',
  tar: '.tar',
  'tar.gz': '.tar.gz',
  gz: '.gz',
};

// The endings a format change replaces, longest first.
const KNOWN_ENDINGS = ['.tar.gz', '.zip', '.7z', '.tgz', '.tar', '.gz'];

/** The formats in the order they are offered, with their labels; gz only with one plain file. */
export function formatChoices(withGz: boolean): [ArchiveFormat, string][] {
  const all: [ArchiveFormat, string][] = [
    ['zip', translateUi('ZIP(相容性最好)')],
    ['7z', translateUi('7z(壓縮率較高,較慢)')],
    ['tar', translateUi('TAR（打包，無壓縮）')],
    ['tar.gz', 'TAR.GZ'],
    ['gz', translateUi('GZ（單一檔案）')],
  ];
  return withGz ? all : all.filter(([f]) => f !== 'gz');
}

/** The format the dialog starts with. */
export function initialFormat(proposed: string): ArchiveFormat {
  return proposed.toLowerCase().endsWith('.7z') ? '7z' : 'zip';
}

/** `path` with its final archive ending replaced by the format's (or the format's added). */
export function withFormatExtension(path: string, format: ArchiveFormat): string {
  const lower = path.toLowerCase();
  const ending = KNOWN_ENDINGS.find((e) => lower.endsWith(e));
  const stem = ending ? path.slice(0, path.length - ending.length) : path;
  return stem + EXTENSIONS[format];
}

/** The proposed path for a format: the .gz name for gz, else the proposal with its extension. */
export function proposalFor(
  format: ArchiveFormat,
  proposed: string,
  gzPath: string | null,
): string {
  if (format === 'gz' && gzPath !== null) return gzPath;
  return withFormatExtension(proposed, format);
}

/**
 * The path after a change of format: a path that still is the old format's proposal becomes the
 * new format's; one the user typed keeps its name and only changes its extension.
 */
export function switchFormat(
  path: string,
  from: ArchiveFormat,
  to: ArchiveFormat,
  proposed: string,
  gzPath: string | null,
): string {
  if (path === proposalFor(from, proposed, gzPath)) return proposalFor(to, proposed, gzPath);
  return withFormatExtension(path, to);
}

/**
 * The kind of archive a name stands for, read as the back end opens archives (ASCII case
 * ignored): ".7z" or ".7z.001" 7z, ".rar" and ".cbr" RAR, ".tar" tar, ".tgz" and ".tar.gz" tar.gz,
 * another ".gz" gz, and every other name zip.
 */
function archiveKindOfName(path: string): ArchiveFormat | 'rar' {
  const lower = path.toLowerCase();
  if (lower.length > 6 && lower.endsWith('.7z.001')) return '7z';
  const dot = lower.lastIndexOf('.');
  if (dot <= 0 || dot + 1 === lower.length) return 'zip';
  switch (lower.slice(dot + 1)) {
    case 'rar':
    case 'cbr':
      return 'rar';
    case 'tar':
      return 'tar';
    case 'tgz':
      return 'tar.gz';
    case '7z':
      return '7z';
    case 'gz':
      return lower.length > 6 && lower.endsWith('.tar.gz') ? 'tar.gz' : 'gz';
    default:
      return 'zip';
  }
}

/**
 * Whether an archive named `path` may be written in `format`: its name must say that kind of
 * archive (a gz may also hold one packed tar, named ".tar.gz" or ".tgz"). The back end refuses
 * every other pair, since the archive could not be opened by its name.
 */
export function formatFits(format: ArchiveFormat, path: string): boolean {
  const kind = archiveKindOfName(path);
  return format === 'gz' ? kind === 'gz' || kind === 'tar.gz' : kind === format;
}

/** The format a name's own archive extension names, or null when it ends in none of them. */
function formatOfExtension(path: string): ArchiveFormat | null {
  const lower = path.toLowerCase();
  if (lower.endsWith('.zip')) return 'zip';
  if (lower.endsWith('.7z') || lower.endsWith('.7z.001')) return '7z';
  if (lower.endsWith('.tar')) return 'tar';
  if (lower.endsWith('.tar.gz') || lower.endsWith('.tgz')) return 'tar.gz';
  if (lower.endsWith('.gz')) return 'gz';
  return null;
}

/**
 * The format after the user typed or picked `path`: kept while it fits the name, else the format
 * whose extension the name ends in, when the dialog offers it. A name without such an extension
 * (one still being typed, ".rar", ".gz" for a folder) keeps the format, and the dialog says why
 * it cannot start while the two differ.
 */
export function formatForPath(
  path: string,
  current: ArchiveFormat,
  withGz: boolean,
): ArchiveFormat {
  if (formatFits(current, path)) return current;
  const named = formatOfExtension(path);
  if (named === null || (named === 'gz' && !withGz)) return current;
  return named;
}

/** Why the archive cannot be written under `path` in `format`, or null when it can. */
export function nameRefusal(format: ArchiveFormat, path: string): string | null {
  if (formatFits(format, path)) return null;
  return translateUi('壓縮檔名稱的副檔名與 {0} 格式不符', format.toUpperCase());
}

/** Passwords go into zip and 7z archives only, and never when the sources are deleted. */
/**
 * Why the password as typed cannot be used yet: its confirmation is missing or differs. Null
 * when there is no password or both agree.
 */
export function passwordProblem(password: string, again: string): string | null {
  if (password === '') return null;
  if (again === '') return translateUi('請再輸入一次密碼');
  return password === again ? null : translateUi('兩次輸入的密碼不一樣');
}

export function passwordOffered(format: ArchiveFormat, move: boolean): boolean {
  return !move && (format === 'zip' || format === '7z');
}

/** The rule "localPair" over the sources and the archive path, or null when it allows them. */
export function compressRefusal(sources: readonly string[], path: string): string | null {
  const rule = gateRule('localPair');
  if (!rule) return translateUi('此操作未登記位置能力。');
  if (isSearchPath(path) || sources.some(isSearchPath))
    return translateUi('搜尋結果清單不能當作檔案路徑。');
  const destKind = locationKind({ path });
  for (const source of sources) {
    const kind = locationKind({ path: source });
    const refused = sourceRefusal(rule, kind);
    if (refused) return refused;
    const allowed = allowedTargets(rule, kind);
    if (!allowed.includes(destKind))
      return translateUi(
        '目的地是「{0}」。這個功能只允許：{1}',
        translateUi(KIND_NAMES[destKind]),
        kindNames(allowed),
      );
  }
  return null;
}

/** The dialog's title, with the format in capitals. */
export function compressTitle(format: ArchiveFormat, move: boolean): string {
  const name = format.toUpperCase();
  return move ? translateUi('壓縮成 {0} 並刪除原檔', name) : translateUi('壓縮成 {0}', name);
}

/** The job's label in the job table. */
export function compressLabel(count: number, format: ArchiveFormat, move: boolean): string {
  const name = format.toUpperCase();
  return move
    ? translateUi('壓縮 {0} 個項目 → {1},完成後刪除原檔', count, name)
    : translateUi('壓縮 {0} 個項目 → {1}', count, name);
}

/**
 * The archive paths proposed for `sources` in `folder`: the one source's name, or the name of
 * the folder that holds the sources, with ".zip"; and the one plain file's name with ".gz".
 */
export function compressProposal(
  sources: readonly string[],
  folder: string,
  oneFile: boolean,
): { proposed: string; gzPath: string | null } {
  const from = sources.length === 1 ? itemName(sources[0]) : itemName(parentPath(sources[0]) ?? '');
  const base = from === '' || from.includes('/') ? 'archive' : from;
  return {
    proposed: joinPath(folder, `${base}.zip`),
    gzPath: oneFile && sources.length === 1 ? joinPath(folder, `${itemName(sources[0])}.gz`) : null,
  };
}
