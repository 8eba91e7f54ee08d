// Names on the page: extensions, wildcard masks, the check of a new file name, archive names and
// the kinds (with their colours) that the file list draws.

/** The extension in lower case; empty when the only dot is the first or the last character. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return '';
  return name.slice(dot + 1).toLowerCase();
}

/** Wildcard masks from a text: split at ";", "," and blanks. */
export function parseMasks(text: string): string[] {
  return text.split(/[;,\s]+/u).filter((m) => m !== '');
}

/** "*" any run, "?" one character; the whole name, ignoring case. */
function maskMatches(mask: string, name: string): boolean {
  // Whole-text lower-casing, so a final sigma and two-character lower cases come out right.
  const m = Array.from(mask.toLowerCase());
  const n = Array.from(name.toLowerCase());
  let mi = 0;
  let ni = 0;
  let star = -1;
  let mark = 0;
  while (ni < n.length) {
    if (mi < m.length && (m[mi] === '?' || m[mi] === n[ni])) {
      mi++;
      ni++;
    } else if (mi < m.length && m[mi] === '*') {
      star = mi++;
      mark = ni;
    } else if (star >= 0) {
      mi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (mi < m.length && m[mi] === '*') mi++;
  return mi === m.length;
}

/** True when the name matches one of the masks. */
export function matchesMask(masks: readonly string[], name: string): boolean {
  return masks.some((mask) => maskMatches(mask, name));
}

/**
 * The names of the files that share the extension of the file `name` (for "select the same
 * kind"); null for a folder, "..", or a name not in the list.
 */
export function sameExtensionNames<E extends { isDir?: boolean }>(
  entries: readonly E[],
  name: string,
  nameOf: (entry: E) => string,
): string[] | null {
  if (name === '..') return null;
  const own = entries.find((e) => nameOf(e) === name);
  if (!own || own.isDir) return null;
  const ext = extensionOf(name);
  const viaMask = ext !== '' && !/[*?]/.test(ext) ? [`*.${ext}`] : null;
  return entries
    .filter((e) => !e.isDir && nameOf(e) !== '..')
    .map(nameOf)
    .filter((n) => extensionOf(n) === ext || (viaMask !== null && matchesMask(viaMask, n)));
}

export const FILE_NAME_CHARS_MESSAGE = '檔名不可包含 / \\ : < > " | ? * 或控制字元';

const reservedName = /^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|COM[0-9¹²³]|LPT[0-9¹²³])(\.|$)/;

/**
 * Null when a new file name is usable, else the message (an interface text) of the first rule it
 * breaks.
 */
export function fileNameProblem(name: string): string | null {
  if (name.trim() === '') return '請輸入檔名';
  if (name === '.' || name === '..') return '不是可用的檔名';
  if (Array.from(name).length > 200) return '檔名太長';
  // eslint-disable-next-line no-control-regex -- control characters are what this looks for
  if (/[/\\:<>|?*"\u0000-\u001f\u007f-\u009f]/.test(name)) return FILE_NAME_CHARS_MESSAGE;
  if (/[. ]$/.test(name)) return '檔名不可以用句點或空白結尾';
  if (reservedName.test(name.replace(/^\s+/, '').toUpperCase())) return '這是 Windows 的保留名稱';
  return null;
}

// ---------------------------------------------------------------------------------------------
// Archive names

const openableExtensions = new Set([
  'zip',
  'jar',
  'apk',
  'docx',
  'xlsx',
  'pptx',
  'odt',
  'epub',
  'cbz',
  'rar',
  'cbr',
  '7z',
  'tar',
  'tgz',
  'gz',
]);
const writableExtensions = new Set([
  'zip',
  'jar',
  'apk',
  'docx',
  'xlsx',
  'pptx',
  'odt',
  'epub',
  'cbz',
  '7z',
]);

function endsWithNoCase(name: string, suffix: string): boolean {
  return name.toLowerCase().endsWith(suffix);
}

/** True for a name the panels open as a folder. */
export function isOpenableArchive(ext: string, name: string): boolean {
  return endsWithNoCase(name, '.7z.001') || openableExtensions.has(ext.toLowerCase());
}

/** A volume of a split 7z archive: ".7z." and three or more digits. */
export function isSevenZipVolume(name: string): boolean {
  return /\.7z\.\d{3,}$/i.test(name);
}

/** A gzip file that holds one file rather than a tar archive. */
export function isSingleGzip(name: string): boolean {
  return endsWithNoCase(name, '.gz') && !endsWithNoCase(name, '.tar.gz');
}

/** True for an archive the program can write into. */
export function isWritableArchive(name: string): boolean {
  if (['.tar', '.tgz', '.tar.gz'].some((s) => endsWithNoCase(name, s))) return true;
  if (isSevenZipVolume(name)) return false;
  return writableExtensions.has(extensionOf(name));
}

/** The name of an archive without its extension and volume suffix ("set.part01.rar" → "set"). */
export function archiveBaseName(name: string): string {
  let short: string;
  if (endsWithNoCase(name, '.7z.001')) short = name.slice(0, -'.7z.001'.length);
  else if (endsWithNoCase(name, '.tar.gz')) short = name.slice(0, -'.tar.gz'.length);
  else {
    const dot = name.lastIndexOf('.');
    short = dot > 0 ? name.slice(0, dot) : name;
  }
  const base = short.replace(/\.part\d+$/i, '');
  return base || short || name;
}

/** The name with its archive extension replaced by `ext`. */
export function withArchiveExtension(name: string, ext: string): string {
  const old = ['.tar.gz', '.zip', '.7z', '.tgz', '.tar', '.gz'].find((s) =>
    endsWithNoCase(name, s),
  );
  return `${old ? name.slice(0, -old.length) : name}.${ext}`;
}

// ---------------------------------------------------------------------------------------------
// File kinds

export type FileKind =
  | 'folder'
  | 'image'
  | 'video'
  | 'audio'
  | 'archive'
  | 'pdf'
  | 'doc'
  | 'sheet'
  | 'slide'
  | 'code'
  | 'text'
  | 'exe'
  | 'font'
  | 'other';

// In this order: an extension in two lists (ts) takes the first.
const kindExtensions: [FileKind, string][] = [
  ['image', 'png jpg jpeg gif bmp webp svg ico tif tiff heic avif psd'],
  ['video', 'mp4 mkv avi mov wmv flv webm m4v mpg mpeg ts'],
  ['audio', 'mp3 wav flac aac ogg m4a wma opus'],
  ['archive', 'zip rar 7z tar tgz gz bz2 xz zst cab iso jar apk'],
  ['pdf', 'pdf'],
  ['doc', 'doc docx odt rtf'],
  ['sheet', 'xls xlsx ods csv'],
  ['slide', 'ppt pptx odp'],
  [
    'code',
    'rs js jsx ts tsx py java c cpp h hpp cs go rb php html css scss json yaml yml toml xml sql ' +
      'sh ps1 bat cmd lua kt swift vue svelte',
  ],
  ['text', 'txt md log ini cfg conf'],
  ['exe', 'exe msi dll sys com scr'],
  ['font', 'ttf otf woff woff2'],
];

const kindOfExtension = new Map<string, FileKind>();
for (const [kind, list] of kindExtensions)
  for (const ext of list.split(' ')) if (!kindOfExtension.has(ext)) kindOfExtension.set(ext, kind);

export const kindColours: Record<FileKind, string> = {
  folder: '#f5b84b',
  image: '#4cc9a4',
  video: '#f0707a',
  audio: '#c084fc',
  archive: '#e0a458',
  pdf: '#ef5b5b',
  doc: '#5b8def',
  sheet: '#43b97f',
  slide: '#ee8a45',
  code: '#7cc4ff',
  text: '#9aa4b8',
  exe: '#b6bdd0',
  font: '#d98ad9',
  other: '#8791a6',
};

export function fileKind(entry: { name: string; isDir?: boolean }): FileKind {
  if (entry.isDir) return 'folder';
  if (isSevenZipVolume(entry.name)) return 'archive';
  return kindOfExtension.get(extensionOf(entry.name)) ?? 'other';
}

const thumbnailExtensions = new Set([
  'png',
  'jpg',
  'jpeg',
  'gif',
  'bmp',
  'webp',
  'svg',
  'ico',
  'avif',
]);

/** True for an image the file list may show as a thumbnail. */
export function mayHaveThumbnail(name: string): boolean {
  return thumbnailExtensions.has(extensionOf(name));
}
