// The presentation view's state apart from the screen: the deck as read, the user's changes to
// its boxes keyed by slide (as read) and box key, and the slide order, in which a slide left out
// is deleted. From it the page builds the edit record the preview and the save take.

import type {
  DeckEdits,
  DeckOutline,
  DeckTextBox,
  DeckTextEdit,
  SlideBox,
} from '../../core/contract.gen';

/** What the user changed in one box; a member left out is unchanged. */
export interface BoxChange {
  text?: string;
  bold?: boolean;
  italic?: boolean;
  size?: number;
  color?: string;
}

export interface DeckState {
  outline: DeckOutline;
  /** The slides in their new order, each by its position as read. */
  order: number[];
  /** Box changes by `${slide}:${key}`. */
  changes: Record<string, BoxChange>;
}

export function freshState(outline: DeckOutline): DeckState {
  return { outline, order: outline.slides.map((_, i) => i), changes: {} };
}

export function changeKey(slide: number, key: string): string {
  return `${slide}:${key}`;
}

/** The box's text as the page shows it: its paragraphs joined by line feeds. */
export function boxText(box: DeckTextBox): string {
  return box.paragraphs.join('\n');
}

/** The state with one box's change merged in; a member equal to what was read is dropped. */
export function withChange(
  state: DeckState,
  slide: number,
  box: DeckTextBox,
  change: BoxChange,
): DeckState {
  const id = changeKey(slide, box.key);
  const merged: BoxChange = { ...state.changes[id], ...change };
  if (merged.text !== undefined && (box.locked || merged.text === boxText(box))) delete merged.text;
  if (merged.bold === box.bold) delete merged.bold;
  if (merged.italic === box.italic) delete merged.italic;
  if (merged.size !== undefined && (merged.size === box.size || !validSize(merged.size)))
    delete merged.size;
  if (merged.color !== undefined && merged.color === (box.color ?? '')) delete merged.color;
  const changes = { ...state.changes };
  if (Object.keys(merged).length === 0) delete changes[id];
  else changes[id] = merged;
  return { ...state, changes };
}

/** The size field takes 1 to 400 points. */
export function validSize(size: number): boolean {
  return Number.isFinite(size) && size >= 1 && size <= 400;
}

/** The order with the slide at `at` moved by `by` places; the same order when it cannot move. */
export function moved(order: number[], at: number, by: number): number[] {
  const to = at + by;
  if (at < 0 || at >= order.length || to < 0 || to >= order.length) return order;
  const next = [...order];
  const [slide] = next.splice(at, 1);
  next.splice(to, 0, slide);
  return next;
}

/** Why the slide at `at` of the order cannot be deleted, or null when it can. */
export function deleteRefusal(state: DeckState, at: number): string | null {
  if (state.order.length <= 1) return 'last';
  const slide = state.outline.slides[state.order[at]];
  if (!slide) return 'none';
  return slide.linked ? 'linked' : null;
}

export function deleted(state: DeckState, at: number): DeckState {
  if (deleteRefusal(state, at) !== null) return state;
  const order = state.order.filter((_, i) => i !== at);
  return { ...state, order };
}

function orderChanged(state: DeckState): boolean {
  return state.order.length !== state.outline.slides.length || state.order.some((s, i) => s !== i);
}

/** Whether there is anything to save. */
export function hasEdits(state: DeckState): boolean {
  return orderChanged(state) || editedTexts(state).length > 0;
}

function editedTexts(state: DeckState): DeckTextEdit[] {
  const kept = new Set(state.order);
  const texts: DeckTextEdit[] = [];
  for (const [id, change] of Object.entries(state.changes)) {
    const colon = id.indexOf(':');
    const slide = Number(id.slice(0, colon));
    if (!kept.has(slide)) continue;
    const edit: DeckTextEdit = { slide, key: id.slice(colon + 1) };
    if (change.text !== undefined) edit.paragraphs = change.text.split('\n');
    if (change.bold !== undefined) edit.bold = change.bold;
    if (change.italic !== undefined) edit.italic = change.italic;
    if (change.size !== undefined) edit.size = change.size;
    if (change.color !== undefined) edit.color = change.color;
    texts.push(edit);
  }
  texts.sort((a, b) => a.slide - b.slide || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return texts;
}

/** The record the preview and the save take; null when nothing changed. */
export function deckEdits(state: DeckState): DeckEdits | null {
  if (!hasEdits(state)) return null;
  return {
    version: state.outline.version,
    texts: editedTexts(state),
    order: orderChanged(state) ? [...state.order] : null,
  };
}

/** The short label of a slide in the list: its title box's first line, else its first text. */
export function slideLabel(state: DeckState, slide: number): string {
  const boxes = state.outline.slides[slide]?.boxes ?? [];
  const title = boxes.find((b) => b.kind === 'title') ?? boxes.find((b) => b.kind !== 'notes');
  if (!title) return '';
  const change = state.changes[changeKey(slide, title.key)];
  const text = change?.text ?? boxText(title);
  return text.split('\n')[0] ?? '';
}

/** The index (from 1) of the part of a row or column split by `fractions` that holds `at` (0 to 1). */
export function partAt(fractions: number[], at: number): number {
  let end = 0;
  for (let i = 0; i < fractions.length; i++) {
    end += fractions[i];
    if (at < end) return i + 1;
  }
  return Math.max(1, fractions.length);
}

/** The key of the box a click at (`fx`, `fy`), fractions of the hit area, names on the slide. */
export function boxKeyAt(
  boxes: DeckTextBox[],
  area: SlideBox,
  fx: number,
  fy: number,
): string | null {
  const same = boxes.filter((b) => b.kind !== 'notes' && b.shape === area.shape);
  if (same.length === 0) return null;
  if (same[0].kind !== 'cell') return same[0].key;
  const row = partAt(area.rows, fy);
  const col = partAt(area.cols, fx);
  return same.find((b) => b.row === row && b.col === col)?.key ?? null;
}
