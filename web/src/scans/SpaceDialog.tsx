// The space advisor: where the space of a local folder went. Folders that a project rule knows
// to be regenerable (dependencies, build outputs, caches) are listed by project with the command
// that rebuilds them; those certainly regenerable are preselected for deletion, which goes
// through the ordinary delete dialog. The biggest other files and folders follow; the AI can be
// asked what they are and whether they can go.

import { useCallback, useEffect, useState } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api } from '../core/api';
import { formatNumber, formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { withToggled } from '../core/sets';
import { groupByProject, readSpaceReport, type SpaceReport } from './spaceReport';
import { AdviceLine, SpaceAdvice } from './SpaceAdvice';
import { useScanJob } from './useScanJob';
import type { WhatIsItem } from '../core/contract.gen';
import './scans.css';

export function SpaceDialog({ dialog }: { dialog: DialogOf<'space'> }) {
  const { root, side } = dialog;
  const [report, setReport] = useState<SpaceReport | null>(null);
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [advice, setAdvice] = useState<Map<string, WhatIsItem>>(new Map());
  const { scanning, progress, failure, run, stop } = useScanJob();

  const scan = useCallback(async () => {
    setReport(null);
    setAdvice(new Map());
    const done = await run(() => api.runSpaceScan(root));
    if (!done) return;
    const got = readSpaceReport(done.data);
    setReport(got);
    setPicked(new Set(got.findings.filter((f) => f.sure).map((f) => f.path)));
  }, [root, run]);

  useEffect(() => {
    void scan();
    return stop;
  }, [scan, stop]);

  const toggle = (path: string) => setPicked((s) => withToggled(s, path));
  const pickedBytes = report
    ? report.findings.filter((f) => picked.has(f.path)).reduce((s, f) => s + f.bytes, 0)
    : 0;
  const remove = () => {
    const paths = [...picked];
    if (paths.length > 0) panelStore.setDialog({ type: 'delete', paths, permanent: false, side });
  };

  return (
    <DialogFrame
      title={translateUi('空間顧問')}
      sub={root}
      size="large"
      footer={
        <>
          {scanning && (
            <button id="tw-space-stop" type="button" className="tw-button" onClick={stop}>
              {translateUi('停止')}
            </button>
          )}
          {/* A delete only stands in the footer while something is checked. */}
          {picked.size > 0 && (
            <button
              id="tw-space-delete"
              type="button"
              className="tw-button danger"
              onClick={remove}
            >
              {translateUi('刪除勾選的項目({0})', formatSize(pickedBytes))}
            </button>
          )}
          <button
            type="button"
            className="tw-button"
            disabled={scanning}
            onClick={() => void scan()}
          >
            {translateUi('重新掃描')}
          </button>
          <button
            type="button"
            className="tw-button"
            onClick={() => panelStore.setDialog(null)}
            autoFocus
          >
            {translateUi('關閉')}
          </button>
        </>
      }
    >
      {scanning && (
        <p className="dialog-note" id="tw-space-progress">
          <span className="spinner" aria-hidden="true" />{' '}
          {translateUi(
            '掃描中… 已看過 {0} 個項目 · {1}',
            formatNumber(progress?.filesDone ?? 0),
            progress?.current ?? '',
          )}
        </p>
      )}
      {failure !== null && (
        <p className="dialog-error" role="alert">
          {failure}
        </p>
      )}
      {report && (
        <div className="tw-space" id="tw-space-report">
          <p className="dialog-note" id="tw-space-summary">
            <b>{formatSize(report.totalBytes)}</b>{' '}
            {translateUi('{0} 個檔案', formatNumber(report.totalFiles))}
            {report.unreadable > 0 &&
              ` · ${translateUi('{0} 個資料夾讀不到', formatNumber(report.unreadable))}`}
          </p>
          {report.cut && (
            <p className="dialog-note warn">
              {report.cancelled
                ? translateUi('已停止:結果不完整')
                : translateUi('項目太多或時間太久,掃描提早結束:數字只是下限')}
            </p>
          )}
          <h4>{translateUi('可以重新產生的資料夾')}</h4>
          {report.findings.length === 0 && (
            <p className="dialog-note">{translateUi('沒有找到可以重新產生的資料夾')}</p>
          )}
          {groupByProject(report.findings).map(({ project, findings }) => (
            <section key={project} className="tw-space-project">
              <h5>{project}</h5>
              <ul>
                {findings.map((f) => (
                  <li key={f.path} data-rel={f.rel}>
                    <label>
                      <input
                        type="checkbox"
                        checked={picked.has(f.path)}
                        onChange={() => toggle(f.path)}
                      />
                      <span className="name">{f.rel}</span>
                      <span className="size">{(f.partial ? '≥ ' : '') + formatSize(f.bytes)}</span>
                      <span className="what">{translateBackend(f.what)}</span>
                      <span className="regen">
                        {translateUi('重建方式:{0}', translateBackend(f.regen))}
                      </span>
                      {!f.sure && (
                        <span className="warn">{translateUi('不一定能重建,請先確認')}</span>
                      )}
                    </label>
                  </li>
                ))}
              </ul>
            </section>
          ))}
          <h4>{translateUi('大型檔案與資料夾')}</h4>
          <SpaceAdvice
            key={report.root}
            items={report.big.map(({ rel, path, isDir, bytes, files }) => ({
              rel,
              path,
              isDir,
              bytes,
              files,
            }))}
            appData={false}
            onAdvice={setAdvice}
          />
          <ul className="dialog-lines" id="tw-space-big">
            {report.big.map((b) => (
              <li key={b.path} data-rel={b.rel}>
                {`${b.rel} · ${formatSize(b.bytes)}`}
                {b.isDir ? ` · ${translateUi('{0} 個檔案', formatNumber(b.files))}` : ''}{' '}
                <AdviceLine advice={advice.get(b.rel)} />
              </li>
            ))}
          </ul>
        </div>
      )}
    </DialogFrame>
  );
}
