// Opens a server address typed by the user in the active side: an sftp://, ftp://, ftps://,
// dav:// or davs:// location, or the name of a saved connection.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { TextField } from '../../components/fields';
import { resolveTarget } from '../../core/connectionForm';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { connectSaved, savedConnections } from './remoteOps';
import './remote.css';

export function ConnectUrlDialog({ dialog }: { dialog: DialogOf<'connect-url'> }) {
  const [text, setText] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const side = dialog.side === 1 ? 1 : 0;

  const open = () => {
    const target = resolveTarget(text, savedConnections());
    if (target === null) {
      setProblem(
        translateUi(
          '請輸入 sftp://、ftp://、ftps://、dav:// 或 davs:// 開頭的網址,或已儲存連線的名稱',
        ),
      );
      return;
    }
    panelStore.setDialog(null);
    panelStore.setSide(side);
    if (target.kind === 'saved') void connectSaved(side, target.profile);
    else void panelStore.navigate(side, target.url, { announce: true });
  };

  return (
    <DialogFrame
      title={translateUi('連線到網址')}
      size="medium"
      footer={
        <>
          <DismissButton id="tw-connect-url-cancel">{translateUi('取消 (Esc)')}</DismissButton>
          <button
            id="tw-connect-url-ok"
            type="button"
            className="tw-button"
            data-default="true"
            disabled={text.trim() === ''}
            onClick={open}
          >
            {translateUi('連線 (Enter)')}
          </button>
        </>
      }
    >
      <TextField
        label={translateUi('網址')}
        id="tw-connect-url-text"
        value={text}
        placeholder="sftp://user@host:22/path"
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => {
          setText(e.target.value);
          setProblem(null);
        }}
      />
      <p className="dialog-note">{translateUi('密碼不要寫在網址裡:需要時程式會另外詢問。')}</p>
      {problem !== null && (
        <p className="dialog-error" role="alert" id="tw-connect-url-problem">
          {problem}
        </p>
      )}
    </DialogFrame>
  );
}
