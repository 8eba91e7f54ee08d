// Shows the store's dialog through the dialog of the part that owns its type. Each dialog runs
// inside an error boundary, so a fault in one dialog leaves the panes usable.

import { Component, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api } from '../core/api';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf, type DialogType } from '../core/panelStore';
import { HistoryDialog } from '../history/HistoryDialog';
import { UndoConfirmDialog } from '../history/UndoConfirmDialog';
import { RenameDialog } from '../rename/RenameDialog';
import { setDrawnDialogs } from './runKit';
import { fileDialogs } from './runs/fileDialogs';
import { toolDialogs } from './runs/toolDialogs';
import { exitEditLines } from './frame';
import { jobDialogs } from '../jobs/dialogs';
import { PaletteDialog } from './Palette';
import { TreeDialog } from './tree/TreeDialog';
import { remoteDialogs } from './remote/remoteDialogs';
import { useStore } from './useStore';

function quit(): void {
  api.appExitConfirmed().catch(() => {
    // The back end ends the program; a failed request changes nothing on the page.
  });
}

function ExitQueueDialog({ dialog }: { dialog: DialogOf<'exit-queue'> }) {
  const { count } = dialog;
  return (
    <DialogFrame
      title={translateUi('佇列裡還有傳輸')}
      sub={translateUi('{0} 個項目', count)}
      footer={
        <>
          <DismissButton id="tw-exit-queue-stay" autoFocus>
            {translateUi('回去 (Esc)')}
          </DismissButton>
          <button
            id="tw-exit-queue-open"
            type="button"
            className="tw-button"
            onClick={() => panelStore.setDialog({ type: 'queue' })}
          >
            {translateUi('開啟佇列')}
          </button>
          <button id="tw-exit-queue-quit" type="button" className="tw-button danger" onClick={quit}>
            {translateUi('放棄佇列並結束')}
          </button>
        </>
      }
    >
      <p className="dialog-note">
        {translateUi(
          '佇列不會保存:結束後,等待中的項目不會執行,正在執行的會被中斷(已經複製到目的地的檔案會留在那裡)。',
        )}
      </p>
    </DialogFrame>
  );
}

function ExitEditsDialog({ dialog }: { dialog: DialogOf<'exit-edits'> }) {
  const queue = useStore((s) => s.queue);
  const { list } = dialog;
  const active = queue.items.filter((i) => i.state === 'pending' || i.state === 'running').length;
  return (
    <DialogFrame
      title={translateUi('還有遠端檔案的編輯沒有完成')}
      sub={translateUi('{0} 個檔案', list.length)}
      footer={
        <>
          <DismissButton autoFocus>{translateUi('回去繼續編輯 (Esc)')}</DismissButton>
          <button type="button" className="tw-button danger" onClick={quit}>
            {translateUi('放棄這些修改並結束')}
          </button>
        </>
      }
    >
      <ul className="dialog-lines">
        {exitEditLines(list).map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
      <p className="dialog-note">
        {translateUi(
          '結束程式會刪除這些本機暫存檔,沒上傳的修改會遺失。{0}。',
          translateUi('遠端編輯無法復原(不會進復原記錄)'),
        )}
      </p>
      {active > 0 && (
        <p className="dialog-note">
          {translateUi(
            '另外,傳輸佇列裡還有 {0} 個項目:結束後等待中的不會執行,正在執行的會被中斷。',
            active,
          )}
        </p>
      )}
    </DialogFrame>
  );
}

/** The dialog that draws each type, handed the record of its own type. */
export type DialogTable = { [T in DialogType]?: ComponentType<{ dialog: DialogOf<T> }> };

/** The dialogs of this page by type; the other parts of the program add theirs here. */
const dialogs: DialogTable = {
  'exit-queue': ExitQueueDialog,
  'exit-edits': ExitEditsDialog,
  help: PaletteDialog,
  tree: TreeDialog,
  ...jobDialogs,
  journal: HistoryDialog,
  'undo-confirm': UndoConfirmDialog,
  'rename-tool': RenameDialog,
  ...fileDialogs,
  ...toolDialogs,
  ...remoteDialogs,
};

setDrawnDialogs(Object.keys(dialogs));

/** The dialog of a record's type; the table gives each type the dialog of that type. */
function dialogFor<T extends DialogType>(
  dialog: DialogOf<T>,
): ComponentType<{ dialog: DialogOf<T> }> | undefined {
  return dialogs[dialog.type as T];
}

interface BoundaryState {
  error: Error | null;
}

class DialogBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  override state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('dialog failed', error, info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <DialogFrame
        title={translateUi('發生錯誤')}
        footer={
          <>
            <DismissButton>{translateUi('關閉')}</DismissButton>
            <button type="button" className="tw-button" onClick={() => location.reload()}>
              {translateUi('重新載入')}
            </button>
          </>
        }
      >
        <div role="alert">
          <p>{translateUi('這個畫面出錯了，程式其餘部分仍可使用。請把下面的訊息回報。')}</p>
          <pre className="dialog-error">{`${error.message}\n${error.stack ?? ''}`}</pre>
        </div>
      </DialogFrame>
    );
  }
}

export function DialogHost() {
  const dialog = useStore((s) => s.dialog);
  if (!dialog) return null;
  const Shown = dialogFor(dialog);
  if (!Shown) return null;
  return (
    <DialogBoundary key={dialog.type}>
      <Shown dialog={dialog} />
    </DialogBoundary>
  );
}
