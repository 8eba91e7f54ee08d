// What the compare view steps through: the first row of every run of differing lines, and the
// differing byte runs of a byte compare.

import type { CompareRow } from '../core/records';

/** The index of the first row of each run of rows that are not equal, top to bottom. */
export function differenceStops(rows: readonly CompareRow[]): number[] {
  const stops: number[] = [];
  rows.forEach((row, i) => {
    if (row.kind !== 'equal' && (i === 0 || rows[i - 1].kind === 'equal')) stops.push(i);
  });
  return stops;
}

/**
 * The stop after (`step` 1) or before (`step` -1) the current one; from no current stop the
 * first or the last. Stays put at either end.
 */
export function stepStop(count: number, current: number | null, step: 1 | -1): number | null {
  if (count === 0) return null;
  if (current === null) return step === 1 ? 0 : count - 1;
  return Math.min(count - 1, Math.max(0, current + step));
}

/** An offset as the hex view and the byte compare show it: eight hexadecimal digits at least. */
export function hexOffset(offset: number): string {
  return offset.toString(16).toUpperCase().padStart(8, '0');
}
