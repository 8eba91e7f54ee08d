// The server packs items of an SFTP folder into a new TAR archive on itself: the archive's path
// and format, then one job the dialog follows to its end. A failure stays in the dialog, so the
// name can be changed and the pack tried again; Escape while the server works stops the job.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { TextField } from '../../components/fields';
import { api, errorText, type JobDone } from '../../core/api';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { nameRefusal } from '../../jobs/compress';
import { PathList } from '../../jobs/PathList';
import { shownNames } from '../../jobs/transfer';
import { followJob, type FollowedJob } from '../checksums/followJob';
import { packLabel, tarFormatOf, withTarFormat, type TarFormat } from './sftpTar';

export function SftpTarPackDialog({ dialog }: { dialog: DialogOf<'sftp-tar-pack'> }) {
  const { directory, sources, proposed, side } = dialog;
  const [format, setFormat] = useState<TarFormat>('tar');
  const [path, setPath] = useState(proposed);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const job = useRef<FollowedJob | null>(null);
  useEffect(() => () => job.current?.stop(), []);

  const dest = path.trim();
  const refusal = dest === '' ? null : nameRefusal(format, dest);
  const blocked = running || dest === '' || refusal !== null;

  // A typed name brings its format along, so the name never says another format.
  function changePath(to: string): void {
    setPath(to);
    const named = tarFormatOf(to.trim());
    if (named !== null) setFormat(named);
  }

  function start(): void {
    if (blocked) return;
    setRunning(true);
    setFailure(null);
    const ended = (text: string | null) => {
      followed.stop();
      job.current = null;
      if (text === null) {
        panelStore.setDialog(null);
        panelStore.patchTab(side, { selected: new Set() });
        return;
      }
      setFailure(text);
      setRunning(false);
    };
    const followed = followJob(
      async () => {
        const id = await api.runSftpTar(directory, format, { kind: 'pack', sources, dest });
        panelStore.trackJob(id, 'sftp-archive', packLabel(sources.length, dest));
        return id;
      },
      {
        done: (done: JobDone) => ended(done.ok ? null : (done.error ?? translateUi('操作失敗'))),
        failed: (err) => ended(errorText(err)),
      },
    );
    job.current = followed;
  }

  return (
    <DialogFrame
      title={translateUi('伺服器端 TAR 壓縮')}
      sub={translateUi('{0} 個項目', sources.length)}
      size="medium"
      onClose={running ? () => job.current?.cancel() : undefined}
      footer={
        <>
          {running ? (
            <button type="button" id="tw-sftp-tar-stop" onClick={() => job.current?.cancel()}>
              {translateUi('取消 (Esc)')}
            </button>
          ) : (
            <DismissButton id="tw-sftp-tar-cancel">{translateUi('取消')}</DismissButton>
          )}
          <button
            id="tw-sftp-tar-pack"
            type="button"
            className="tw-button primary"
            disabled={blocked}
            onClick={start}
          >
            {translateUi('壓縮 (Enter)')}
          </button>
        </>
      }
    >
      <PathList paths={shownNames(sources)} />
      <TextField
        id="tw-sftp-tar-path"
        label={translateUi('壓縮檔位置')}
        value={path}
        autoFocus
        disabled={running}
        onChange={(e) => changePath(e.target.value)}
      />
      <label className="dialog-field">
        {translateUi('格式')}
        <select
          id="tw-sftp-tar-format"
          className="tw-input"
          value={format}
          disabled={running}
          onChange={(e) => {
            const to = e.target.value as TarFormat;
            setPath((p) => withTarFormat(p, to));
            setFormat(to);
          }}
        >
          <option value="tar">{translateUi('TAR（打包，無壓縮）')}</option>
          <option value="tar.gz">TAR.GZ</option>
        </select>
      </label>
      <p className="dialog-note">{translateUi('由伺服器打包,檔案內容不經過網路。')}</p>
      {refusal !== null && (
        <p className="dialog-error" role="alert">
          {refusal}
        </p>
      )}
      {running && <p className="dialog-note">{translateUi('伺服器正在打包…')}</p>}
      {failure !== null && (
        <p id="tw-sftp-tar-failure" className="dialog-error" role="alert">
          {translateBackend(failure)}
        </p>
      )}
    </DialogFrame>
  );
}
