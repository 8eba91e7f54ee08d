// The RAR tool dialog: an encrypted RAR archive (or a set of volumes the built-in reader cannot
// follow) needs the user's own unrar or rar. It shows the tool in use, if any, takes the path of
// one (or of its folder), has the back end check and keep it, and then tries again what needed it.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import { api } from '../../core/api';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';

interface ToolInfo {
  path: string | null;
  chosen: boolean;
}

function toolInfo(value: unknown): ToolInfo {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  return { path: typeof v.path === 'string' ? v.path : null, chosen: v.chosen === true };
}

/** The line that says which tool is in use. */
export function toolLine(info: ToolInfo | null): string {
  if (info === null) return '';
  if (info.path === null) return translateUi('沒有找到 RAR 工具');
  return info.chosen
    ? translateUi('使用你指定的 RAR 工具:{0}', info.path)
    : translateUi('找到的 RAR 工具:{0}', info.path);
}

export function RarToolDialog({ dialog }: { dialog: DialogOf<'rar-tool'> }) {
  const [info, setInfo] = useState<ToolInfo | null>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
    api.rarToolStatus().then(
      (value) => setInfo(toolInfo(value)),
      () => setInfo(null),
    );
  }, []);

  const submit = async () => {
    if (busy || text.trim() === '') return;
    setBusy(true);
    try {
      setInfo(toolInfo(await api.rarToolSet(text, false)));
      panelStore.setDialog(null);
      dialog.retry();
    } catch (err) {
      setError(String(err));
      field.current?.focus();
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={translateUi('需要 RAR 工具')}
      busy={busy}
      footer={
        <>
          <DismissButton id="tw-rar-tool-cancel">{translateUi('取消 (Esc)')}</DismissButton>
          <button
            id="tw-rar-tool-ok"
            type="button"
            className="tw-button"
            disabled={busy || text.trim() === ''}
            onClick={() => void submit()}
          >
            {translateUi('設定並重試 (Enter)')}
          </button>
        </>
      }
    >
      <p className="dialog-note">
        {translateUi(
          '加密的 RAR 壓縮檔要用你自己安裝的 unrar 或 rar 解開(Tarnwright Desk 不附帶它)。請輸入它的位置,或它所在的資料夾。',
        )}
      </p>
      <p className="dialog-note" id="tw-rar-tool-status">
        {toolLine(info)}
      </p>
      <TextField
        label={translateUi('RAR 工具的位置')}
        ref={field}
        id="tw-rar-tool-path"
        value={text}
        disabled={busy}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onKeyDown={onEnter(() => void submit())}
      />
      {error !== null && (
        <p className="dialog-error" role="alert">
          {translateBackend(error)}
        </p>
      )}
    </DialogFrame>
  );
}
