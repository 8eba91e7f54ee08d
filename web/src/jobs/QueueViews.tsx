// The transfer queue's panel (its items with their controls) and the summary shown when the
// queue turns idle with results that need attention.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api } from '../core/api';
import { formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import {
  panelStore,
  type DialogOf,
  type JobProgress,
  type QueueItem,
  type QueueResult,
} from '../core/panelStore';
import { cancelPartialTexts, needsAttention } from '../core/store/jobs';
import { useStore } from '../main/useStore';
import { ProgressBar } from './JobTray';

/** Runs a queue command; a failure is shown as a toast. */
function queueCall(call: () => Promise<unknown>): void {
  call().catch((err: unknown) => panelStore.toast(String(err), 'error'));
}

function stateLabel(state: string): string {
  switch (state) {
    case 'pending':
      return translateUi('等待中');
    case 'running':
      return translateUi('執行中');
    case 'done':
      return translateUi('完成');
    case 'failed':
      return translateUi('失敗');
    case 'cancelled':
      return translateUi('已取消');
    default:
      return state;
  }
}

function itemNote(item: QueueItem): string {
  if (item.state === 'failed') return translateBackend(item.error ?? '');
  if (item.state === 'done' && (item.problems ?? 0) > 0)
    return translateUi('{0} 個項目有問題', item.problems);
  return item.dest ?? '';
}

function RunningProgress({ progress }: { progress: JobProgress | null }) {
  let percent: number | null = null;
  let detail = '';
  if (progress) {
    const { filesDone, filesTotal, bytesDone, bytesTotal } = progress;
    if (bytesTotal > 0) percent = Math.min(100, (bytesDone / bytesTotal) * 100);
    else if (filesTotal > 0) percent = Math.min(100, (filesDone / filesTotal) * 100);
    detail =
      bytesTotal > 0
        ? `${filesDone}/${filesTotal} · ${formatSize(bytesDone)} / ${formatSize(bytesTotal)}`
        : `${filesDone}/${filesTotal}`;
  }
  return (
    <>
      <ProgressBar percent={percent} />
      {detail && <div className="job-detail">{detail}</div>}
    </>
  );
}

function QueueRow({ item, first, last }: { item: QueueItem; first: boolean; last: boolean }) {
  const job = useStore((s) => (typeof item.job === 'number' ? s.jobs[item.job] : undefined));
  const base = `tw-queue-item-${item.qid}`;
  return (
    <li id={base} className={`queue-row ${item.state}`}>
      <span className="queue-state">{stateLabel(item.state)}</span>
      <span className="queue-label">{item.label}</span>
      <span className="queue-note">{itemNote(item)}</span>
      {item.state === 'running' && (
        <div id={`${base}-progress`} className="queue-progress">
          <RunningProgress progress={job?.progress ?? null} />
          <button
            id={`${base}-cancel`}
            type="button"
            className="tw-button"
            onClick={() => {
              if (typeof item.job === 'number') {
                const jobId = item.job;
                queueCall(() => api.cancelJob(jobId));
              }
            }}
          >
            {translateUi('取消')}
          </button>
        </div>
      )}
      {item.state === 'pending' && (
        <span className="queue-controls">
          <button
            id={`${base}-up`}
            type="button"
            className="tw-button"
            disabled={first}
            onClick={() => queueCall(() => api.queueMove(item.qid, -1))}
          >
            ↑
          </button>
          <button
            id={`${base}-down`}
            type="button"
            className="tw-button"
            disabled={last}
            onClick={() => queueCall(() => api.queueMove(item.qid, 1))}
          >
            ↓
          </button>
          <button
            id={`${base}-remove`}
            type="button"
            className="tw-button"
            onClick={() => queueCall(() => api.queueRemove(item.qid))}
          >
            {translateUi('移除')}
          </button>
        </span>
      )}
    </li>
  );
}

export function QueueDialog() {
  const queue = useStore((s) => s.queue);
  const pending = queue.items.filter((i) => i.state === 'pending');
  const running = queue.items.some((i) => i.state === 'running');
  const finished = queue.items.some(
    (i) => i.state === 'done' || i.state === 'failed' || i.state === 'cancelled',
  );
  const note = queue.paused
    ? running
      ? translateUi('佇列已暫停:正在執行的項目會做完,之後的項目不會開始。按「繼續佇列」接著做。')
      : translateUi('佇列已暫停:按「繼續佇列」才會開始下一個項目。')
    : translateUi(
        '「暫停佇列」只會讓下一個項目不開始;正在複製的項目不會中途暫停(要停下它請按「取消」)。直接按 F5 / F6 的操作不排隊,會立即同時執行。',
      );
  return (
    <DialogFrame
      title={translateUi('傳輸佇列')}
      sub={
        queue.paused
          ? translateUi('已暫停 · {0} 個等待中', pending.length)
          : translateUi('{0} 個等待中', pending.length)
      }
      size="medium"
      footer={
        <>
          {finished && (
            <button
              id="tw-queue-clear"
              type="button"
              className="tw-button"
              onClick={() => queueCall(() => api.queueClearDone())}
            >
              {translateUi('清除已結束的')}
            </button>
          )}
          <button
            id="tw-queue-pause"
            type="button"
            className="tw-button"
            onClick={() => queueCall(() => (queue.paused ? api.queueResume() : api.queuePause()))}
          >
            {queue.paused ? translateUi('繼續佇列') : translateUi('暫停佇列')}
          </button>
          <DismissButton id="tw-queue-close">{translateUi('關閉 (Esc)')}</DismissButton>
        </>
      }
    >
      {queue.items.length === 0 ? (
        <p className="dialog-note">
          {translateUi(
            '佇列是空的。在複製 / 移動對話框按 F2(或「加入佇列」),項目會排在這裡一個接一個執行。',
          )}
        </p>
      ) : (
        <ul id="tw-queue-list" className="queue-list">
          {queue.items.map((item) => (
            <QueueRow
              key={item.qid}
              item={item}
              first={pending[0]?.qid === item.qid}
              last={pending[pending.length - 1]?.qid === item.qid}
            />
          ))}
        </ul>
      )}
      <p className="dialog-note">{note}</p>
    </DialogFrame>
  );
}

function resultStatus(r: QueueResult): string {
  if (!r.ok) return translateUi('失敗');
  if (r.cancelled) return translateUi('已取消');
  if (r.errors.length > 0) return translateUi('{0} 個項目失敗', r.errors.length);
  if (r.warnings.length > 0) return translateUi('{0} 個警告', r.warnings.length);
  const skipped = Math.max(r.skipped, r.newConflicts.length);
  if (skipped > 0) return translateUi('略過 {0} 個', skipped);
  return translateUi('完成');
}

function Limited({ texts }: { texts: string[] }) {
  return (
    <ul className="dialog-lines">
      {texts.slice(0, 30).map((t, i) => (
        <li key={i}>{t}</li>
      ))}
      {texts.length > 30 && <li>{translateUi('…共 {0} 個', texts.length)}</li>}
    </ul>
  );
}

function ResultBlock({ result }: { result: QueueResult }) {
  const [undone, setUndone] = useState(false);
  const shortenedText =
    result.shortened > 0
      ? translateUi('{0} 個過長的檔名已自動縮短(結尾加 ~N)', result.shortened)
      : null;
  const messages = [...result.errors, ...result.warnings];
  return (
    <div className="queue-result">
      <div className="queue-result-head">
        {result.label} · {resultStatus(result)}
      </div>
      {result.error && <div className="dialog-error">{translateBackend(result.error)}</div>}
      {messages.length > 0 && <Limited texts={messages.map(translateBackend)} />}
      {result.newConflicts.length > 0 && (
        <>
          <p className="dialog-note">
            {translateUi(
              '排進佇列之後,目的地才出現這些同名項目(可能是前面的佇列項目放的);依你選的「略過」沒有覆蓋:',
            )}
          </p>
          <Limited texts={result.newConflicts} />
        </>
      )}
      {result.skipped > 0 && (
        <p className="dialog-note">
          {translateUi('{0} 個項目因目的地已有同名項目而略過(沒有覆蓋)。', result.skipped)}
        </p>
      )}
      {shortenedText && <p className="dialog-note">{shortenedText}</p>}
      {result.partial && (
        <>
          {cancelPartialTexts(result.partial).map((line, i) => (
            <p key={i} className="dialog-note">
              {line}
            </p>
          ))}
          {undone ? (
            <span>{translateUi('已收回')}</span>
          ) : (
            <button
              id={`tw-queue-undo-${result.qid}`}
              type="button"
              className="tw-button"
              onClick={() => {
                const journalId = result.partial!.journalId;
                void panelStore.undoJournal(journalId).then((ok) => ok && setUndone(true));
              }}
            >
              {translateUi('全部收回')}
            </button>
          )}
        </>
      )}
    </div>
  );
}

export function QueueSummaryDialog({ dialog }: { dialog: DialogOf<'queue-summary'> }) {
  const { results } = dialog;
  const attention = results.filter(needsAttention);
  const smooth = results.filter((r) => !needsAttention(r));
  const smoothShortened = smooth.reduce((n, r) => n + r.shortened, 0);
  return (
    <DialogFrame
      title={translateUi('佇列已結束')}
      sub={translateUi('{0} 個項目 · {1} 個需要注意', results.length, attention.length)}
      size="medium"
      footer={
        <>
          <button
            id="tw-queue-summary-open"
            type="button"
            className="tw-button"
            onClick={() => panelStore.setDialog({ type: 'queue' })}
          >
            {translateUi('開啟佇列')}
          </button>
          <DismissButton id="tw-queue-summary-close" autoFocus>
            {translateUi('關閉 (Esc)')}
          </DismissButton>
        </>
      }
    >
      <div id="tw-queue-summary">
        {smooth.length > 0 && (
          <p className="dialog-note">
            {translateUi('其他 {0} 個項目順利完成。', smooth.length)}
            {smoothShortened > 0 &&
              translateUi('{0} 個過長的檔名已自動縮短(結尾加 ~N)', smoothShortened)}
          </p>
        )}
        {attention.map((r) => (
          <ResultBlock key={r.qid} result={r} />
        ))}
      </div>
    </DialogFrame>
  );
}
