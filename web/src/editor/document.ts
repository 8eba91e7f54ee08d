// What the editor page decides about a text document without the back end: the save answers it
// must ask the user about, the line-end style it writes back, and the window title.

/** The encodings the editor offers to save with; a label the open reported joins them. */
export const SAVE_ENCODINGS = [
  'UTF-8',
  'UTF-8 BOM',
  'UTF-16 LE',
  'UTF-16 BE',
  'GBK',
  'gb18030',
  'Big5',
  'Shift_JIS',
  'EUC-KR',
  'windows-1252',
  'windows-1251',
  'ISO-8859-1',
] as const;

export type LineEnd = 'crlf' | 'lf' | 'cr';

/** A save that would lose information: the reason word and the file's size in bytes. */
export interface LossyAnswer {
  reason: string;
  size: number;
}

/** The largest file whose lossy save always keeps a backup. */
export const FORCED_BACKUP_LIMIT = 33_554_432;

/** The "LOSSY:<reason>:<size>" refusal of a save, or null for any other text. */
export function lossyAnswer(text: string): LossyAnswer | null {
  const m = /^LOSSY:([a-z]+):(\d+)$/.exec(text);
  return m ? { reason: m[1], size: Number(m[2]) } : null;
}

/** The refusal of a save over a file that another program changed since it was opened. */
export function isChangedAnswer(text: string): boolean {
  return text === 'CHANGED';
}

/** The line-end style a text uses first: CR LF, a lone CR, else LF. */
export function lineEndOf(text: string): LineEnd {
  const at = text.search(/\r\n|\r|\n/);
  if (at < 0) return 'lf';
  if (text[at] === '\n') return 'lf';
  return text[at + 1] === '\n' ? 'crlf' : 'cr';
}

/** The encodings to choose from: the offered ones and, when it is none of them, the file's. */
export function encodingChoices(current: string): string[] {
  const offered: string[] = [...SAVE_ENCODINGS];
  return offered.includes(current) ? offered : [current, ...offered];
}

/** The last name of a local path. */
export function nameOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || path;
}

/** The window title: the document's name (or its remote title), with a mark while unsaved. */
export function windowTitle(path: string | null, dirty: boolean, remoteTitle: string | null) {
  const name = remoteTitle ?? (path ? nameOf(path) : null);
  if (name === null) return 'twedit';
  return `${dirty ? '● ' : ''}${name} - twedit`;
}
