// The photo clean dialog: copies of the selected photos without their shooting place, camera and
// time, into a folder the user names; the originals stay as they are.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { onEnter, TextField } from '../components/fields';
import { api } from '../core/api';
import { ruleRefusal } from '../core/gate';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { itemName } from '../core/paths';
import { PathList } from '../jobs/PathList';
import './cleanup.css';

export function PhotoCleanDialog({ dialog }: { dialog: DialogOf<'photo-clean'> }) {
  const { paths, skipped, side } = dialog;
  const [dest, setDest] = useState(dialog.dest);
  const [busy, setBusy] = useState(false);
  const folder = dest.trim();
  const refusal = folder === '' ? null : ruleRefusal('localPair', { path: folder });
  const ready = folder !== '' && refusal === null && !busy;

  async function start(): Promise<void> {
    if (!ready) return;
    setBusy(true);
    try {
      const id = await api.runPhotoClean(paths, folder);
      panelStore.setDialog(null);
      panelStore.trackJob(
        id,
        'photo-clean',
        translateUi('移除 {0} 張照片的拍攝資訊', paths.length),
      );
      panelStore.patchTab(side, { selected: new Set() });
    } catch (err) {
      setBusy(false);
      panelStore.toast(String(err), 'error');
    }
  }

  return (
    <DialogFrame
      title={translateUi('移除拍攝地點與相機資訊')}
      sub={translateUi('{0} 個項目', paths.length)}
      busy={busy}
      footer={
        <>
          <DismissButton>{translateUi('取消')}</DismissButton>
          <button
            id="tw-photoclean-start"
            type="button"
            className="tw-button primary"
            disabled={!ready}
            onClick={() => void start()}
          >
            {translateUi('另存副本 (Enter)')}
          </button>
        </>
      }
    >
      <PathList paths={paths.map((p) => itemName(p) || p)} />
      {skipped > 0 && (
        <p className="dialog-note">
          {translateUi('另有 {0} 個不是 JPEG、PNG、WebP 照片的項目不處理。', skipped)}
        </p>
      )}
      <TextField
        id="tw-photoclean-dest"
        label={translateUi('副本存到')}
        value={dest}
        autoFocus
        onChange={(e) => setDest(e.target.value)}
        onKeyDown={onEnter(() => void start())}
      />
      {refusal !== null && (
        <p className="dialog-error" role="alert">
          {refusal}
        </p>
      )}
      <p className="dialog-note">
        {translateUi('副本去掉 GPS 位置、相機、拍攝時間和附加的影片,畫質不變;原檔不動。')}
      </p>
    </DialogFrame>
  );
}
