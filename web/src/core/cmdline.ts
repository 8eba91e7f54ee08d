// The rules of the main window's command line that need no page: quoting an inserted name for
// the user's shell, where an insertion lands, and the history with its browsing.
//
// The typed text runs with the user's POSIX shell (`$SHELL -c`), so a name put into the line is
// quoted for that shell: in single quotes, inside which nothing is special, with each single quote
// written as '\''. Double quotes would not do: `$( )`, backquotes and `$NAME` still expand there.

export const HISTORY_LIMIT = 50;

/** A text as one word of a POSIX shell command, whatever characters it holds. */
export function quoteForShell(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

/**
 * A file name of the current folder as one shell word. A name that starts with "-" is written
 * "./-name", so the program it is given to reads a file and not an option.
 */
export function nameForShell(name: string): string {
  return quoteForShell(name.startsWith('-') ? `./${name}` : name);
}

export interface LineEdit {
  value: string;
  /** Where the caret goes. */
  caret: number;
}

/**
 * Puts `text` into the line in place of the selection [start, end): a blank before it unless it
 * starts the line or follows white space, one blank after it, and one blank at the start of the
 * remaining text dropped, so words never run together and blanks do not pile up. The caret goes
 * after the blank that follows the text.
 */
export function insertIntoLine(value: string, start: number, end: number, text: string): LineEdit {
  const a = Math.max(0, Math.min(start, value.length));
  const b = Math.max(a, Math.min(end, value.length));
  const before = value.slice(0, a);
  let after = value.slice(b);
  if (after.startsWith(' ')) after = after.slice(1);
  const lead = before === '' || /\s$/.test(before) ? '' : ' ';
  const put = `${lead}${text} `;
  return { value: before + put + after, caret: before.length + put.length };
}

/** History read from the settings: non-blank texts only, first occurrence kept, at most 50. */
export function cleanHistory(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  const out: string[] = [];
  for (const item of raw) {
    if (typeof item !== 'string' || item.trim() === '' || out.includes(item)) continue;
    out.push(item);
    if (out.length === HISTORY_LIMIT) break;
  }
  return out;
}

/** The history after running `text`: it goes first, an older equal entry leaves, 50 are kept. */
export function pushHistory(history: readonly string[], text: string): string[] {
  return [text, ...history.filter((h) => h !== text)].slice(0, HISTORY_LIMIT);
}

/**
 * One step of browsing with ↑ (`older`) or ↓: position −1 is the text typed before browsing,
 * 0 the newest entry. Answers the new position; it stays within −1 and the oldest entry.
 */
export function browseStep(position: number, count: number, older: boolean): number {
  return older ? Math.min(count - 1, position + 1) : Math.max(-1, position - 1);
}

/** The highlight after removing the highlighted entry of a list now `count` long. */
export function highlightAfterRemove(index: number, count: number): number {
  return Math.max(0, Math.min(index, count - 1));
}
