// The name prompt: one line for the name of a new folder (several names and chains), a new file,
// a copy beside the item or a result list's item under rename. Enter carries it out; a refusal
// shows under the line and leaves the prompt open. A new local or remote folder can also be
// described to the AI, whose proposed names are made after the user reviewed them.

import { useEffect, useRef, useState } from 'react';
import { DescribedFolders, ProposedFolders } from '../../ai/DescribedFolders';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import type { AiMkdirsResult } from '../../core/contract.gen';
import { translateBackend, translateUi } from '../../core/lang';
import type { DialogOf } from '../../core/panelStore';
import { pathKind } from '../../core/paths';
import { nextRenamePart, wholePart } from './names';
import { makeNamedFolders, submitNamePrompt } from './newItems';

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
  const [proposal, setProposal] = useState<AiMkdirsResult | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // Inside an archive a new folder is a rewrite job of its own; the AI half serves folders.
  const described = dialog.kind === 'mkdir' && pathKind(dialog.dir) !== 'archive';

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

  const makeProposed = async () => {
    if (busy || proposal === null) return;
    setBusy(true);
    const refusal = await makeNamedFolders(dialog, proposal.names);
    setBusy(false);
    if (refusal !== null) setError(refusal);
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
          {proposal !== null && proposal.names.length > 0 && (
            <button
              id="tw-mkdir-make"
              type="button"
              className="tw-button primary"
              disabled={busy}
              autoFocus
              onClick={() => void makeProposed()}
            >
              {translateUi('建立這 {0} 個資料夾', proposal.names.length)}
            </button>
          )}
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
      {described && <DescribedFolders busy={busy} onProposal={setProposal} />}
      {proposal !== null && <ProposedFolders proposal={proposal} />}
      {error !== null && (
        <p className="dialog-error" role="alert">
          {translateBackend(error)}
        </p>
      )}
    </DialogFrame>
  );
}
