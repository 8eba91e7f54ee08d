// The name prompt: one line for the name of a new folder (several names and chains), a new file,
// a copy beside the item or a result list's item under rename. Enter carries it out; a refusal
// shows under the line and leaves the prompt open.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import { translateBackend, translateUi } from '../../core/lang';
import type { DialogOf } from '../../core/panelStore';
import { nextRenamePart, wholePart } from './names';
import { submitNamePrompt } from './newItems';

const titles = {
  mkdir: '新增資料夾',
  newfile: '新增檔案',
  'copy-as': '在同一個資料夾複製一份',
  rename: '重新命名',
} as const;

export function NamePromptDialog({ dialog }: { dialog: DialogOf<'name-prompt'> }) {
  const [text, setText] = useState(dialog.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  // A name to change starts with the part before its extension selected.
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.focus();
    const [start, end] =
      dialog.initial === ''
        ? wholePart('')
        : nextRenamePart(dialog.initial, dialog.isDir, ...wholePart(dialog.initial));
    el.setSelectionRange(start, end);
  }, [dialog.initial, dialog.isDir]);

  const submit = async () => {
    if (busy) return;
    setBusy(true);
    const refusal = await submitNamePrompt(dialog, text);
    setBusy(false);
    if (refusal !== null) {
      setError(refusal);
      field.current?.focus();
    }
  };

  return (
    <DialogFrame
      title={translateUi(titles[dialog.kind])}
      sub={dialog.source ?? dialog.dir}
      busy={busy}
      footer={
        <>
          <DismissButton id="tw-name-prompt-cancel">{translateUi('取消 (Esc)')}</DismissButton>
          <button
            id="tw-name-prompt-ok"
            type="button"
            className="tw-button"
            disabled={busy}
            onClick={() => void submit()}
          >
            {translateUi('確定 (Enter)')}
          </button>
        </>
      }
    >
      <TextField
        label={dialog.kind === 'mkdir' ? translateUi('資料夾名稱') : translateUi('新名稱')}
        ref={field}
        id="tw-name-prompt"
        value={text}
        disabled={busy}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onKeyDown={onEnter(() => void submit())}
      />
      {dialog.kind === 'mkdir' && (
        <p className="dialog-note">
          {translateUi('一次建立多個資料夾:用 | 分隔名稱;a/b 會建立 a 和裡面的 b。')}
        </p>
      )}
      {error !== null && (
        <p className="dialog-error" role="alert">
          {translateBackend(error)}
        </p>
      )}
    </DialogFrame>
  );
}
