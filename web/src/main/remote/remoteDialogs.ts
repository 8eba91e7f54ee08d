// The dialogs of the remote connections, by dialog type.

import type { DialogTable } from '../DialogHost';
import { ConnectionManagerDialog } from './ConnectionManagerDialog';
import { ConnectUrlDialog } from './ConnectUrlDialog';
import { HostKeyForgetDialog } from './HostKeyForgetDialog';
import { RemoteAuthDialog } from './RemoteAuthDialog';

export const remoteDialogs: DialogTable = {
  remotes: ConnectionManagerDialog,
  'connect-url': ConnectUrlDialog,
  'remote-auth': RemoteAuthDialog,
  'hostkey-forget': HostKeyForgetDialog,
};
