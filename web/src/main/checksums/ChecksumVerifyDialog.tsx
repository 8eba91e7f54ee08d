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
  statusLabel,
  trackThroughput,
  verifyDoneLine,
  verifyFraction,
  verifyHeading,
  verifyRing,
  VerifyTally,
  type ItemStatus,
  type JobProgressRecord,
  type VerifyItem,
  type VerifyReport,
} from './checksumModel';
import { followJob, type FollowedJob } from './followJob';
import { Ring } from './Ring';
import './checksums.css';

type Filter = 'all' | 'mismatch' | 'missing' | 'error';
const PILLS: readonly ItemStatus[] = ['ok', 'mismatch', 'missing', 'error'];

/** The label of a filter button with its count. */
function filterLabel(filter: Filter, count: string): string {
  switch (filter) {
    case 'all':
      return translateUi('全部問題 {0}', count);
    case 'mismatch':
      return translateUi('不符 {0}', count);
    case 'missing':
      return translateUi('缺檔 {0}', count);
    default:
      return translateUi('無法檢查 {0}', count);
  }
}

export function ChecksumVerifyDialog({ dialog }: { dialog: DialogOf<'checksum-verify'> }) {
  const { path } = dialog;
  const [phase, setPhase] = useState<'running' | 'done' | 'failed'>('running');
  const [failure, setFailure] = useState('');
  const [progress, setProgress] = useState<JobProgressRecord | null>(null);
  const [report, setReport] = useState<VerifyReport | null>(null);
  const [filter, setFilter] = useState<Filter>('all');
  const rate = useRef(startThroughput());
  // The streamed entries: statuses by index, live counts and the problems; redrawn at most once
  // per display frame.
  const tally = useRef(new VerifyTally());
  const [problemList, setProblemList] = useState<VerifyItem[]>([]);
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
        if (tally.current.add(item)) schedule();
      },
      done: (done) => {
        running.current = false;
        const data = done.data as { report?: VerifyReport } | null | undefined;
        if (done.ok && data?.report) {
          setProblemList(tally.current.problems());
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

  const counts = tally.current.counts;
  const live = report ?? counts;
  const problems = problemsOf(live);
  const ring = verifyRing(phase, report);
  const fraction = verifyFraction(phase, report, progress);
  const cells = mosaic(tally.current.statuses, progress?.filesTotal ?? 0);
  const problemItems = problemList.filter((i) => filter === 'all' || i.status === filter);
  const selectable = report ? problemNames(problemList) : [];
  const fileName = itemName(path);

  const stop = () => job.current?.cancel();
  const copyReport = () => {
    if (!report) return;
    navigator.clipboard
      ?.writeText(reportText(fileName, report, problemList))
      .catch(() => undefined);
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
            {verifyHeading(phase, report, counts)}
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
        {PILLS.map((key) => (
          <span
            key={key}
            data-status={key}
            className={`checksum-pill ${key !== 'ok' && live[key] > 0 ? 'hot' : ''}`}
          >
            {statusLabel(key)} {formatNumber(live[key])}
          </span>
        ))}
      </div>
      <div className="checksum-mosaic" id="tw-verify-mosaic">
        {cells.cells.map((status, i) => (
          <span
            key={i}
            className="checksum-cell"
            data-status={status}
            title={cells.per === 1 ? (tally.current.names[i] ?? '') : undefined}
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
                ['all', problems],
                ['mismatch', report.mismatch],
                ['missing', report.missing],
                ['error', report.error],
              ] as const
            ).map(([key, n]) => (
              <button
                type="button"
                key={key}
                aria-pressed={filter === key}
                onClick={() => setFilter(key)}
              >
                {filterLabel(key, formatNumber(n))}
              </button>
            ))}
          </div>
          <ul className="checksum-problems" id="tw-verify-problems">
            {problemItems.slice(0, PROBLEM_ROWS).map((item) => (
              <li key={item.index} data-status={item.status}>
                <span className="checksum-badge">{statusLabel(item.status)}</span> {item.name}{' '}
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
