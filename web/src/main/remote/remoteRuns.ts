// The operations of the remote actions: the connection manager, an address to open, reconnect,
// disconnect and forgetting a host key.

import { panelStore } from '../../core/panelStore';
import type { Run } from '../runKit';
import { disconnectPane, openForgetKey, reconnectPane } from './remoteOps';

export const remoteRuns: Record<string, Run> = {
  'remote.manager': (s) => panelStore.setDialog({ type: 'remotes', side: s }),
  'remote.new': (s) => panelStore.setDialog({ type: 'remotes', side: s, create: true }),
  'remote.url': (s) => panelStore.setDialog({ type: 'connect-url', side: s }),
  'remote.disconnect': disconnectPane,
  'remote.reconnect': async (s) => {
    await reconnectPane(s);
  },
  'remote.forgetkey': openForgetKey,
};
