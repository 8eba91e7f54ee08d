// The bar of a pane that shows a remote location: which server it is (the saved connection's
// name when there is one), its protocol, whether the connection is up (asked every 5 s while the
// listing stands), the production badge, and the reconnect and disconnect buttons.

import { useEffect, useState } from 'react';
import {
  connectionLabel,
  isProduction,
  protocolName,
  savedForLocation,
  type RemoteProfile,
} from '../../core/connectionForm';
import { api } from '../../core/api';
import { translateUi } from '../../core/lang';
import type { Tab } from '../../core/panelStore';
import { defaultPorts, parseRemote } from '../../core/paths';
import { useStore } from '../useStore';
import {
  disconnectPane,
  reconnectPane,
  REMOTE_STATE_EVENT,
  type RemoteStateDetail,
} from './remoteOps';

export const REMOTE_POLL_MS = 5000;

/** The bar's label: the saved connection's name and address, else the location's address. */
export function remoteBarLabel(path: string, saved: RemoteProfile | null): string {
  if (saved) return `${saved.name} · ${connectionLabel(saved)}`;
  const url = parseRemote(path);
  if (!url) return path;
  const user = url.user !== null ? `${url.user}@` : '';
  return `${user}${url.host}:${url.port ?? defaultPorts[url.scheme]}`;
}

export type BarState = 'busy' | 'down' | 'up';

/** What the dot and text show: loading or reconnecting; an error or a polled drop; else up. */
export function barState(
  tab: Pick<Tab, 'loading' | 'error'>,
  polled: string | null,
  reconnecting: boolean,
): BarState {
  if (tab.loading || reconnecting) return 'busy';
  // A lost connection (it dropped and was not closed by the user) is down as well.
  if (tab.error !== null || polled === 'disconnected' || polled === 'lost') return 'down';
  return 'up';
}

/** Whether the saved connection of a location is a production one (the pane is marked). */
export function isProductionLocation(path: string, saved: readonly RemoteProfile[]): boolean {
  const profile = savedForLocation(saved, path);
  return profile !== null && isProduction(profile);
}

export function RemoteBar({ side, tab }: { side: 0 | 1; tab: Tab }) {
  const remotes = useStore((s) => s.remotes) as RemoteProfile[];
  const [polled, setPolled] = useState<string | null>(null);
  const [reconnecting, setReconnecting] = useState(false);
  const path = tab.path;
  const idle = !tab.loading && tab.error === null;

  // A new location forgets the last answer.
  useEffect(() => setPolled(null), [path]);

  // Asked at once and then every 5 s while the listing stands; a late answer for a location the
  // tab has left is dropped.
  useEffect(() => {
    if (!idle) return;
    let live = true;
    const ask = () => {
      api.remoteState(path).then(
        (state) => live && setPolled(typeof state === 'string' ? state : null),
        () => undefined,
      );
    };
    ask();
    const timer = setInterval(ask, REMOTE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [path, idle]);

  // A reconnect or disconnect run elsewhere (an action, the sign-in dialog) tells its outcome.
  useEffect(() => {
    const onState = (event: Event) => {
      const detail = (event as CustomEvent<RemoteStateDetail>).detail;
      if (detail?.path === path) setPolled(detail.state);
    };
    window.addEventListener(REMOTE_STATE_EVENT, onState);
    return () => window.removeEventListener(REMOTE_STATE_EVENT, onState);
  }, [path]);

  const saved = savedForLocation(remotes, path);
  const state = barState(tab, polled, reconnecting);
  const reconnect = async () => {
    setReconnecting(true);
    try {
      if (await reconnectPane(side)) setPolled('connected');
    } finally {
      setReconnecting(false);
    }
  };

  return (
    <div
      className="remote-bar"
      id={`tw-remote-bar-${side}`}
      data-state={state}
      // Enter and Space press the focused button; they are not the pane's keys.
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') e.stopPropagation();
      }}
    >
      <span className="remote-proto" title={translateUi('遠端連線')}>
        {protocolName(path)}
      </span>
      <span className="remote-label">{remoteBarLabel(path, saved)}</span>
      {saved && isProduction(saved) && (
        <span className="remote-prod">{translateUi('正式環境')}</span>
      )}
      <span className={`remote-dot ${state}`} aria-hidden="true" />
      <span className="remote-state" id={`tw-remote-state-${side}`}>
        {state === 'busy'
          ? translateUi('連線中…')
          : state === 'down'
            ? translateUi('已斷線')
            : translateUi('已連線')}
      </span>
      <span className="remote-bar-gap" />
      {state === 'down' && (
        <button
          type="button"
          id={`tw-remote-reconnect-${side}`}
          className="tw-button remote-bar-button"
          onClick={() => void reconnect()}
        >
          {translateUi('重新連線')}
        </button>
      )}
      <button
        type="button"
        id={`tw-remote-disconnect-${side}`}
        className="tw-button remote-bar-button"
        title={translateUi('中斷這個伺服器的連線,回到本機資料夾 (Ctrl+Shift+F)')}
        onClick={() => void disconnectPane(side)}
      >
        {translateUi('中斷')}
      </button>
    </div>
  );
}
