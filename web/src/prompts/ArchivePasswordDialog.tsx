// The archive password question: listing, extracting or testing an encrypted archive stopped for
// want of its password (or a wrong one). The password is tried and kept for this run by
// `archive_set_password`; only then is what stopped run again. A refused password asks again.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { onEnter, TextField } from '../components/fields';
import { api, errorText } from '../core/api';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { archivePasswordFailure } from '../core/store/failures';
import { itemName } from '../core/paths';
import './prompts.css';

const NEED_TEXT = '需要密碼:這個壓縮檔有密碼保護';
const WRONG_TEXT = '密碼錯誤:請重新輸入正確的密碼';

/** The field, the notes and the answer buttons; `onAccepted` runs once the password is kept. */
export function ArchivePasswordForm({
  archive,
  wrong,
  onAccepted,
  cancel,
}: {
  archive: string;
  wrong: boolean;
  onAccepted: () => void;
  /** The cancel button; none leaves cancelling to the frame around the form. */
  cancel?: () => void;
}) {
  const [text, setText] = useState('');
  const [refused, setRefused] = useState(wrong);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => field.current?.focus(), []);

  const submit = async () => {
    if (busy || text === '') return;
    setBusy(true);
    try {
      await api.archiveSetPassword(archive, text);
      onAccepted();
    } catch (err) {
      if (archivePasswordFailure(err) !== null) {
        setRefused(true);
        setError(null);
        setText('');
      } else {
        setError(errorText(err));
      }
      field.current?.focus();
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="archive-password" id="tw-archive-password">
      <p className={refused ? 'dialog-error' : 'dialog-note'} id="tw-archive-password-state">
        {translateBackend(refused ? WRONG_TEXT : NEED_TEXT)}
      </p>
      <TextField
        label={translateUi('{0} 的密碼', itemName(archive))}
        ref={field}
        id="tw-archive-password-text"
        type="password"
        autoComplete="off"
        value={text}
        disabled={busy}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onKeyDown={onEnter(() => void submit())}
      />
      <p className="dialog-note">
        {translateUi('密碼只保留在記憶體中,關閉程式即消失,不會寫入任何檔案。')}
      </p>
      {error !== null && (
        <p className="dialog-error" role="alert">
          {error}
        </p>
      )}
      <div className="archive-password-buttons">
        {cancel && (
          <button id="tw-archive-password-cancel" type="button" onClick={cancel}>
            {translateUi('取消 (Esc)')}
          </button>
        )}
        <button
          id="tw-archive-password-ok"
          type="button"
          className="tw-button"
          disabled={busy || text === ''}
          onClick={() => void submit()}
        >
          {translateUi('確定並重試 (Enter)')}
        </button>
      </div>
    </div>
  );
}

/** The dialog of a listing or an extraction that needs the password. */
export function ArchivePasswordDialog({ dialog }: { dialog: DialogOf<'password'> }) {
  return (
    <DialogFrame
      title={translateUi('需要密碼')}
      sub={dialog.archive}
      footer={<DismissButton>{translateUi('取消 (Esc)')}</DismissButton>}
    >
      <ArchivePasswordForm
        archive={dialog.archive}
        wrong={dialog.wrong}
        onAccepted={() => {
          panelStore.setDialog(null);
          dialog.retry();
        }}
      />
    </DialogFrame>
  );
}
