// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf } from '../../shell/fake';

import { panelStore } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import { lastToastId, toastsAfter } from '../toastMarks';
import { barState, remoteBarLabel } from './RemoteBar';
import {
  connectSaved,
  disconnectPane,
  hostKeyLabelOf,
  knownHostsLabel,
  localFallback,
  reconnectPane,
} from './remoteOps';

const SERVER = 'sftp://ann@files.example:2222/srv/data';
const SAVED = {
  id: 'c1',
  name: 'Files',
  proto: 'sftp',
  host: 'files.example',
  port: 2222,
  user: 'ann',
  auth: 'password',
  hasSecret: true,
};
let mark = 0;

async function flush(): Promise<void> {
  for (let i = 0; i < 40; i++) await Promise.resolve();
}

const tab = () => panelStore.activeTab(0);

beforeAll(async () => {
  answerStoreStart();
  await panelStore.init();
});

beforeEach(async () => {
  answerStoreStart();
  backend.handlers.set('remote_state', () => 'connected');
  backend.handlers.set('remotes_list', () => [SAVED]);
  await panelStore.loadRemotes();
  await panelStore.navigate(0, '/home/ann');
  await panelStore.navigate(0, SERVER);
  panelStore.setDialog(null);
  backend.calls.length = 0;
  mark = lastToastId();
});

describe('disconnecting a side', () => {
  it('goes back to the last local folder, then closes the connection it left', async () => {
    backend.handlers.set('remote_disconnect', () => null);
    await disconnectPane(0);
    expect(tab().path).toBe('/home/ann');
    expect(callsOf('remote_disconnect')).toEqual([{ path: SERVER }]);
    expect(toastsAfter(mark)).toEqual(['已中斷連線']);
  });

  it('still leaves the server when the back end cannot close the connection', async () => {
    backend.handlers.set('remote_disconnect', () => {
      throw 'boom';
    });
    await disconnectPane(0);
    expect(tab().path).toBe('/home/ann');
    expect(toastsAfter(mark)).toEqual(['boom']);
  });

  it('refuses a side that is not on a server', async () => {
    await panelStore.navigate(0, '/home/ann');
    backend.calls.length = 0;
    await disconnectPane(0);
    expect(callsOf('remote_disconnect')).toEqual([]);
    expect(toastsAfter(mark)).toEqual(['目前面板不是遠端位置']);
  });

  it.each([
    [['/home/a', 'sftp://h/x', '/a.zip>/in'], [], '/home/a'],
    [['sftp://h/x'], [{ path: '/mnt/usb' }], '/mnt/usb'],
    [[], [], '/'],
  ])('from the history %j and drives %j goes to %s', (back, drives, want) => {
    expect(localFallback(back, drives)).toBe(want);
  });
});

describe('reconnecting a side', () => {
  it('lists the side again once the connection is back', async () => {
    backend.handlers.set('remote_reconnect', () => null);
    expect(await reconnectPane(0)).toBe(true);
    expect(callsOf('remote_reconnect')).toEqual([{ path: SERVER }]);
    expect(callsOf('list_dir').map((a) => a.path)).toEqual([SERVER]);
  });

  it('asks for the sign-in once and tries again with it', async () => {
    backend.handlers.set('remote_reconnect', () => {
      throw 'SSH 登入失敗:密碼錯誤';
    });
    expect(await reconnectPane(0)).toBe(false);
    const dialog = panelStore.get().dialog;
    expect(dialog).toMatchObject({ type: 'remote-auth', path: SERVER, side: 0 });
    // The second refusal is reported, not asked again.
    (dialog as { retry: () => void }).retry();
    await flush();
    expect(callsOf('remote_reconnect')).toHaveLength(2);
    expect(toastsAfter(mark)).toEqual(['重新連線失敗:SSH 登入失敗:密碼錯誤']);
  });

  it.each([
    ['a failure', () => Promise.reject('網路無法連線')],
    ['an error text as the answer', () => '網路無法連線'],
  ])('reports %s and answers false', async (_, answer) => {
    backend.handlers.set('remote_reconnect', answer);
    expect(await reconnectPane(0)).toBe(false);
    expect(panelStore.get().dialog).toBeNull();
    expect(toastsAfter(mark)).toEqual(['重新連線失敗:網路無法連線']);
  });
});

describe('opening a saved connection', () => {
  it('lists the folder the back end names for it and announces the connection', async () => {
    await panelStore.navigate(0, '/home/ann');
    backend.handlers.set('remotes_url', () => 'sftp://ann@files.example:2222/home/ann');
    backend.handlers.set('remote_state', () => 'idle');
    backend.handlers.set('remote_status', () => ({ needsAuth: false }));
    await connectSaved(0, { id: 'c1' });
    expect(callsOf('remotes_url')).toEqual([{ id: 'c1' }]);
    expect(tab().path).toBe('sftp://ann@files.example:2222/home/ann');
    expect(toastsAfter(mark)).toEqual(['已連線到 ann@files.example:2222']);
  });

  it('reports an id the back end does not know', async () => {
    backend.handlers.set('remotes_url', () => {
      throw '找不到這筆連線(可能已被刪除)';
    });
    await connectSaved(0, { id: 'gone' });
    expect(tab().path).toBe(SERVER);
    expect(toastsAfter(mark)).toEqual(['找不到這筆連線(可能已被刪除)']);
  });
});

describe('the host label of a key to forget', () => {
  it.each([
    ['files.example', 22, 'files.example'],
    ['files.example', 2222, '[files.example]:2222'],
    ['[::1]', 2200, '[::1]:2200'],
  ])('%s port %d is kept as %s', (host, port, want) => {
    expect(knownHostsLabel(host, port)).toBe(want);
  });

  it('asks the back end for a saved connection and falls back to the address', async () => {
    backend.handlers.set('hostkey_label', () => 'files-alias');
    expect(await hostKeyLabelOf(SERVER)).toBe('files-alias');
    backend.handlers.set('hostkey_label', () => {
      throw 'unknown';
    });
    expect(await hostKeyLabelOf(SERVER)).toBe('[files.example]:2222');
    expect(await hostKeyLabelOf('sftp://bob@other.example/x')).toBe('other.example');
    expect(await hostKeyLabelOf('ftp://bob@other.example/x')).toBe('');
  });
});

describe('the remote bar', () => {
  it.each([
    [SERVER, SAVED, 'Files · ann@files.example:2222'],
    ['sftp://ann@files.example/x', null, 'ann@files.example:22'],
    ['davs://files.example/x', null, 'files.example:443'],
    ['ftp://files.example:2121/', null, 'files.example:2121'],
  ])('labels %s', (path, saved, want) => {
    expect(remoteBarLabel(path, saved)).toBe(want);
  });

  it.each([
    [{ loading: true, error: null }, 'connected', false, 'busy'],
    [{ loading: false, error: null }, null, true, 'busy'],
    [{ loading: false, error: 'x' }, 'connected', false, 'down'],
    [{ loading: false, error: null }, 'disconnected', false, 'down'],
    [{ loading: false, error: null }, 'lost', false, 'down'],
    [{ loading: false, error: null }, null, false, 'up'],
    [{ loading: false, error: null }, 'connecting', false, 'up'],
  ] as const)('shows %j polled %s reconnecting %s as %s', (t, polled, busy, want) => {
    expect(barState(t, polled, busy)).toBe(want);
  });
});
