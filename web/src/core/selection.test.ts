import { describe, expect, it } from 'vitest';
import {
  clickSelection,
  dragNames,
  dragStarted,
  isDoubleClick,
  moveCursor,
  moveTarget,
  paintEntry,
  readDoubleClickMetrics,
  toggleCursorEntry,
  type CursorMove,
  type ListMetrics,
  type SelectionState,
} from './selection';

// Entries by name; ".." first as in a folder that has a parent.
const list = (...names: string[]) => names.map((name) => ({ name }));
const folder = list('..', 'a', 'b', 'c', 'd', 'e', 'f', 'g');
const state = (cursor: string | null, ...selected: string[]): SelectionState => ({
  cursor,
  selected: new Set(selected),
});
const sorted = (s: SelectionState) => [...s.selected].sort();

const detail: ListMetrics = { view: 'detail', pageSize: 3, rowsPerColumn: 4, tilesPerRow: 3 };
const brief: ListMetrics = { ...detail, view: 'list' };
const tiles: ListMetrics = { ...detail, view: 'thumbs' };

describe('moveTarget', () => {
  it.each<[string, number, CursorMove, ListMetrics, number]>([
    ['down one', 2, 'down', detail, 3],
    ['up clamps at the top', 0, 'up', detail, 0],
    ['down clamps at the end', 7, 'down', detail, 7],
    ['left does nothing in the detail view', 4, 'left', detail, 4],
    ['right moves a column in the list view', 1, 'right', brief, 5],
    ['left moves a column in the list view', 6, 'left', brief, 2],
    ['left clamps to the first entry', 2, 'left', brief, 0],
    ['down moves a tile row in the thumbnail view', 1, 'down', tiles, 4],
    ['right moves one tile in the thumbnail view', 1, 'right', tiles, 2],
    ['page down moves the page size', 1, 'pagedown', detail, 4],
    ['page up clamps', 2, 'pageup', detail, 0],
    ['home', 5, 'home', detail, 0],
    ['end', 1, 'end', detail, 7],
    ['a missing cursor counts as position 0', -1, 'down', detail, 1],
  ])('%s', (_, from, move, metrics, want) => {
    expect(moveTarget(from, 8, move, metrics)).toBe(want);
  });

  it('has no target in an empty list', () => {
    expect(moveTarget(0, 0, 'down', detail)).toBe(-1);
  });
});

describe('moveCursor', () => {
  it.each<[string, SelectionState, CursorMove, string, string[]]>([
    // Forward: the entries left behind are selected; backward: the new cursor entry too.
    ['Shift+down on c selects c', state('c'), 'down', 'd', ['c']],
    ['Shift+up on c selects b and c', state('c'), 'up', 'b', ['b', 'c']],
    ['Shift+PageDown selects the entries passed', state('a'), 'pagedown', 'd', ['a', 'b', 'c']],
    ['Shift+End selects through the last entry', state('e'), 'end', 'g', ['e', 'f', 'g']],
    ['Shift+Home selects from the first entry, never ".."', state('b'), 'home', '..', ['a', 'b']],
    ['Shift+End on the last entry selects it', state('g'), 'end', 'g', ['g']],
    ['Shift+down on the last entry selects nothing', state('g'), 'down', 'g', []],
    ['Shift+down from ".." leaves it out', state('..'), 'down', 'a', []],
    ['existing selections stay', state('c', 'g'), 'down', 'd', ['c', 'g']],
    ['a missing cursor counts as the first entry', state(null), 'down', 'a', []],
    ['an unknown cursor counts as the first entry', state('zz'), 'down', 'a', []],
  ])('%s', (_, before, move, cursor, selected) => {
    const after = moveCursor(folder, before, move, detail, true);
    expect(after.cursor).toBe(cursor);
    expect(sorted(after)).toEqual(selected);
  });

  it('keeps the selection object when a plain move selects nothing', () => {
    const before = state('c', 'a');
    const after = moveCursor(folder, before, 'down', detail);
    expect(after).toEqual({ cursor: 'd', selected: before.selected });
    expect(after.selected).toBe(before.selected);
  });

  it('changes nothing in an empty list', () => {
    const before = state(null);
    expect(moveCursor([], before, 'down', detail, true)).toBe(before);
  });
});

describe('toggleCursorEntry', () => {
  it.each<[string, SelectionState, boolean, string, string[]]>([
    ['Insert selects and moves down', state('b'), true, 'c', ['b']],
    ['Insert unselects a selected entry', state('b', 'b', 'd'), true, 'c', ['d']],
    ['Insert on ".." only moves down', state('..'), true, 'a', []],
    ['Insert on the last entry stays there', state('g'), true, 'g', ['g']],
    ['the select action does not move', state('b'), false, 'b', ['b']],
  ])('%s', (_, before, down, cursor, selected) => {
    const after = toggleCursorEntry(folder, before, down);
    expect(after.cursor).toBe(cursor);
    expect(sorted(after)).toEqual(selected);
  });
});

describe('clickSelection', () => {
  const none = { ctrl: false, shift: false };
  const ctrl = { ctrl: true, shift: false };
  const shift = { ctrl: false, shift: true };
  it.each<[string, SelectionState, string, typeof none, string | null, string[]]>([
    ['a plain click moves only the cursor', state('a', 'c'), 'e', none, 'e', ['c']],
    [
      'a plain click on a selected entry keeps the selection',
      state('a', 'c', 'd'),
      'c',
      none,
      'c',
      ['c', 'd'],
    ],
    ['Ctrl toggles on', state('a', 'c'), 'e', ctrl, 'e', ['c', 'e']],
    ['Ctrl toggles off', state('a', 'c', 'e'), 'e', ctrl, 'e', ['c']],
    ['Ctrl on ".." only moves the cursor', state('a', 'c'), '..', ctrl, '..', ['c']],
    ['Shift selects exactly the range', state('b', 'g'), 'd', shift, 'd', ['b', 'c', 'd']],
    ['Shift backwards', state('e'), 'c', shift, 'c', ['c', 'd', 'e']],
    ['Shift over ".." leaves it out', state('b'), '..', shift, '..', ['a', 'b']],
    ['Shift without a cursor only moves the cursor', state(null, 'f'), 'c', shift, 'c', ['f']],
    [
      'Shift from a filtered-out cursor starts at the first entry',
      state('zz'),
      'b',
      shift,
      'b',
      ['a', 'b'],
    ],
    ['Ctrl wins over Shift', state('a'), 'd', { ctrl: true, shift: true }, 'd', ['d']],
  ])('%s', (_, before, name, mods, cursor, selected) => {
    const after = clickSelection(folder, before, name, mods);
    expect(after.cursor).toBe(cursor);
    expect(sorted(after)).toEqual(selected);
  });
});

describe('right-button drag painting', () => {
  /** Paints the names in order, as a drag passing over them does. */
  const drag = (before: SelectionState, selecting: boolean, names: string[]) =>
    names.reduce((s, name) => paintEntry(s, name, selecting), before);

  it.each<[string, SelectionState, boolean, string[], string | null, string[]]>([
    [
      'from an unselected entry selects every row passed',
      state('a'),
      true,
      ['b', 'c', 'd'],
      'd',
      ['b', 'c', 'd'],
    ],
    [
      'from a selected entry unselects every row passed',
      state('b', 'b', 'c', 'd', 'f'),
      false,
      ['b', 'c', 'd'],
      'd',
      ['f'],
    ],
    [
      'rows already in that state are passed over',
      state('a', 'c'),
      true,
      ['b', 'c'],
      'b',
      ['b', 'c'],
    ],
    ['".." is passed over', state('b'), true, ['a', '..'], 'a', ['a']],
    [
      'going back over painted rows changes nothing more',
      state('a'),
      true,
      ['b', 'c', 'b'],
      'c',
      ['b', 'c'],
    ],
  ])('%s', (_, before, selecting, names, cursor, selected) => {
    const after = drag(before, selecting, names);
    expect(after.cursor).toBe(cursor);
    expect(sorted(after)).toEqual(selected);
  });

  it.each([
    [0, 7, false],
    [5, 5, true],
    [-7, 0.5, true],
  ])('starts past 7 px: moved (%d, %d) gives %s', (dx, dy, started) => {
    expect(dragStarted({ x: 100, y: 100 }, 100 + dx, 100 + dy)).toBe(started);
  });
});

describe('dragNames', () => {
  it.each<[string, string[], string, string[]]>([
    ['a selected entry carries the selection in list order', ['f', 'b', 'd'], 'd', ['b', 'd', 'f']],
    ['an unselected entry goes alone', ['b', 'd'], 'c', ['c']],
    ['".." carries nothing', ['b'], '..', []],
  ])('%s', (_, selected, name, want) => {
    expect(dragNames(folder, new Set(selected), name)).toEqual(want);
  });
});

describe('double click', () => {
  const metrics = { time: 500, cx: 4, cy: 4 };
  const first = { name: 'a', time: 1000, x: 50, y: 50 };
  it.each<[string, Partial<typeof first>, boolean]>([
    ['same entry, in time and place', { time: 1300 }, true],
    ['exactly at the time limit', { time: 1500 }, true],
    ['too late', { time: 1501 }, false],
    ['time stamps out of order', { time: 999 }, false],
    ['another entry', { name: 'b', time: 1100 }, false],
    ['within half the rectangle', { time: 1100, x: 52, y: 48 }, true],
    ['outside half the rectangle', { time: 1100, x: 53 }, false],
  ])('%s', (_, change, want) => {
    expect(isDoubleClick(first, { ...first, ...change }, metrics)).toBe(want);
  });

  it('needs an earlier press', () => {
    expect(isDoubleClick(null, first, metrics)).toBe(false);
  });

  it.each<[unknown, ReturnType<typeof readDoubleClickMetrics>]>([
    [
      { time: 400, cx: 10, cy: 6 },
      { time: 400, cx: 10, cy: 6 },
    ],
    [{ time: 0, cx: 10, cy: 10 }, null],
    [{ time: -5 }, null],
    [null, null],
    ['fast', null],
    [
      { time: 300, cx: 0, cy: -2 },
      { time: 300, cx: 1, cy: 1 },
    ],
  ])('reads the desktop metrics %j', (answer, want) => {
    expect(readDoubleClickMetrics(answer)).toEqual(want);
  });
});
