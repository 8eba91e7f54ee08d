// For page tests: which toasts the main window showed after a mark.

import { panelStore } from '../core/panelStore';

/** The id of the newest toast so far (0 when there is none). */
export function lastToastId(): number {
  return Math.max(0, ...panelStore.get().toasts.map((t) => t.id));
}

/** The texts of the toasts shown after the toast `mark`. */
export function toastsAfter(mark: number): string[] {
  return panelStore
    .get()
    .toasts.filter((t) => t.id > mark)
    .map((t) => t.text);
}
