// The SHA-256 of remote files computed by their server: one job for the files, the digest or
// the error of each as the job reports it. Closing the dialog stops a running job.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { api, errorText, type JobDone } from '../../core/api';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import type { JobProgressRecord } from '../checksums/checksumModel';
import { followJob, type FollowedJob } from '../checksums/followJob';
import { sha256Report, type Sha256Entry } from './sftpSha256';

export function SftpSha256Dialog({ dialog }: { dialog: DialogOf<'sftp-sha256'> }) {
  const { directory, paths } = dialog;
  const [entries, setEntries] = useState<Sha256Entry[]>([]);
  const [progress, setProgress] = useState<JobProgressRecord | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [running, setRunning] = useState(true);
  const job = useRef<FollowedJob | null>(null);

  useEffect(() => {
    const followed = followJob(() => api.runSftpSha256(directory, paths), {
      progress: (p) => setProgress(p),
      done: (done: JobDone) => {
        followed.stop();
        job.current = null;
        if (done.ok) setEntries(sha256Report(done.data));
        else setFailure(done.error ?? translateUi('操作失敗'));
        setRunning(false);
      },
      failed: (err) => {
        followed.stop();
        job.current = null;
        setFailure(errorText(err));
        setRunning(false);
      },
    });
    job.current = followed;
    return () => {
      job.current?.cancel();
      job.current?.stop();
    };
    // The files are fixed for the dialog's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const copy = () => {
    const text = entries
      .map((e) => (e.sha256 !== null ? `${e.sha256}  ${e.path}` : `! ${e.path}: ${e.error}`))
      .join('\n');
    navigator.clipboard?.writeText(text).catch(() => undefined);
    panelStore.toast(translateUi('已複製'));
  };

  return (
    <DialogFrame
      title={translateUi('SFTP SHA-256 校驗')}
      sub={
        running && progress?.current
          ? translateUi('{0} / {1} 個檔案', progress.filesDone + 1, paths.length)
          : undefined
      }
      size="medium"
      onClose={running ? () => job.current?.cancel() : undefined}
      footer={
        running ? (
          <button type="button" id="tw-sftp-sha256-cancel" onClick={() => job.current?.cancel()}>
            {translateUi('取消 (Esc)')}
          </button>
        ) : (
          <>
            {entries.length > 0 && (
              <button type="button" id="tw-sftp-sha256-copy" onClick={copy}>
                {translateUi('複製結果')}
              </button>
            )}
            <DismissButton id="tw-sftp-sha256-close" autoFocus>
              {translateUi('關閉')}
            </DismissButton>
          </>
        )
      }
    >
      {running && <p className="dialog-note">{translateUi('伺服器正在計算…')}</p>}
      {failure !== null && <p className="dialog-error">{translateBackend(failure)}</p>}
      <ul className="dialog-lines" id="tw-sftp-sha256-list">
        {entries.map((e) => (
          <li key={e.path} data-path={e.path}>
            <div>{e.path}</div>
            {e.sha256 !== null ? (
              <code className="tw-sftp-sha256-digest">{e.sha256}</code>
            ) : (
              <div className="dialog-error">{translateBackend(e.error ?? '')}</div>
            )}
          </li>
        ))}
      </ul>
    </DialogFrame>
  );
}
