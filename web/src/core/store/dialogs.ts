// The dialog and toast slice: the one open dialog and the short notes at the foot of the window.

import { translateBackend } from '../lang';
import type { JobsSlice } from './jobs';
import type { Store } from './store';
import type { DialogRecord, DialogsState, ToastKind } from './types';

const TOAST_ERROR_MS = 7000;
const TOAST_MS = 3500;

export function dialogsState(): DialogsState {
  return { dialog: null, toasts: [] };
}

export interface DialogsSlice {
  /** Opens a dialog in place of the open one; null closes it and shows what waited for it. */
  setDialog(record: DialogRecord | null): void;
  /** Shows a note for a while (errors longer); back-end texts are translated. */
  toast(text: string, kind?: ToastKind): void;
}

export function createDialogsSlice(
  store: Store<DialogsState>,
  jobs: Pick<JobsSlice, 'takeWaitingDialog'>,
): DialogsSlice {
  let toastCounter = 0;

  return {
    setDialog(record) {
      store.set({ dialog: record ?? jobs.takeWaitingDialog() });
    },
    toast(text, kind = 'info') {
      const id = ++toastCounter;
      store.update((s) => ({ toasts: [...s.toasts, { id, kind, text: translateBackend(text) }] }));
      setTimeout(
        () => store.update((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
        kind === 'error' ? TOAST_ERROR_MS : TOAST_MS,
      );
    },
  };
}
