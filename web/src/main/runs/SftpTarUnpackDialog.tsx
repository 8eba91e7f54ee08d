// The server unpacks a TAR archive of an SFTP folder into a new folder on itself. The dialog
// first has the server read the archive (its members, their total size, the first names and the
// version of the archive as read), then unpacks exactly that version: an archive changed in
// between is refused by the server. Escape while the server reads closes the dialog; while it
// unpacks, Escape stops the job and the dialog says how it ended.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { TextField } from '../../components/fields';
import { api, errorText, type JobDone } from '../../core/api';
import { formatSize } from '../../core/formats';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { itemName } from '../../core/paths';
import { followJob, type FollowedJob } from '../checksums/followJob';
import { previewOf, tarFormatOf, unpackLabel, type TarPreview } from './sftpTar';

type Stage = 'reading' | 'ready' | 'unpacking' | 'unreadable';

export function SftpTarUnpackDialog({ dialog }: { dialog: DialogOf<'sftp-tar-unpack'> }) {
  const { directory, archive, side } = dialog;
  const format = tarFormatOf(itemName(archive)) ?? 'tar';
  const [dest, setDest] = useState(dialog.dest);
  const [stage, setStage] = useState<Stage>('reading');
  const [preview, setPreview] = useState<TarPreview | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const job = useRef<FollowedJob | null>(null);

  // The job of the moment ends: null when it went well, else the text for the user.
  function follow(
    start: () => Promise<number>,
    ended: (done: JobDone | null, failure: string | null) => void,
  ): void {
    const followed = followJob(start, {
      done: (done) => {
        followed.stop();
        job.current = null;
        ended(done, done.ok ? null : (done.error ?? translateUi('操作失敗')));
      },
      failed: (err) => {
        followed.stop();
        job.current = null;
        ended(null, errorText(err));
      },
    });
    job.current = followed;
  }

  useEffect(() => {
    follow(
      () => api.runSftpTar(directory, format, { kind: 'preview', source: archive }),
      (done, text) => {
        const read = done !== null && text === null ? previewOf(done.data) : null;
        if (read === null) {
          setFailure(text ?? translateUi('操作失敗'));
          setStage('unreadable');
          return;
        }
        setPreview(read);
        setStage('ready');
      },
    );
    // Closing the dialog while the server reads stops the reading.
    return () => {
      job.current?.cancel();
      job.current?.stop();
    };
    // The archive is fixed for the dialog's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const folder = dest.trim();
  const ready = stage === 'ready' && preview !== null && folder !== '';

  function start(): void {
    if (!ready || preview === null) return;
    setStage('unpacking');
    setFailure(null);
    follow(
      async () => {
        const id = await api.runSftpTar(directory, format, {
          kind: 'unpack',
          source: archive,
          dest: folder,
          version: preview.version,
        });
        panelStore.trackJob(id, 'sftp-archive', unpackLabel(archive, folder));
        return id;
      },
      (_done, text) => {
        if (text === null) {
          panelStore.setDialog(null);
          panelStore.patchTab(side, { selected: new Set() });
          return;
        }
        setFailure(text);
        setStage('ready');
      },
    );
  }

  const unpacking = stage === 'unpacking';
  const more = preview === null ? 0 : preview.count - preview.entries.length;
  return (
    <DialogFrame
      title={translateUi('伺服器端 TAR 解壓')}
      sub={itemName(archive) || archive}
      size="medium"
      onClose={unpacking ? () => job.current?.cancel() : undefined}
      footer={
        <>
          {unpacking ? (
            <button type="button" id="tw-sftp-tar-stop" onClick={() => job.current?.cancel()}>
              {translateUi('取消 (Esc)')}
            </button>
          ) : (
            <DismissButton id="tw-sftp-tar-cancel">{translateUi('取消')}</DismissButton>
          )}
          <button
            id="tw-sftp-tar-unpack"
            type="button"
            className="tw-button primary"
            disabled={!ready}
            onClick={start}
          >
            {translateUi('解壓縮 (Enter)')}
          </button>
        </>
      }
    >
      <TextField
        id="tw-sftp-tar-dest"
        label={translateUi('解到哪個資料夾')}
        value={dest}
        autoFocus
        disabled={unpacking}
        onChange={(e) => setDest(e.target.value)}
      />
      {stage === 'reading' && <p className="dialog-note">{translateUi('伺服器正在讀取壓縮檔…')}</p>}
      {preview !== null && (
        <>
          <p id="tw-sftp-tar-summary" className="dialog-note">
            {translateUi('{0} 個項目,共 {1}', preview.count, formatSize(preview.bytes))}
          </p>
          <ul className="dialog-lines" id="tw-sftp-tar-entries">
            {preview.entries.map((entry) => (
              <li key={entry}>{entry}</li>
            ))}
            {more > 0 && <li>{translateUi('…還有 {0} 個項目', more)}</li>}
          </ul>
        </>
      )}
      {unpacking && <p className="dialog-note">{translateUi('伺服器正在解壓…')}</p>}
      {failure !== null && (
        <p id="tw-sftp-tar-failure" className="dialog-error" role="alert">
          {translateBackend(failure)}
        </p>
      )}
    </DialogFrame>
  );
}
