// The background-activity panel at the foot of the main window: one row per followed job with its
// status, bar and cancel button, and the line about the job that ended last.

import { api } from '../core/api';
import { formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import type { JobRecord } from '../core/panelStore';
import { jobStatus, jobSummary, progressPercent, progressText } from '../core/store/jobs';
import { useStore } from '../main/useStore';

export function ProgressBar({ percent }: { percent: number | null }) {
  return (
    <div
      className={percent === null ? 'job-bar indeterminate' : 'job-bar'}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent === null ? undefined : Math.round(percent)}
    >
      {percent !== null && <div className="job-bar-fill" style={{ width: `${percent}%` }} />}
    </div>
  );
}

function JobRow({ job }: { job: JobRecord }) {
  const { done, progress } = job;
  const rate = progress?.bytesPerSecond;
  const detail = done
    ? done.ok
      ? jobSummary(done)
      : translateBackend(done.error ?? '')
    : progressText(progress);
  return (
    <div id={`tw-job-${job.id}`} className={done ? 'job-row done' : 'job-row'}>
      <div className="job-head">
        {done ? `${jobStatus(job)} · ${job.label}` : job.label}
        {!done && <span className="job-status"> {jobStatus(job)}</span>}
      </div>
      {!done && <ProgressBar percent={progressPercent(progress)} />}
      <div className="job-detail">{detail}</div>
      {!done && (
        <div className="job-foot">
          {typeof rate === 'number' && (
            <span>{translateUi('傳輸速度 {0}/s', formatSize(rate))}</span>
          )}
          <button
            type="button"
            className="tw-button job-cancel"
            onClick={() => api.cancelJob(job.id).catch(() => undefined)}
          >
            {translateUi('取消')}
          </button>
        </div>
      )}
    </div>
  );
}

function LastJobLine() {
  const last = useStore((s) => s.lastJob);
  if (!last) return null;
  const status = last.outcomeUnknown
    ? translateUi('遠端作業結果未確認')
    : last.cancelled
      ? translateUi('已取消')
      : last.ok
        ? translateUi('完成')
        : translateUi('失敗');
  const line = translateUi('最近一筆作業結果：{0} · {1}', last.label, status);
  return (
    <div id="tw-last-job" className="job-last" role="status">
      {last.detail ? `${line} · ${last.detail}` : line}
    </div>
  );
}

export function JobTray() {
  const jobs = useStore((s) => s.jobs);
  const rows = Object.values(jobs).sort((a, b) => a.startedAt - b.startedAt || a.id - b.id);
  return (
    <section className="activity-tray" aria-label={translateUi('背景作業')}>
      <LastJobLine />
      {rows.map((job) => (
        <JobRow key={job.id} job={job} />
      ))}
    </section>
  );
}
