// The delete dialog in its three forms: remote items (no trash, production guard), items inside
// an archive, and local items (to the trash or for good, the chosen one focused).

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api } from '../core/api';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { useStore } from '../main/useStore';
import { PathList } from './PathList';
import { ProdConfirm } from './ProdConfirm';
import { deleteForm, deleteLabel, savedConnectionOf, shownNames } from './transfer';

export interface DeleteDialogProps {
  dialog: DialogOf<'delete'>;
  /**
   * Set when another dialog asks this confirmation over itself: closing ends only the
   * confirmation, and the started job is handed over instead of closing the dialogs.
   */
  nested?: { onClose: () => void; onStarted: (id: number) => void };
}

export function DeleteDialog({ dialog, nested }: DeleteDialogProps) {
  const { paths, side, archiveNote } = dialog;
  const remotes = useStore((s) => s.remotes);
  const [prodBox, setProdBox] = useState(false);
  const [busy, setBusy] = useState(false);
  const form = deleteForm(paths, archiveNote);
  const connection = form === 'remote' ? savedConnectionOf(paths[0], remotes) : null;
  const prod = connection?.env === 'prod';

  async function remove(permanent: boolean): Promise<void> {
    setBusy(true);
    try {
      const id = await api.runDelete(paths, permanent, prod ? prodBox : false);
      if (nested) {
        nested.onStarted(id);
        nested.onClose();
      } else panelStore.setDialog(null);
      panelStore.trackJob(id, 'delete', deleteLabel(permanent || form === 'remote', paths.length));
      panelStore.patchTab(side, { selected: new Set() });
    } catch (err) {
      setBusy(false);
      panelStore.toast(String(err), 'error');
    }
  }

  const cancel = (focus: boolean) =>
    nested ? (
      <button
        id="tw-delete-cancel"
        type="button"
        className="tw-button"
        autoFocus={focus}
        onClick={nested.onClose}
      >
        {translateUi('取消 (Esc)')}
      </button>
    ) : (
      <DismissButton id="tw-delete-cancel" autoFocus={focus}>
        {translateUi('取消 (Esc)')}
      </DismissButton>
    );
  const frame = nested ? { onClose: nested.onClose, portal: true } : {};
  const count = translateUi('{0} 個項目', paths.length);

  if (form === 'remote')
    return (
      <DialogFrame
        title={translateUi('刪除遠端項目')}
        sub={connection ? `${count} · ${connection.name}` : count}
        busy={busy}
        {...frame}
        footer={
          <>
            {cancel(true)}
            <button
              id="tw-delete-permanent"
              type="button"
              className="tw-button danger"
              disabled={busy || (prod && !prodBox)}
              onClick={() => void remove(true)}
            >
              {translateUi('永久刪除')}
            </button>
          </>
        }
      >
        <PathList paths={shownNames(paths)} />
        <p className="dialog-note">{translateUi('遠端刪除沒有資源回收筒,無法復原')}</p>
        {prod && (
          <ProdConfirm
            warning={translateUi('這是正式環境')}
            confirm={translateUi('我確定要在正式環境刪除')}
            checked={prodBox}
            onChange={setProdBox}
          />
        )}
      </DialogFrame>
    );

  if (form === 'archive')
    return (
      <DialogFrame
        title={translateUi('從壓縮檔刪除')}
        sub={count}
        busy={busy}
        {...frame}
        footer={
          <>
            {cancel(false)}
            <button
              id="tw-delete-archive"
              type="button"
              className="tw-button danger"
              autoFocus
              disabled={busy}
              onClick={() => void remove(false)}
            >
              {translateUi('從壓縮檔刪除')}
              {' (Enter)'}
            </button>
          </>
        }
      >
        <PathList paths={shownNames(paths)} />
        {archiveNote && <p className="dialog-note">{archiveNote}</p>}
      </DialogFrame>
    );

  const permanent = dialog.permanent;
  return (
    <DialogFrame
      title={translateUi('刪除')}
      sub={count}
      busy={busy}
      {...frame}
      footer={
        <>
          {cancel(false)}
          <button
            id="tw-delete-permanent"
            type="button"
            className="tw-button danger"
            autoFocus={permanent}
            disabled={busy}
            onClick={() => void remove(true)}
          >
            {translateUi('永久刪除')}
            {permanent && ' (Enter)'}
          </button>
          <button
            id="tw-delete-trash"
            type="button"
            className="tw-button"
            autoFocus={!permanent}
            disabled={busy}
            onClick={() => void remove(false)}
          >
            {translateUi('移到資源回收筒')}
            {!permanent && ' (Enter)'}
          </button>
        </>
      }
    >
      <PathList paths={shownNames(paths)} />
      <p className="dialog-note">
        {translateUi('移到資源回收筒:可用 Ctrl+Z 復原,但大資料夾可能要等很久。')}
      </p>
      <p className="dialog-note">{translateUi('永久刪除:速度快、有進度,但無法復原。')}</p>
    </DialogFrame>
  );
}
