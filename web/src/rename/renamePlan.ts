// The bulk rename's page logic without React: the items a panel hands in, the rows that may be
// applied, the label of the undo record, and the request runner that shows only the newest
// answer.

import { translateUi } from '../core/lang';
import { isSearchPath, joinPath } from '../core/paths';
import { panelStore, targetEntries, type Side } from '../core/panelStore';
import type { RenameInput, RenameRow, RenameRules, RenameStatus } from '../core/records';
import type { AiSuggestFile } from '../core/contract.gen';
import { aiDateText } from '../ai/featureCall';

/** Statuses that stop the batch: the user has to change the rules or the names first. */
export const ERROR_STATUSES: ReadonlySet<RenameStatus> = new Set([
  'duplicate',
  'exists',
  'invalid',
]);

/** The page asks again this long after the last change of the rules or of a name. */
export const PREVIEW_DELAY_MS = 90;

/** The counter field's width, as the form offers it. */
export const DIGITS_MIN = 1;
export const DIGITS_MAX = 9;

/** The selected entries of a side (else the cursor item), in listing order. */
function renameEntries(side: Side) {
  const tab = panelStore.activeTab(side);
  return { tab, entries: targetEntries(tab, panelStore.currentSettings()) };
}

/** The selected items of a side (else the cursor item) as rename inputs, in listing order. */
export function renameInputs(side: Side): RenameInput[] {
  const { tab, entries } = renameEntries(side);
  // Result lists hold full paths as names.
  const full = isSearchPath(tab.path);
  return entries.map((e) => ({
    path: full ? e.name : joinPath(tab.path, e.name),
    modified: e.modified ?? null,
    isDir: e.isDir,
  }));
}

/** The rows as the AI rename suggestion reads them: full path, kind, size and date. */
export function suggestFiles(
  inputs: readonly RenameInput[],
  sizes: readonly number[],
): AiSuggestFile[] {
  return inputs.map((input, i) => ({
    path: input.path,
    isDir: input.isDir,
    size: sizes[i] ?? 0,
    modified: aiDateText(input.modified),
  }));
}

export function okCount(rows: readonly RenameRow[]): number {
  return rows.filter((r) => r.status === 'ok').length;
}

export function errorCount(rows: readonly RenameRow[]): number {
  return rows.filter((r) => ERROR_STATUSES.has(r.status)).length;
}

/** A batch may run when no row is in error and at least one row changes its name. */
export function canApply(rows: readonly RenameRow[]): boolean {
  return errorCount(rows) === 0 && okCount(rows) > 0;
}

/** The label of the undo record the batch leaves; names the AI proposed say so. */
export function batchLabel(rows: readonly RenameRow[], byAi = false): string {
  return byAi
    ? translateUi('AI 批次重新命名 {0} 個項目', okCount(rows))
    : translateUi('批次重新命名 {0} 個項目', okCount(rows));
}

/**
 * A whole number typed into a counter field, held to what the back end reads exactly; null
 * when the text is not one.
 */
export function counterNumber(text: string, min: number, max: number): number | null {
  const t = text.trim();
  if (!/^[+-]?\d+$/.test(t)) return null;
  const n = Number(t);
  return Math.max(min, Math.min(max, n));
}

/** The counter fields as typed, turned into the rules' counter; unreadable fields keep `now`. */
export function readCounter(
  fields: { start: string; step: string; digits: string },
  now: RenameRules['counter'],
): RenameRules['counter'] {
  const big = Number.MAX_SAFE_INTEGER;
  return {
    start: counterNumber(fields.start, -big, big) ?? now.start,
    step: counterNumber(fields.step, -big, big) ?? now.step,
    digits: counterNumber(fields.digits, DIGITS_MIN, DIGITS_MAX) ?? now.digits,
  };
}

/**
 * Runs one request at a time after a pause: each `schedule` replaces the one waiting, and an
 * answer arrives only when no later request was scheduled, so an older preview that comes back
 * late never replaces the rows of a newer one.
 */
export class LatestRequest<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;

  constructor(private readonly delayMs: number) {}

  schedule(
    request: () => Promise<T>,
    onAnswer: (value: T) => void,
    onFailure: (err: unknown) => void,
    onSettled: () => void = () => undefined,
  ): void {
    const mine = ++this.seq;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      request().then(
        (value) => {
          if (mine !== this.seq) return;
          onAnswer(value);
          onSettled();
        },
        (err: unknown) => {
          if (mine !== this.seq) return;
          onFailure(err);
          onSettled();
        },
      );
    }, this.delayMs);
  }

  /** Drops the waiting request and every answer still to come. */
  cancel(): void {
    this.seq++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** Opens the dialog over a side's selection (or its cursor item), on its AI tab when asked. */
export function openRenameTool(side: Side, ai = false): void {
  const inputs = renameInputs(side);
  const sizes = renameEntries(side).entries.map((e) => e.size);
  if (inputs.length === 0) panelStore.toast(translateUi('先選取要重新命名的項目'));
  else panelStore.setDialog({ type: 'rename-tool', inputs, sizes, ai });
}
