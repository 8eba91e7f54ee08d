// The page operations on a side's remote location: open a saved connection there, reconnect it,
// disconnect it and go back to a local folder. The remote bar, the connection manager, the path
// bar and the remote actions all go through these.

import { api, CommandFailure } from '../../core/api';
import { savedForLocation, type RemoteProfile } from '../../core/connectionForm';
import { actionRefusal } from '../../core/gate';
import { translateBackend, translateUi } from '../../core/lang';
import { failureText, isLoginFailed, panelStore, type Side } from '../../core/panelStore';
import { defaultPorts, isRemote, parseRemote, pathKind } from '../../core/paths';
import { ROOT_FALLBACK } from '../../core/store/tabQueries';

/** Page event: a remote location's connection state became known outside the bar's own poll. */
export const REMOTE_STATE_EVENT = 'tw:remote-state';

export interface RemoteStateDetail {
  path: string;
  state: string;
}

function announceState(path: string, state: string): void {
  window.dispatchEvent(
    new CustomEvent<RemoteStateDetail>(REMOTE_STATE_EVENT, { detail: { path, state } }),
  );
}

const otherSide = (side: Side): Side => (side === 0 ? 1 : 0);

/** The saved connections as the store holds them. */
export function savedConnections(): RemoteProfile[] {
  return panelStore.get().remotes as RemoteProfile[];
}

/** Opens a saved connection in a side, at the folder the back end names for it. */
export async function connectSaved(side: Side, profile: Pick<RemoteProfile, 'id'>): Promise<void> {
  let path: unknown;
  try {
    path = await api.remotesUrl(profile.id);
  } catch (err) {
    panelStore.toast(failureText(err) || translateUi('遠端操作失敗'), 'error');
    return;
  }
  if (typeof path !== 'string' || !isRemote(path)) {
    panelStore.toast(translateUi('遠端操作失敗'), 'error');
    return;
  }
  panelStore.setSide(side);
  await panelStore.navigate(side, path, { announce: true });
}

/**
 * The failure text of a reconnect: the command answers null, or the connection's error either
 * as its failure or as its answer.
 */
async function reconnectFailure(path: string): Promise<unknown> {
  try {
    const answer = await api.remoteReconnect(path);
    return typeof answer === 'string' && answer !== '' ? new CommandFailure(answer) : null;
  } catch (err) {
    return err;
  }
}

/**
 * Drops and opens again the connection of the side's remote location, then lists the side again.
 * A sign-in that fails for want of credentials asks for them once (the sign-in dialog) and then
 * tries again; answers whether the side is connected now.
 */
export async function reconnectPane(side: Side, askOnce = true): Promise<boolean> {
  const tab = panelStore.activeTab(side);
  const refusal = actionRefusal('remote.reconnect', tab, panelStore.activeTab(otherSide(side)));
  if (refusal !== null) {
    panelStore.toast(refusal);
    return false;
  }
  const path = tab.path;
  const failure = await reconnectFailure(path);
  if (failure === null) {
    await panelStore.reload(side);
    announceState(path, 'connected');
    return true;
  }
  if (askOnce && isLoginFailed(failure)) {
    panelStore.setDialog({
      type: 'remote-auth',
      path,
      side,
      message: failureText(failure),
      retry: () => void reconnectPane(side, false),
    });
    return false;
  }
  const text = failureText(failure);
  panelStore.toast(
    text === ''
      ? translateUi('重新連線失敗')
      : translateUi('重新連線失敗:{0}', translateBackend(text)),
    'error',
  );
  return false;
}

/** The local folder a side goes back to: its last local place, else the first drive, else "/". */
export function localFallback(back: readonly string[], drives: readonly { path?: unknown }[]) {
  const local = [...back].reverse().find((p) => pathKind(p) === 'local');
  if (local !== undefined) return local;
  const drive = drives.find((d) => typeof d.path === 'string' && d.path !== '');
  return drive ? (drive.path as string) : ROOT_FALLBACK;
}

/**
 * Sends a side that shows a remote location back to a local folder and closes the connection
 * of the location it left.
 */
export async function disconnectPane(side: Side): Promise<void> {
  const tab = panelStore.activeTab(side);
  if (!isRemote(tab.path)) {
    panelStore.toast(translateUi('目前面板不是遠端位置'));
    return;
  }
  const old = tab.path;
  panelStore.setSide(side);
  await panelStore.navigate(side, localFallback(tab.back, panelStore.get().drives));
  try {
    await api.remoteDisconnect(old);
    announceState(old, 'disconnected');
    panelStore.toast(translateUi('已中斷連線'), 'ok');
  } catch (err) {
    panelStore.toast(failureText(err) || translateUi('已離開遠端位置'), 'error');
  }
}

/** "host", or "[host]:port" off the default port: the form known_hosts keeps a host under. */
export function knownHostsLabel(host: string, port: number): string {
  const bare = host.replace(/^\[|\]$/g, '');
  return port === 22 ? bare : `[${bare}]:${port}`;
}

/**
 * The host label under which the key of the side's SFTP server is kept: the back end's label of
 * the saved connection when there is one, else the location's host; empty off SFTP.
 */
export async function hostKeyLabelOf(path: string): Promise<string> {
  const url = parseRemote(path);
  if (!url || url.scheme !== 'sftp') return '';
  const saved = savedForLocation(savedConnections(), path);
  if (saved) {
    try {
      const label = await api.hostkeyLabel(saved.id);
      if (typeof label === 'string' && label.trim() !== '') return label.trim();
    } catch {
      // The location's own host names the key as well.
    }
  }
  return knownHostsLabel(url.host, url.port ?? defaultPorts.sftp);
}

/** Opens the question that forgets the stored host key of the side's SFTP server. */
export async function openForgetKey(side: Side): Promise<void> {
  const path = panelStore.activeTab(side).path;
  const label = await hostKeyLabelOf(path);
  panelStore.setDialog({ type: 'hostkey-forget', label });
}
