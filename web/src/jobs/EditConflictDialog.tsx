// The question after a remote edit's upload found the server file changed, gone or unconfirmed:
// keep both (the edit stored as a new file beside it, the default), overwrite the server file,
// or leave the edit for later. An overwrite on a production connection asks for the tick first.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api } from '../core/api';
import { formatTime } from '../core/formats';
import { translateUi } from '../core/lang';
import { failureText, panelStore, type DialogOf } from '../core/panelStore';
import type { SyncMode } from '../core/records';
import {
  editConflictLines,
  editConflictText,
  editConflictTitle,
  localCopyName,
} from '../core/store/jobs';
import { ProdConfirm } from './ProdConfirm';

/** The back end's refusal of an overwrite on a production connection without the tick. */
const PROD_REFUSAL =
  '這是正式環境(prod)的連線,刪除、移動或覆蓋需要明確確認;請在確認對話框中勾選後再執行';

export function EditConflictDialog({ dialog }: { dialog: DialogOf<'edit-conflict'> }) {
  const [busy, setBusy] = useState(false);
  const [prod, setProd] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const copyName = localCopyName(dialog.name, new Date());

  const send = async (mode: SyncMode, label: string) => {
    setBusy(true);
    try {
      const job = await api.remoteEditSync(dialog.id, mode, prod && confirmed);
      panelStore.trackJob(job, 'edit-upload', label);
      panelStore.setDialog(null);
    } catch (err) {
      if (failureText(err) === PROD_REFUSAL) setProd(true);
      else panelStore.toast(failureText(err), 'error');
      setBusy(false);
    }
  };
  const saveAs = () =>
    void send({ mode: 'saveAs', name: copyName }, translateUi('上傳 {0}', copyName));
  const overwrite = () => void send({ mode: 'overwrite' }, translateUi('上傳 {0}', dialog.name));

  return (
    <DialogFrame
      title={editConflictTitle(dialog.kind)}
      sub={dialog.name}
      busy={busy}
      footer={
        <>
          <DismissButton id="tw-edit-conflict-later">{translateUi('稍後再說 (Esc)')}</DismissButton>
          <button
            id="tw-edit-conflict-overwrite"
            type="button"
            className="tw-button danger"
            disabled={busy || (prod && !confirmed)}
            onClick={overwrite}
          >
            {dialog.kind === 'deleted'
              ? translateUi('重新建立遠端檔案')
              : translateUi('覆蓋遠端檔案')}
          </button>
          <button
            id="tw-edit-conflict-save-as"
            type="button"
            className="tw-button primary"
            autoFocus
            disabled={busy}
            onClick={saveAs}
          >
            {translateUi('另存為新檔')}
          </button>
        </>
      }
    >
      <p id="tw-edit-conflict-text">{editConflictText(dialog.kind)}</p>
      <ul className="dialog-lines">
        {editConflictLines(dialog, formatTime).map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
      <p className="dialog-note">
        {translateUi('另存為新檔:你的版本存成遠端的「{0}」,原檔不動。', copyName)}
      </p>
      {prod && (
        <ProdConfirm
          warning={translateUi('這是正式環境')}
          confirm={translateUi('這是正式環境的連線,我確認要覆蓋')}
          checked={confirmed}
          onChange={setConfirmed}
        />
      )}
    </DialogFrame>
  );
}
