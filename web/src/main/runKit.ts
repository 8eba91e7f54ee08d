// What every action's operation reads and changes: the side's tab, its visible rows and cursor,
// cursor moves and selection, and the answers of actions that cannot run. The action modules of
// the page (actionRuns.ts and runs/) share these, so each part of the window keeps its own
// operations in its own module.

import type { ActionInfo } from '../core/actions';
import { translateUi } from '../core/lang';
import {
  openTarget,
  panelStore,
  visibleEntries,
  type DialogType,
  type Entry,
  type Side,
} from '../core/panelStore';
import { isSearchPath } from '../core/paths';

/** What an action does for a side. */
export type Run = (side: Side) => void | Promise<void>;

/** Page events the command line answers. */
export const CMDLINE_FOCUS = 'tw:cmdline';
export const CMDLINE_INSERT = 'tw:cmdline-insert';
export const CMDLINE_HISTORY = 'tw:cmdline-history';

// The title is the list's own text (or one already translated, which stays as it is).
export function notBuiltText(action: Pick<ActionInfo, 'title'>): string {
  return translateUi('「{0}」在這個版本還不能用', translateUi(action.title));
}

// ---------------------------------------------------------------------------------------------
// Helpers over the store

export const PAGE_SIZE = 15;
export const other = (side: Side): Side => (side === 0 ? 1 : 0);

export function tabOf(side: Side) {
  return panelStore.activeTab(side);
}

export function visible(side: Side): Entry[] {
  return visibleEntries(tabOf(side), panelStore.currentSettings());
}

export function cursorEntry(side: Side): Entry | null {
  const tab = tabOf(side);
  return visible(side).find((e) => e.name === tab.cursor) ?? null;
}

/** The folder a side stands in: a result list's origin, else its location. */
export function locationOf(side: Side): string {
  const path = tabOf(side).path;
  return isSearchPath(path) ? panelStore.searchResultSets.origin(path) : path;
}

/** Moves the cursor to `target` (clamped); with `select`, selects what the move passed. */
export function moveCursor(
  side: Side,
  target: (at: number, last: number) => number,
  select: 'no' | 'passed' | 'through' = 'no',
) {
  const rows = visible(side);
  if (rows.length === 0) return;
  const tab = tabOf(side);
  const at = Math.max(
    0,
    rows.findIndex((e) => e.name === tab.cursor),
  );
  const last = rows.length - 1;
  const to = Math.max(0, Math.min(last, target(at, last)));
  const fields: { cursor: string; selected?: Set<string> } = { cursor: rows[to].name };
  if (select !== 'no') {
    const picked = new Set(tab.selected);
    // Forward selects the entries left behind (`through` the new one too); backward selects the
    // entries passed and the new cursor entry.
    const [from, until] = to >= at ? [at, select === 'through' ? to : to - 1] : [to, at];
    for (let i = from; i <= until; i++) if (rows[i].name !== '..') picked.add(rows[i].name);
    fields.selected = picked;
  }
  panelStore.patchTab(side, fields);
}

export function toggleCursor(side: Side, thenDown: boolean): void {
  const entry = cursorEntry(side);
  if (entry && entry.name !== '..') {
    const selected = new Set(tabOf(side).selected);
    if (selected.has(entry.name)) selected.delete(entry.name);
    else selected.add(entry.name);
    panelStore.patchTab(side, { selected });
  }
  if (thenDown) moveCursor(side, (at) => at + 1);
}

export function selectAll(side: Side, invert: boolean): void {
  panelStore.rememberSelection(side);
  const current = tabOf(side).selected;
  const names = visible(side)
    .filter((e) => e.name !== '..' && (!invert || !current.has(e.name)))
    .map((e) => e.name);
  panelStore.patchTab(side, { selected: new Set(names) });
}

/** Clears the side's selection, remembering it first so that it can be brought back. */
export function selectNone(side: Side): void {
  panelStore.rememberSelection(side);
  panelStore.patchTab(side, { selected: new Set() });
}

// The dialog types this page draws, told by the dialog host; a dialog that is not drawn would
// hold the keyboard with nothing on screen, so its action answers "not built" instead.
let drawnDialogs: ReadonlySet<string> = new Set();

export function setDrawnDialogs(types: Iterable<string>): void {
  drawnDialogs = new Set(types);
}

export function hasDialog(type: DialogType): boolean {
  return drawnDialogs.has(type);
}

export function openDialog(type: DialogType, action: () => ActionInfo) {
  return () => {
    if (hasDialog(type)) panelStore.setDialog({ type } as never);
    else panelStore.toast(notBuiltText(action()));
  };
}

export function focusPane(side: Side, what: 'path' | 'filter'): void {
  window.dispatchEvent(new CustomEvent('tw:focus', { detail: { side, what } }));
}

/** Puts a shell word into the command line. */
export function insertIntoCommandLine(word: string): void {
  window.dispatchEvent(new CustomEvent(CMDLINE_INSERT, { detail: { text: word } }));
}

/** The folder under the cursor as an open target; null when the cursor is on a plain file. */
export function cursorFolder(side: Side): { path: string; item: boolean } {
  return openTarget(tabOf(side), cursorEntry(side), panelStore.searchResultSets);
}
