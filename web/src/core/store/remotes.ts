// The remote slice: the saved remote connections, and how a failed remote operation is shown.

import { api } from '../api';
import { translateBackend, translateUi } from '../lang';
import type { RemoteListEntry } from '../records';
import type { DialogsSlice } from './dialogs';
import { failureText, isHostKeyChanged } from './failures';
import type { Store } from './store';
import { listOf } from './tabQueries';
import type { RemotesState } from './types';

export function remotesState(): RemotesState {
  return { remotes: [] };
}

export interface RemotesSlice {
  /** Lists the saved connections again; a failed listing keeps them as they were. */
  loadRemotes(): Promise<void>;
  /** A changed host key opens its warning; any other failure is an error note. */
  remoteFailure(error: unknown, fallback?: string): void;
}

export function createRemotesSlice(
  store: Store<RemotesState>,
  dialogs: DialogsSlice,
): RemotesSlice {
  return {
    async loadRemotes() {
      try {
        store.set({ remotes: listOf<RemoteListEntry>(await api.remotesList()) });
      } catch {
        // The saved connections stay as they were.
      }
    },
    remoteFailure(error, fallback = '遠端操作失敗') {
      const text = failureText(error) || translateUi(fallback);
      if (isHostKeyChanged(text))
        dialogs.setDialog({ type: 'hostkey-changed', message: translateBackend(text) });
      else dialogs.toast(text, 'error');
    },
  };
}
