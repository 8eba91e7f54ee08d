// The duplicates dialog: searches a folder for files with identical contents and lets the user
// check the extra copies; before they go to the ordinary delete dialog, the back end compares
// each checked file once more with a file of its group that stays. The delete dialog opens over
// this one, which stays: once the delete has ended, the deleted files leave their groups.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { api, errorText, events, type JobDone } from '../../core/api';
import { formatSize, formatTime } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { withFullPaths } from '../../core/store/fullPaths';
import { DeleteDialog } from '../../jobs/DeleteDialog';
import { followJob, type FollowedJob } from '../checksums/followJob';
import '../checksums/checksums.css';
import { aiHasKey } from '../../ai/aiKey';
import { gateReason } from '../../ai/featureCall';
import type { AiDedupePreview } from '../../core/contract.gen';
import {
  checksFromPicks,
  dedupeGroups,
  keepOldest,
  minSizeBytes,
  recheckGroups,
  refusedPath,
  SHOWN_GROUPS,
  summaryText,
  toggleCheck,
  withoutFiles,
  type DupResult,
} from './dupesModel';

type Phase = 'form' | 'running' | 'done' | 'cancelled' | 'failed';

export function DuplicatesDialog({ dialog }: { dialog: DialogOf<'duplicates'> }) {
  const [root, setRoot] = useState(dialog.root);
  const [minKb, setMinKb] = useState('1');
  const [phase, setPhase] = useState<Phase>('form');
  const [failure, setFailure] = useState('');
  const [result, setResult] = useState<DupResult | null>(null);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [rechecking, setRechecking] = useState(false);
  const [refusal, setRefusal] = useState('');
  const job = useRef<FollowedJob | null>(null);
  const running = useRef(false);
  // The confirmed files the delete dialog is asked for, and then the delete job under way.
  const [confirming, setConfirming] = useState<string[] | null>(null);
  const deleting = useRef<{ id: number | null; paths: string[] } | null>(null);
  const [deletingNow, setDeletingNow] = useState(false);
  // The AI's keep advice: what would be sent, shown before the user agrees, then the answer.
  const [aiPreview, setAiPreview] = useState<AiDedupePreview | null>(null);
  const [aiBusy, setAiBusy] = useState(false);
  const [aiNote, setAiNote] = useState('');

  useEffect(
    () => () => {
      if (running.current) job.current?.cancel();
      job.current?.stop();
    },
    [],
  );

  // The end of the delete started from here: the files it removed leave the groups. What is
  // still on disk is asked afresh, since a delete may have left some of them.
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    const settle = async (paths: string[]) => {
      let left: Set<string>;
      try {
        const entries = withFullPaths(await api.statEntries(paths), paths);
        left = new Set(entries.map((e) => e.name));
      } catch {
        left = new Set(paths);
      }
      if (gone) return;
      const removed = new Set(paths.filter((p) => !left.has(p)));
      setResult((r) => (r ? withoutFiles(r, removed) : r));
      setChecked((c) => new Set([...c].filter((p) => !removed.has(p))));
      setDeletingNow(false);
    };
    events
      .jobDone((payload: JobDone) => {
        const d = deleting.current;
        if (!d || d.id === null || payload?.id !== d.id) return;
        deleting.current = null;
        void settle(d.paths);
      })
      .then(
        (unlisten) => (gone ? unlisten() : (off = unlisten)),
        () => undefined,
      );
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  const search = () => {
    setResult(null);
    setChecked(new Set());
    setRefusal('');
    setPhase('running');
    running.current = true;
    job.current?.stop();
    job.current = followJob(() => api.runDuplicates([root.trim()], minSizeBytes(minKb)), {
      done: (done) => {
        running.current = false;
        if (done.cancelled) setPhase('cancelled');
        else if (done.ok && done.data) {
          setResult(done.data as DupResult);
          setPhase('done');
        } else {
          setFailure(done.error ? errorText(done.error) : translateUi('搜尋失敗'));
          setPhase('failed');
        }
      },
      failed: (err) => {
        running.current = false;
        setFailure(errorText(err));
        setPhase('failed');
      },
    });
  };
  const stop = () => job.current?.cancel();
  // Enter in a field starts the search (the dialog's own default sits in its body).
  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (phase !== 'running') search();
  };

  const remove = async () => {
    if (!result) return;
    setRechecking(true);
    setRefusal('');
    try {
      const answer = (await api.dupRecheck(recheckGroups(result.groups, checked))) as {
        confirmed: string[];
        refused: string[];
      };
      if (answer.refused.length > 0) {
        const next = new Set(checked);
        for (const text of answer.refused) {
          const path = refusedPath(text, checked);
          if (path) next.delete(path);
        }
        setChecked(next);
        setRefusal(
          translateUi(
            '掃描後有 {0} 個檔案變了，已取消勾選、不會刪除;其餘的請再按一次刪除：{1}',
            answer.refused.length,
            `\n${answer.refused.map((t) => errorText(t)).join('\n')}`,
          ),
        );
      } else if (answer.confirmed.length > 0) {
        setConfirming(answer.confirmed);
      }
    } catch (err) {
      setRefusal(errorText(err));
    } finally {
      setRechecking(false);
    }
  };

  const aiFailed = (err: unknown) => {
    const reason = gateReason(err);
    if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
    else setAiNote(errorText(err));
  };

  const askAiPreview = async () => {
    if (!result) return;
    setAiNote('');
    try {
      setAiPreview(await api.aiDedupePreview(dedupeGroups(result.groups)));
    } catch (err) {
      aiFailed(err);
    }
  };

  const sendToAi = async () => {
    if (!result || aiBusy) return;
    setAiBusy(true);
    try {
      if (!(await aiHasKey())) {
        panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
        return;
      }
      const answer = await api.aiDedupe(dedupeGroups(result.groups), null);
      const { checked: next, refused } = checksFromPicks(result.groups, answer.picks);
      if (refused > 0) setRefusal(translateUi('AI 的建議會刪光整組,已忽略'));
      setChecked(next);
      setAiPreview(null);
      setAiNote(
        translateUi(
          'AI 建議了 {0} 組;略過 {1} 組,沒回答 {2} 組,無效 {3} 個;約 {4} tokens。',
          answer.picks.length,
          answer.skippedBig + answer.skippedOverLimit,
          answer.unanswered,
          answer.ignored,
          answer.promptTokens + answer.completionTokens,
        ),
      );
    } catch (err) {
      aiFailed(err);
    } finally {
      setAiBusy(false);
    }
  };

  const shown = result?.groups.slice(0, SHOWN_GROUPS) ?? [];
  return (
    <DialogFrame
      title={translateUi('尋找重複檔案')}
      sub={translateUi('內容完全相同的檔案(逐位元組確認)')}
      size="large"
      footer={<DismissButton>{translateUi('關閉')}</DismissButton>}
    >
      <label>
        {translateUi('搜尋的資料夾(含子資料夾)')}
        <input
          id="tw-dupes-root"
          className="checksum-name"
          value={root}
          onChange={(e) => setRoot(e.target.value)}
          onKeyDown={onFieldKey}
        />
      </label>
      <label>
        {translateUi('最小大小(KB)')}
        <input
          id="tw-dupes-min"
          value={minKb}
          onChange={(e) => setMinKb(e.target.value)}
          onKeyDown={onFieldKey}
        />
      </label>
      <p className="dialog-note">
        {translateUi(
          '不會自動刪除任何東西。勾選你要刪的檔案後,會用一般的刪除確認視窗處理;每一組至少會保留一個檔案。',
        )}
      </p>
      {phase === 'running' ? (
        <>
          <button type="button" id="tw-dupes-stop" onClick={stop}>
            {translateUi('停止')}
          </button>
          <p className="dialog-note">{translateUi('搜尋中…資料夾很大時需要一些時間')}</p>
        </>
      ) : (
        <button type="button" id="tw-dupes-start" autoFocus onClick={search}>
          {translateUi('開始搜尋')}
        </button>
      )}
      {phase === 'cancelled' && <p className="dialog-note">{translateUi('已取消,沒有結果。')}</p>}
      {phase === 'failed' && (
        <p className="dialog-error" role="alert" id="tw-dupes-error">
          {failure}
        </p>
      )}
      {result && (
        <>
          <p className="dialog-note" id="tw-dupes-summary">
            {summaryText(result, checked)}
          </p>
          {result.groups.length > 0 && (
            <div className="checksum-formats">
              <button
                type="button"
                id="tw-dupes-oldest"
                onClick={() => setChecked(keepOldest(result.groups))}
              >
                {translateUi('每組保留最舊的')}
              </button>
              <button type="button" onClick={() => setChecked(new Set())}>
                {translateUi('全部取消勾選')}
              </button>
              <button type="button" id="tw-dupes-ai" onClick={() => void askAiPreview()}>
                {translateUi('✦ AI 建議保留')}
              </button>
              <button
                type="button"
                id="tw-dupes-delete"
                disabled={checked.size === 0 || rechecking || deletingNow}
                title={translateUi('刪除前會再逐位元組比對，確認和保留的那份仍然相同')}
                onClick={() => void remove()}
              >
                {rechecking
                  ? translateUi('確認內容中…')
                  : translateUi('刪除勾選的 {0} 個(可放資源回收筒)…', checked.size)}
              </button>
            </div>
          )}
          {aiPreview && (
            <p className="dialog-note" id="tw-dupes-ai-preview">
              {translateUi(
                '會送出 {0} 組、{1} 個檔案的路徑和日期(不送檔案內容);略過 {2} 組。',
                aiPreview.groups,
                aiPreview.files,
                aiPreview.skippedBig + aiPreview.skippedOverLimit,
              )}{' '}
              <button
                type="button"
                id="tw-dupes-ai-send"
                autoFocus
                disabled={aiBusy || aiPreview.groups === 0}
                onClick={() => void sendToAi()}
              >
                {aiBusy ? translateUi('AI 思考中…') : translateUi('同意並送出')}
              </button>
            </p>
          )}
          {aiNote && (
            <p className="dialog-note" id="tw-dupes-ai-note">
              {aiNote}
            </p>
          )}
          {refusal && (
            <p
              className="dialog-error"
              role="alert"
              id="tw-dupes-refused"
              style={{ whiteSpace: 'pre-line' }}
            >
              {refusal}
            </p>
          )}
          <div className="dupes-groups" id="tw-dupes-groups">
            {shown.map((g, gi) => (
              <div className="dupes-group" key={gi}>
                <div className="dialog-note">{`${formatSize(g.size)} × ${g.files.length}`}</div>
                {g.files.map((f) => (
                  <label className="dupes-file" key={f.path}>
                    <input
                      type="checkbox"
                      checked={checked.has(f.path)}
                      data-path={f.path}
                      onChange={() => setChecked((c) => toggleCheck(c, g, f.path))}
                    />
                    <span>{f.path}</span>
                    <span className="dupes-time">{formatTime(f.modified)}</span>
                  </label>
                ))}
              </div>
            ))}
          </div>
          {result.groups.length > SHOWN_GROUPS && (
            <p className="dialog-note">{translateUi('只顯示前 500 組(依浪費空間排序)。')}</p>
          )}
        </>
      )}
      {confirming && (
        <DeleteDialog
          dialog={{
            type: 'delete',
            paths: confirming,
            permanent: false,
            side: panelStore.get().side,
          }}
          nested={{
            onClose: () => setConfirming(null),
            onStarted: (id) => {
              deleting.current = { id, paths: confirming };
              setDeletingNow(true);
            },
          }}
        />
      )}
    </DialogFrame>
  );
}
