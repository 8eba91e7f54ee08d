// Forgets the stored host key of an SFTP server (known_hosts and the keys this run accepted), so
// that the next connection asks about the server's key again: the way back after a server was
// really given a new key.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { TextField } from '../../components/fields';
import { api, errorText } from '../../core/api';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';

export function HostKeyForgetDialog({ dialog }: { dialog: DialogOf<'hostkey-forget'> }) {
  const [label, setLabel] = useState(dialog.label);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const forget = async () => {
    const host = label.trim();
    if (busy || host === '') return;
    setBusy(true);
    try {
      const removed = await api.hostkeyForget(host);
      panelStore.setDialog(null);
      if (typeof removed === 'number' && removed === 0)
        panelStore.toast(translateUi('沒有儲存 {0} 的主機金鑰', host));
      else panelStore.toast(translateUi('已忘記 {0} 的主機金鑰', host), 'ok');
    } catch (err) {
      setError(translateBackend(errorText(err)));
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={translateUi('忘記主機金鑰')}
      busy={busy}
      footer={
        <>
          <DismissButton id="tw-hostkey-forget-cancel">{translateUi('取消 (Esc)')}</DismissButton>
          <button
            id="tw-hostkey-forget-ok"
            type="button"
            className="tw-button"
            data-default="true"
            disabled={busy || label.trim() === ''}
            onClick={() => void forget()}
          >
            {translateUi('忘記金鑰 (Enter)')}
          </button>
        </>
      }
    >
      <TextField
        label={translateUi('主機(known_hosts 裡的名稱)')}
        id="tw-hostkey-forget-label"
        value={label}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => {
          setLabel(e.target.value);
          setError(null);
        }}
      />
      <p className="dialog-note">
        {translateUi('下次連線時會重新詢問這台伺服器的金鑰指紋,請向管理員核對後再接受。')}
      </p>
      {error !== null && (
        <p className="dialog-error" role="alert" id="tw-hostkey-forget-error">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}
