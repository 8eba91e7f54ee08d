// The verify dialog: checks every file a checksum file lists and shows the outcome as it
// arrives — the ring, the counts, a mosaic of the entries and, at the end, the problems, the
// report for the clipboard and the selection of the problem files in the panel.

import { useEffect, useReducer, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { api, errorText } from '../../core/api';
import { formatNumber } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { itemName, parentPath } from '../../core/paths';
import {
  mosaic,
  PROBLEM_ROWS,
  problemNames,
  problemsOf,
  reportText,
  runningLine,
  sameFolder,
  startThroughput,
  trackThroughput,
  verifyDoneLine,
  verifyFraction,
  verifyHeading,
  verifyRing,
  type Counts,
  type ItemStatus,
  type JobProgressRecord,
  type VerifyReport,
} from './checksumModel';
import { followJob, type FollowedJob } from './followJob';
import { Ring } from './Ring';
import './checksums.css';

type Filter = 'all' | 'mismatch' | 'missing' | 'error';
/** The mark of a problem row's status. */
function badge(status: Exclude<ItemStatus, 'ok'>): string {
  if (status === 'mismatch') return translateUi('不符');
  if (status === 'missing') return translateUi('缺檔');
  return translateUi('無法檢查');
}

export function ChecksumVerifyDialog({ dialog }: { dialog: DialogOf<'checksum-verify'> }) {
  const { path } = dialog;
  const [phase, setPhase] = useState<'running' | 'done' | 'failed'>('running');
  const [failure, setFailure] = useState('');
  const [progress, setProgress] = useState<JobProgressRecord | null>(null);
  const [report, setReport] = useState<VerifyReport | null>(null);
  const [filter, setFilter] = useState<Filter>('all');
  const rate = useRef(startThroughput());
  // Entries by index, and their live counts; redrawn at most once per display frame.
  const statuses = useRef<(ItemStatus | undefined)[]>([]);
  const names = useRef<string[]>([]);
  const counts = useRef<Counts>({ ok: 0, mismatch: 0, missing: 0, error: 0 });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const frame = useRef<number | null>(null);
  const job = useRef<FollowedJob | null>(null);
  const running = useRef(true);

  useEffect(() => {
    const schedule = () => {
      frame.current ??= requestAnimationFrame(() => {
        frame.current = null;
        redraw();
      });
    };
    job.current = followJob(() => api.runChecksumVerify(path), {
      progress: (p) => {
        rate.current = trackThroughput(rate.current, p.bytesDone, Date.now());
        setProgress(p);
      },
      item: (item) => {
        if (statuses.current[item.index] === undefined) counts.current[item.status] += 1;
        statuses.current[item.index] = item.status;
        names.current[item.index] = item.name;
        schedule();
      },
      done: (done) => {
        running.current = false;
        const data = done.data as { report?: VerifyReport } | null | undefined;
        if (done.ok && data?.report) {
          setReport(data.report);
          setPhase('done');
        } else {
          setFailure(done.error ? errorText(done.error) : translateUi('驗證失敗'));
          setPhase('failed');
        }
      },
      failed: (err) => {
        running.current = false;
        setFailure(errorText(err));
        setPhase('failed');
      },
    });
    return () => {
      // Closing the dialog in any way stops a running verification.
      if (running.current) job.current?.cancel();
      job.current?.stop();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, [path]);

  const live = report ?? counts.current;
  const problems = problemsOf(live);
  const ring = verifyRing(phase, report);
  const fraction = verifyFraction(phase, report, progress);
  const cells = mosaic(statuses.current, progress?.filesTotal ?? 0);
  const problemItems = (report?.items ?? []).filter(
    (i) => i.status !== 'ok' && (filter === 'all' || i.status === filter),
  );
  const selectable = report ? problemNames(report) : [];
  const fileName = itemName(path);

  const stop = () => job.current?.cancel();
  const copyReport = () => {
    if (!report) return;
    navigator.clipboard?.writeText(reportText(fileName, report)).catch(() => undefined);
    panelStore.toast(translateUi('已複製報告'));
  };
  const selectProblems = () => {
    const side = panelStore.get().side;
    const folder = panelStore.activeTab(side).path;
    if (!sameFolder(folder, parentPath(path) ?? '')) {
      panelStore.toast(translateUi('目前的面板不在校驗檔所在的資料夾,無法選取'));
      return;
    }
    panelStore.patchTab(side, { selected: new Set(selectable) });
    panelStore.setDialog(null);
  };

  const footer =
    phase === 'running' ? (
      <button type="button" id="tw-verify-stop" onClick={stop}>
        {translateUi('取消驗證')}
      </button>
    ) : (
      <>
        {report && (
          <button type="button" id="tw-verify-copy" onClick={copyReport}>
            {translateUi('複製報告')}
          </button>
        )}
        {report && problems > 0 && (
          <button type="button" id="tw-verify-select" onClick={selectProblems}>
            {translateUi('在面板中選取有問題的檔案 ({0})', selectable.length)}
          </button>
        )}
        <DismissButton autoFocus>{translateUi('關閉')}</DismissButton>
      </>
    );

  return (
    <DialogFrame
      title={translateUi('校驗檔驗證')}
      sub={fileName}
      size="medium"
      maximizable
      footer={footer}
    >
      <div className="checksum-top">
        <Ring fraction={fraction} state={ring} />
        <div>
          <p id="tw-verify-heading" className={`checksum-heading ${ring === 'bad' ? 'bad' : ''}`}>
            {verifyHeading(phase, report, counts.current)}
          </p>
          <p className="dialog-note" id="tw-verify-line">
            {phase === 'running'
              ? runningLine(progress, rate.current.rate)
              : report
                ? verifyDoneLine(report)
                : ''}
          </p>
          {phase === 'running' && progress?.current && (
            <p className="dialog-note">
              <span className="spinner" aria-hidden="true" /> {progress.current}
            </p>
          )}
          {phase === 'failed' && (
            <p className="dialog-error" role="alert" id="tw-verify-error">
              {failure}
            </p>
          )}
        </div>
      </div>
      <div className="checksum-pills" id="tw-verify-counts">
        {(
          [
            ['ok', translateUi('相符')],
            ['mismatch', translateUi('不符')],
            ['missing', translateUi('缺檔')],
            ['error', translateUi('無法檢查')],
          ] as const
        ).map(([key, label]) => (
          <span
            key={key}
            data-status={key}
            className={`checksum-pill ${key !== 'ok' && live[key] > 0 ? 'hot' : ''}`}
          >
            {label} {formatNumber(live[key])}
          </span>
        ))}
      </div>
      <div className="checksum-mosaic" id="tw-verify-mosaic">
        {cells.cells.map((status, i) => (
          <span
            key={i}
            className="checksum-cell"
            data-status={status}
            title={cells.per === 1 ? (names.current[i] ?? '') : undefined}
          />
        ))}
      </div>
      {cells.per > 1 && (
        <p className="dialog-note">
          {translateUi('每一格代表 {0} 個檔案,顯示其中最嚴重的狀態。', cells.per)}
        </p>
      )}
      {phase === 'done' && report && problems > 0 && (
        <>
          <div className="checksum-formats" role="group">
            {(
              [
                ['all', translateUi('全部問題 {0}', formatNumber(problems))],
                ['mismatch', translateUi('不符 {0}', formatNumber(report.mismatch))],
                ['missing', translateUi('缺檔 {0}', formatNumber(report.missing))],
                ['error', translateUi('無法檢查 {0}', formatNumber(report.error))],
              ] as const
            ).map(([key, label]) => (
              <button
                type="button"
                key={key}
                aria-pressed={filter === key}
                onClick={() => setFilter(key)}
              >
                {label}
              </button>
            ))}
          </div>
          <ul className="checksum-problems" id="tw-verify-problems">
            {problemItems.slice(0, PROBLEM_ROWS).map((item) => (
              <li key={item.index} data-status={item.status}>
                <span className="checksum-badge">
                  {badge(item.status as Exclude<ItemStatus, 'ok'>)}
                </span>{' '}
                {item.name}{' '}
                <span className="dialog-note">
                  {item.status === 'mismatch'
                    ? `${translateUi('預期')} ${item.expected} ${translateUi('實際')} ${item.actual ?? ''}`
                    : item.status === 'error'
                      ? errorText(item.message)
                      : translateUi('找不到這個檔案')}
                </span>
              </li>
            ))}
          </ul>
          {problemItems.length > PROBLEM_ROWS && (
            <p className="dialog-note">
              {translateUi(
                '還有 {0} 個沒有列出,可用「複製報告」取得完整清單。',
                problemItems.length - PROBLEM_ROWS,
              )}
            </p>
          )}
        </>
      )}
    </DialogFrame>
  );
}
