// How a tab shows a listing that failed: a cancelled listing ends quietly, an archive asks for
// its password or the RAR tool, a server for its login or a changed host key, and anything else
// stays on the tab as its error.

import { api, isCancelled } from '../api';
import { translateBackend, translateUi } from '../lang';
import type { RemoteStatus, SavedLogin } from '../records';
import { archiveFileOf, isRemote } from '../paths';
import type { DialogsSlice } from './dialogs';
import {
  archivePasswordFailure,
  failureText,
  isHostKeyChanged,
  isLoginFailed,
  isToolNeeded,
} from './failures';
import type { NavigateOptions, Tab } from './types';

/** What the failure reactions reach of the tabs slice. */
export interface ListingFailureContext {
  locate(id: string): { tab: Tab } | null;
  patchById(id: string, fields: Partial<Tab>): void;
  navigate(pane: number, path: string, options?: NavigateOptions): Promise<void>;
  dialogs: DialogsSlice;
}

export function createListingFailures({
  locate,
  patchById,
  navigate,
  dialogs,
}: ListingFailureContext): {
  navigationFailed(pane: number, id: string, path: string, err: unknown, retry: () => void): void;
} {
  function navigationFailed(
    pane: number,
    id: string,
    path: string,
    err: unknown,
    retry: () => void,
  ): void {
    if (isCancelled(err)) {
      patchById(id, { loading: false, connect: null });
      return;
    }
    if (isRemote(path)) {
      void remoteNavigationFailed(pane, id, path, err);
      return;
    }
    if (isToolNeeded(err)) {
      patchById(id, { loading: false });
      dialogs.setDialog({ type: 'rar-tool', retry });
      return;
    }
    const password = archivePasswordFailure(err);
    const archive = archiveFileOf(path);
    if (password !== null && archive !== null) {
      patchById(id, { loading: false });
      dialogs.setDialog({ type: 'password', archive, wrong: password === 'bad', retry });
      return;
    }
    const raw = failureText(err) || translateUi('無法開啟');
    patchById(id, { error: raw, loading: false });
    dialogs.toast(raw, 'error');
  }

  async function remoteNavigationFailed(pane: number, id: string, path: string, err: unknown) {
    const text = failureText(err) || translateUi('無法連線');
    const hostKey = isHostKeyChanged(text);
    const login = isLoginFailed(text);
    const tab = locate(id)?.tab;
    const banner =
      tab?.connect && !hostKey && !login ? { ...tab.connect, error: translateBackend(text) } : null;
    patchById(id, { loading: false, error: text, connect: banner });
    if (hostKey) {
      dialogs.setDialog({ type: 'hostkey-changed', message: translateBackend(text) });
      return;
    }
    if (!login) {
      dialogs.toast(text, 'error');
      return;
    }
    let saved: SavedLogin | null;
    try {
      const status: RemoteStatus | null = await api.remoteStatus(path);
      saved = status?.saved ?? null;
    } catch {
      saved = null;
    }
    const authed = () => void navigate(pane, path, { authed: true });
    if (saved === null) {
      dialogs.setDialog({ type: 'remote-auth', path, side: pane, message: text, retry: authed });
    } else if (
      (saved.auth === 'password' && saved.hasSecret !== true) ||
      saved.codeLogin === true
    ) {
      dialogs.setDialog({
        type: 'remote-auth',
        path,
        side: pane,
        message: translateUi('之前輸入的密碼或驗證碼已無法登入(驗證碼只能用一次),請重新輸入。'),
        retry: authed,
      });
    } else {
      dialogs.toast(
        translateUi('{0}(請到「連線管理員」檢查這個連線的密碼或金鑰)', translateBackend(text)),
        'error',
      );
    }
  }

  return { navigationFailed };
}
