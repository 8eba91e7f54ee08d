// The multi-extract dialog: the chosen archives, each extracted into a subfolder of its own under
// one folder, through the transfer queue.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { onEnter, TextField } from '../components/fields';
import { api } from '../core/api';
import { ruleRefusal } from '../core/gate';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { itemName } from '../core/paths';
import { queueExtracts } from './multiExtract';
import { PathList } from './PathList';

export function MultiExtractDialog({ dialog }: { dialog: DialogOf<'multi-extract'> }) {
  const { paths, side } = dialog;
  const [dest, setDest] = useState(dialog.dest);
  const folder = dest.trim();
  const refusal = folder === '' ? null : ruleRefusal('localPair', { path: folder });
  const ready = folder !== '' && refusal === null;

  function start(): void {
    if (!ready) return;
    panelStore.setDialog(null);
    panelStore.patchTab(side, { selected: new Set() });
    void queueExtracts(paths, folder, (text) => panelStore.toast(text, 'error'));
  }

  async function pick(): Promise<void> {
    try {
      const chosen = await api.pickFolder(translateUi('選擇資料夾'), folder || null);
      if (typeof chosen === 'string') setDest(chosen);
    } catch (err) {
      panelStore.toast(String(err), 'error');
    }
  }

  return (
    <DialogFrame
      title={
        paths.length === 1
          ? translateUi('解壓縮 {0}', itemName(paths[0]) || paths[0])
          : translateUi('解壓縮多個壓縮檔')
      }
      sub={translateUi('{0} 個項目', paths.length)}
      footer={
        <>
          <DismissButton>{translateUi('取消')}</DismissButton>
          <button
            id="tw-unzip-start"
            type="button"
            className="tw-button primary"
            disabled={!ready}
            onClick={start}
          >
            {translateUi('全部解壓縮 (Enter)')}
          </button>
        </>
      }
    >
      <PathList paths={paths.map((p) => itemName(p) || p)} />
      <TextField
        id="tw-unzip-dest"
        label={translateUi('解到哪個資料夾(每個壓縮檔各自一個子資料夾)')}
        value={dest}
        autoFocus
        onChange={(e) => setDest(e.target.value)}
        onKeyDown={onEnter(start)}
      />
      <button id="tw-unzip-pick" type="button" className="tw-button" onClick={() => void pick()}>
        {translateUi('選擇資料夾')}
      </button>
      {refusal !== null && (
        <p className="dialog-error" role="alert">
          {refusal}
        </p>
      )}
    </DialogFrame>
  );
}
