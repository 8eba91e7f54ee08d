// Connect a Windows share as a network drive, or disconnect one of the listed network drives.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import { api, errorText } from '../../core/api';
import { translateUi } from '../../core/lang';
import { panelStore } from '../../core/panelStore';
import { useStore } from '../useStore';

export function NetDriveDialog() {
  const drives = useStore((s) => s.drives);
  const network = drives.filter((d) => d.kind === 'network');
  const [share, setShare] = useState('');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const connect = async () => {
    if (share.trim() === '' || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const where = await api.netdriveConnect(
        share.trim(),
        '',
        user.trim() === '' ? undefined : user.trim(),
        password === '' ? undefined : password,
      );
      setPassword('');
      await panelStore.refreshDrives();
      panelStore.setDialog(null);
      panelStore.toast(translateUi('已連線網路磁碟機:{0}', String(where)), 'ok');
      if (typeof where === 'string' && where.startsWith('/'))
        void panelStore.navigate(panelStore.get().side, where);
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const disconnect = async (path: string) => {
    setBusy(true);
    setFailure(null);
    try {
      await api.netdriveDisconnect(path);
      await panelStore.refreshDrives();
      panelStore.toast(translateUi('已中斷網路磁碟機:{0}', path), 'ok');
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const keys = onEnter(() => void connect());

  return (
    <DialogFrame
      title={translateUi('網路磁碟機')}
      size="medium"
      busy={busy}
      footer={
        <>
          <DismissButton>{translateUi('關閉')}</DismissButton>
          <button
            id="tw-netdrive-connect"
            type="button"
            className="tw-button"
            disabled={busy || share.trim() === ''}
            onClick={() => void connect()}
          >
            {translateUi('連線 (Enter)')}
          </button>
        </>
      }
    >
      <TextField
        label={translateUi('共用資料夾')}
        id="tw-netdrive-share"
        autoFocus
        value={share}
        spellCheck={false}
        placeholder="\\server\share"
        onChange={(e) => setShare(e.target.value)}
        onKeyDown={keys}
      />
      <TextField
        label={translateUi('使用者名稱(可不填)')}
        id="tw-netdrive-user"
        value={user}
        autoComplete="off"
        onChange={(e) => setUser(e.target.value)}
        onKeyDown={keys}
      />
      <TextField
        label={translateUi('密碼(可不填)')}
        id="tw-netdrive-password"
        type="password"
        value={password}
        autoComplete="off"
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={keys}
      />
      {failure !== null && (
        <p className="dialog-error" role="alert">
          {failure}
        </p>
      )}
      <div className="dialog-label">{translateUi('已連線的網路磁碟機')}</div>
      {network.length === 0 ? (
        <p className="dialog-note">{translateUi('沒有網路磁碟機')}</p>
      ) : (
        <ul id="tw-netdrive-list" className="dialog-lines">
          {network.map((d) => (
            <li key={d.path} className="netdrive-row">
              <span>{d.remote ? `${d.path} · ${d.remote}` : d.path}</span>
              <button
                type="button"
                className="tw-button"
                disabled={busy}
                onClick={() => void disconnect(d.path)}
              >
                {translateUi('中斷')}
              </button>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
