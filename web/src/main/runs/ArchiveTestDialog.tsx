// The archive test dialog: tests the archives one after another, each as one job, and shows a
// verdict per archive with its damaged members. An archive that needs a password (or got a
// wrong one) asks for it here and is tested again; cancelling stops the running test and skips
// the archives after it.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { api, errorText, type JobDone } from '../../core/api';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { archivePasswordFailure } from '../../core/store/failures';
import { ProgressBar } from '../../jobs/JobTray';
import { ArchivePasswordForm } from '../../prompts/ArchivePasswordDialog';
import type { JobProgressRecord } from '../checksums/checksumModel';
import { followJob, type FollowedJob } from '../checksums/followJob';
import {
  badLines,
  hasProblem,
  reportOf,
  resultText,
  verdict,
  type ArchiveTestState,
} from './archiveTest';
import './archiveTest.css';

export function ArchiveTestDialog({ dialog }: { dialog: DialogOf<'archive-test'> }) {
  const { paths } = dialog;
  const [states, setStates] = useState<ArchiveTestState[]>(() =>
    paths.map(() => ({ state: 'waiting' })),
  );
  const [progress, setProgress] = useState<JobProgressRecord | null>(null);
  const [ask, setAsk] = useState<{ at: number; wrong: boolean; error: string } | null>(null);
  const [running, setRunning] = useState(true);
  const job = useRef<FollowedJob | null>(null);
  const stopped = useRef(false);
  const at = useRef(0);

  const put = (i: number, s: ArchiveTestState) =>
    setStates((list) => list.map((old, k) => (k === i ? s : old)));

  const finish = () => {
    job.current = null;
    setProgress(null);
    setRunning(false);
  };

  const next = (i: number) => {
    if (stopped.current || i >= paths.length) {
      finish();
      return;
    }
    at.current = i;
    put(i, { state: 'running' });
    setProgress(null);
    const followed = followJob(() => api.runArchiveTest(paths[i]), {
      progress: (p) => setProgress(p),
      done: (done: JobDone) => {
        followed.stop();
        ended(i, done);
      },
      failed: (err) => {
        followed.stop();
        put(i, { state: 'error', error: errorText(err) });
        next(i + 1);
      },
    });
    job.current = followed;
  };

  const ended = (i: number, done: JobDone) => {
    const report = done.ok ? reportOf(done.data) : null;
    if (report !== null) {
      put(i, { state: 'report', report });
      if (report.cancelled) stopped.current = true;
      next(i + 1);
      return;
    }
    const error = done.error ?? translateUi('測試失敗');
    const password = archivePasswordFailure(error);
    if (password !== null && !done.cancelled && !stopped.current) {
      // The same archive again once its password is kept.
      job.current = null;
      setProgress(null);
      setAsk({ at: i, wrong: password === 'bad', error });
      return;
    }
    put(i, { state: 'error', error });
    next(i + 1);
  };

  useEffect(() => {
    stopped.current = false;
    next(0);
    return () => {
      // Closing the dialog in any way stops a running test.
      stopped.current = true;
      job.current?.cancel();
      job.current?.stop();
    };
    // The list is fixed for the dialog's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const cancel = () => {
    stopped.current = true;
    if (ask !== null) {
      put(ask.at, { state: 'error', error: ask.error });
      setAsk(null);
      finish();
      return;
    }
    job.current?.cancel();
  };

  const copy = () => {
    navigator.clipboard?.writeText(resultText(paths, states)).catch(() => undefined);
    panelStore.toast(translateUi('已複製測試結果'));
  };

  const problems = states.filter(hasProblem).length;
  const sub = running
    ? translateUi('{0} / {1} 個壓縮檔', Math.min(at.current + 1, paths.length), paths.length)
    : problems > 0
      ? translateUi('{0} 個壓縮檔有問題', problems)
      : translateUi('全部正常');
  const percent =
    progress && progress.bytesTotal > 0
      ? Math.min(100, (progress.bytesDone / progress.bytesTotal) * 100)
      : null;

  return (
    <DialogFrame
      title={translateUi('測試壓縮檔')}
      sub={sub}
      size="medium"
      onClose={running ? cancel : undefined}
      footer={
        running ? (
          <button type="button" id="tw-archive-test-cancel" onClick={cancel}>
            {translateUi('取消 (Esc)')}
          </button>
        ) : (
          <>
            <button type="button" id="tw-archive-test-copy" onClick={copy}>
              {translateUi('複製結果')}
            </button>
            <DismissButton id="tw-archive-test-close" autoFocus>
              {translateUi('關閉')}
            </DismissButton>
          </>
        )
      }
    >
      <p className="dialog-note">
        {translateUi(
          '只讀取,不會修改壓縮檔。每個項目都會完整讀出,由壓縮格式本身的校驗碼(CRC 等)檢查。',
        )}
      </p>
      <ul className="archive-test-list" id="tw-archive-test-list">
        {paths.map((path, i) => {
          const s = states[i];
          const lines = s.state === 'report' ? badLines(s.report) : null;
          return (
            <li key={path} data-state={s.state} data-problem={hasProblem(s)}>
              <div className="archive-test-path">{path}</div>
              {s.state !== 'running' && <div className="archive-test-verdict">{verdict(s)}</div>}
              {s.state === 'running' && (
                <>
                  <ProgressBar percent={percent} />
                  <div className="dialog-note">
                    {progress?.current
                      ? translateUi('正在讀取:{0}', progress.current)
                      : translateUi('準備中…')}
                  </div>
                </>
              )}
              {lines && lines.lines.length > 0 && (
                <ul className="archive-test-bad">
                  {lines.lines.map((line, k) => (
                    <li key={k}>{line}</li>
                  ))}
                  {lines.more !== null && <li>{lines.more}</li>}
                </ul>
              )}
              {s.state === 'report' && s.report.fatal !== null && (
                <p className="dialog-error">{translateBackend(s.report.fatal)}</p>
              )}
              {ask?.at === i && (
                <ArchivePasswordForm
                  archive={path}
                  wrong={ask.wrong}
                  onAccepted={() => {
                    setAsk(null);
                    next(i);
                  }}
                />
              )}
            </li>
          );
        })}
      </ul>
    </DialogFrame>
  );
}
