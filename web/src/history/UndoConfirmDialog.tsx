// The undo confirmation: what undoing the record will do, line by line, and the buttons to go
// ahead or keep things as they are. Opened by Ctrl+Z and from the history.

import { useState } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { errorText } from '../core/api';
import { formatNumber, formatTimeSeconds } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { PreviewLines } from './PreviewLines';
import { runUndo } from './undo';
import './history.css';

export function UndoConfirmDialog({ dialog }: { dialog: DialogOf<'undo-confirm'> }) {
  const { preview, fromJournal } = dialog;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // From the history, both answers lead back to it, so its list shows what is left.
  const leave = () => panelStore.setDialog(fromJournal ? { type: 'journal' } : null);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await runUndo(preview);
      leave();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={translateUi('確定要復原嗎?')}
      sub={`${translateBackend(preview.label)} · ${formatTimeSeconds(preview.at)}`}
      size="medium"
      busy={busy}
      onClose={leave}
      footer={
        <>
          {error !== null && (
            <div id="tw-undo-error" className="history-error" role="alert">
              {error}
            </div>
          )}
          <button
            id="tw-undo-cancel"
            type="button"
            className="tw-button"
            disabled={busy}
            onClick={leave}
          >
            {translateUi('取消 (Esc)')}
          </button>
          <button
            id="tw-undo-confirm"
            type="button"
            className="tw-button"
            autoFocus
            disabled={busy}
            onClick={() => void confirm()}
          >
            {translateUi('復原這 {0} 項', formatNumber(preview.total))}
          </button>
        </>
      }
    >
      <PreviewLines preview={preview} />
    </DialogFrame>
  );
}
