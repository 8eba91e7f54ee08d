// The dialogs the end of a job opens: the list of failed items (or warnings) with the AI's
// explanation of them, the roll-back offer after a cancelled copy or move, and the items the
// trash refused.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { ErrorsExplanation } from '../ai/ErrorsExplanation';
import { api } from '../core/api';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { cancelPartialTexts } from '../core/store/jobs';
import { lockedPaths } from '../main/tools/lockedPaths';
import { PathList } from './PathList';

export function ErrorsDialog({ dialog }: { dialog: DialogOf<'errors'> }) {
  const locked = lockedPaths(dialog.errors);
  return (
    <DialogFrame
      title={dialog.title}
      size="medium"
      footer={
        <>
          {locked.length > 0 && (
            <button
              id="tw-error-locks"
              type="button"
              className="tw-button"
              onClick={() => panelStore.setDialog({ type: 'locks', paths: locked })}
            >
              {translateUi('誰佔用了它們?')}
            </button>
          )}
          <DismissButton autoFocus>{translateUi('關閉')}</DismissButton>
        </>
      }
    >
      <ul id="tw-error-list" className="dialog-lines">
        {dialog.errors.map((text, i) => (
          <li key={i}>{translateBackend(text)}</li>
        ))}
      </ul>
      <ErrorsExplanation errors={dialog.errors.map((text) => translateBackend(text))} />
    </DialogFrame>
  );
}

export function CancelPartialDialog({ dialog }: { dialog: DialogOf<'cancel-partial'> }) {
  const { record } = dialog;
  const undo = () => {
    panelStore.setDialog(null);
    void panelStore.undoJournal(record.journalId);
  };
  return (
    <DialogFrame
      title={record.kind === 'move' ? translateUi('移動已取消') : translateUi('複製已取消')}
      footer={
        <>
          <DismissButton autoFocus>{translateUi('保留已完成的 (Enter)')}</DismissButton>
          <button type="button" className="tw-button danger" onClick={undo}>
            {translateUi('全部收回')}
          </button>
        </>
      }
    >
      {cancelPartialTexts(record).map((line, i) => (
        <p key={i} className={i === 0 ? undefined : 'dialog-note'}>
          {line}
        </p>
      ))}
    </DialogFrame>
  );
}

export function TooLongDialog({ dialog }: { dialog: DialogOf<'toolong'> }) {
  const { paths } = dialog;
  const [busy, setBusy] = useState(false);
  const deleteForGood = async () => {
    setBusy(true);
    try {
      const id = await api.runDelete(paths, true, false);
      panelStore.trackJob(id, 'delete', translateUi('永久刪除 {0} 個項目', paths.length));
      panelStore.setDialog(null);
    } catch (err) {
      panelStore.toast(String(err), 'error');
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={translateUi('無法放入資源回收筒')}
      sub={translateUi('{0} 個項目', paths.length)}
      busy={busy}
      footer={
        <>
          <DismissButton>{translateUi('保留 (Esc)')}</DismissButton>
          <button
            type="button"
            className="tw-button danger"
            autoFocus
            disabled={busy}
            onClick={() => void deleteForGood()}
          >
            {translateUi('永久刪除')}
          </button>
        </>
      }
    >
      <p>
        {translateUi(
          '這些項目放不進資源回收筒:磁碟沒有回收筒(網路磁碟、隨身碟)、超過回收筒容量、路徑太長,或名稱是 Windows 不接受的。要永久刪除嗎?',
        )}
      </p>
      <PathList paths={paths} limit={5} />
      <p className="dialog-note">{translateUi('永久刪除無法從資源回收筒復原。')}</p>
    </DialogFrame>
  );
}
