// The cursor and selection rules of a file list, shared by the keyboard and the mouse so that
// both agree. Plain functions over the visible entries of a tab: each takes the cursor and the
// selection and gives the new pair, or the same selection object when nothing changed. The
// parent row ".." can hold the cursor but is never selected.

import { withToggled } from './sets';
import type { View } from './store/types';

/** The few fields of an entry the rules need. */
export interface Named {
  name: string;
}

export interface SelectionState {
  cursor: string | null;
  selected: ReadonlySet<string>;
}

/** The list's shape, which the sideways and page moves step by. */
export interface ListMetrics {
  view: View;
  /** Entries a PageUp or PageDown moves by. */
  pageSize: number;
  /** Entries in one column of the list view. */
  rowsPerColumn: number;
  /** Tiles in one row of the thumbnail view. */
  tilesPerRow: number;
}

export const defaultMetrics: Readonly<ListMetrics> = Object.freeze({
  view: 'detail',
  pageSize: 20,
  rowsPerColumn: 20,
  tilesPerRow: 1,
});

export type CursorMove = 'up' | 'down' | 'left' | 'right' | 'pageup' | 'pagedown' | 'home' | 'end';

export const PARENT = '..';

const indexCache = new WeakMap<readonly Named[], Map<string, number>>();

/** The position of `name` among the entries, or -1; one lookup table per entries array. */
export function indexOfName(entries: readonly Named[], name: string | null): number {
  if (name === null) return -1;
  let map = indexCache.get(entries);
  if (!map) {
    map = new Map();
    for (let i = entries.length - 1; i >= 0; i--) map.set(entries[i].name, i);
    indexCache.set(entries, map);
  }
  return map.get(name) ?? -1;
}

/** Where a move from `from` lands in a list of `count` entries (clamped to the list). */
export function moveTarget(
  from: number,
  count: number,
  move: CursorMove,
  metrics: ListMetrics,
): number {
  if (count <= 0) return -1;
  const at = Math.min(Math.max(from, 0), count - 1);
  const tiles = metrics.view === 'thumbs';
  let step: number;
  switch (move) {
    case 'home':
      return 0;
    case 'end':
      return count - 1;
    case 'up':
      step = tiles ? -Math.max(1, metrics.tilesPerRow) : -1;
      break;
    case 'down':
      step = tiles ? Math.max(1, metrics.tilesPerRow) : 1;
      break;
    case 'left':
    case 'right': {
      const size = metrics.view === 'list' ? Math.max(1, metrics.rowsPerColumn) : tiles ? 1 : 0;
      step = move === 'left' ? -size : size;
      break;
    }
    case 'pageup':
      step = -Math.max(1, metrics.pageSize);
      break;
    case 'pagedown':
      step = Math.max(1, metrics.pageSize);
      break;
  }
  return Math.min(Math.max(at + step, 0), count - 1);
}

function withNames(
  selected: ReadonlySet<string>,
  entries: readonly Named[],
  from: number,
  to: number,
): ReadonlySet<string> {
  let out: Set<string> | null = null;
  for (let i = from; i <= to; i++) {
    const name = entries[i].name;
    if (name === PARENT || selected.has(name)) continue;
    out ??= new Set(selected);
    out.add(name);
  }
  return out ?? selected;
}

/**
 * Moves the cursor; with `select`, the entries passed are selected as well: moving forward from
 * a to b selects a to b − 1 (the entries left behind; to the end, the last one too), moving back
 * selects b to a (the new cursor entry too). A missing cursor counts as position 0.
 */
export function moveCursor(
  entries: readonly Named[],
  state: SelectionState,
  move: CursorMove,
  metrics: ListMetrics,
  select = false,
): SelectionState {
  if (entries.length === 0) return state;
  const from = Math.max(indexOfName(entries, state.cursor), 0);
  const to = moveTarget(from, entries.length, move, metrics);
  const cursor = entries[to].name;
  if (!select) return { cursor, selected: state.selected };
  let selected = state.selected;
  if (to > from) selected = withNames(selected, entries, from, move === 'end' ? to : to - 1);
  else if (to < from) selected = withNames(selected, entries, to, from);
  else if (move === 'end' || move === 'home') selected = withNames(selected, entries, to, to);
  return { cursor, selected };
}

function toggled(selected: ReadonlySet<string>, name: string): ReadonlySet<string> {
  return name === PARENT ? selected : withToggled(selected, name);
}

/** Toggles the cursor entry (never ".."); with `down`, the cursor then moves one entry down. */
export function toggleCursorEntry(
  entries: readonly Named[],
  state: SelectionState,
  down: boolean,
): SelectionState {
  if (entries.length === 0) return state;
  const at = Math.max(indexOfName(entries, state.cursor), 0);
  const selected = toggled(state.selected, entries[at].name);
  const next = down ? Math.min(at + 1, entries.length - 1) : at;
  return { cursor: entries[next].name, selected };
}

export interface ClickModifiers {
  ctrl: boolean;
  shift: boolean;
}

/**
 * A left click on `name`. Ctrl toggles the entry (not "..") and moves the cursor to it; Shift
 * with a cursor makes the selection exactly the entries from the cursor to the entry (the first
 * entry stands for a cursor that is filtered out), ".." left out; otherwise only the cursor moves.
 */
export function clickSelection(
  entries: readonly Named[],
  state: SelectionState,
  name: string,
  mods: ClickModifiers,
): SelectionState {
  if (mods.ctrl && name !== PARENT)
    return { cursor: name, selected: toggled(state.selected, name) };
  if (mods.shift && state.cursor !== null) {
    const to = indexOfName(entries, name);
    if (to >= 0) {
      const from = Math.max(indexOfName(entries, state.cursor), 0);
      const range = new Set<string>();
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++)
        if (entries[i].name !== PARENT) range.add(entries[i].name);
      return { cursor: name, selected: range };
    }
  }
  return { cursor: name, selected: state.selected };
}

/**
 * The entry under a right-button drag is set to `selecting` and the cursor follows it; ".." and
 * entries already in that state are passed over.
 */
export function paintEntry(
  state: SelectionState,
  name: string,
  selecting: boolean,
): SelectionState {
  if (name === PARENT || state.selected.has(name) === selecting) return state;
  const selected = new Set(state.selected);
  if (selecting) selected.add(name);
  else selected.delete(name);
  return { cursor: name, selected };
}

/** The names a left drag from `name` carries: the selection (in list order) or the entry. */
export function dragNames(
  entries: readonly Named[],
  selected: ReadonlySet<string>,
  name: string,
): string[] {
  if (name === PARENT) return [];
  if (!selected.has(name)) return [name];
  return entries.filter((e) => selected.has(e.name)).map((e) => e.name);
}

// ---------------------------------------------------------------------------------------------
// Double click

/** A left press on an entry, as the double-click rule remembers it. */
export interface Press {
  name: string;
  /** The event's time stamp in milliseconds. */
  time: number;
  x: number;
  y: number;
}

/** The desktop's double-click time and the sides of the rectangle a second press must hit. */
export interface DoubleClickMetrics {
  time: number;
  cx: number;
  cy: number;
}

export const defaultDoubleClick: Readonly<DoubleClickMetrics> = Object.freeze({
  time: 500,
  cx: 4,
  cy: 4,
});

/** The answer of `double_click_metrics`; null keeps the defaults (none, or a time of 0 or less). */
export function readDoubleClickMetrics(answer: unknown): DoubleClickMetrics | null {
  if (answer === null || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const time = num(a.time);
  if (time === null || time <= 0) return null;
  return {
    time,
    cx: Math.max(1, num(a.cx) ?? defaultDoubleClick.cx),
    cy: Math.max(1, num(a.cy) ?? defaultDoubleClick.cy),
  };
}

/** A press on the same entry, 0 to `time` ms after the last, within half the rectangle of it. */
export function isDoubleClick(
  last: Press | null,
  press: Press,
  metrics: DoubleClickMetrics,
): boolean {
  if (last === null || last.name !== press.name) return false;
  const dt = press.time - last.time;
  return (
    dt >= 0 &&
    dt <= metrics.time &&
    Math.abs(press.x - last.x) <= metrics.cx / 2 &&
    Math.abs(press.y - last.y) <= metrics.cy / 2
  );
}

/** True once the pointer has moved more than 7 px (straight-line distance) from the press. */
export function dragStarted(from: { x: number; y: number }, x: number, y: number): boolean {
  return Math.hypot(x - from.x, y - from.y) > 7;
}
