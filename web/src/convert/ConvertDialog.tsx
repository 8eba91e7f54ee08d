// The batch-conversion dialog: plans a batch for the selected files and folders, starts it,
// follows it through the back end's "convert-update" events, lets the user review the converted
// files (tick, preview, retry) and replace the kept ones, and drops or clears the batch. A batch
// that another window owns is shown read-only and asked for again every second.

import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, errorText, events } from '../core/api';
import type { ConvertPlanResult } from '../core/contract.gen';
import { formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import {
  applyEvent,
  batchHeadline,
  BIT_RATES,
  currentProgress,
  DEFAULT_SETTINGS,
  emptyLive,
  overallPercent,
  planChips,
  previewName,
  showsPlanning,
  sizeText,
  STATUS_LABELS,
  summarize,
  takeState,
  VIDEO_QUALITIES,
  type Batch,
  type BatchItem,
  type ConvertEvent,
  type ConvertSettingsForm,
  type LiveState,
} from './convertModel';
import './convert.css';

type Mode = 'review' | 'immediate';

type Action =
  | { kind: 'state'; batch: Batch | null }
  | { kind: 'event'; event: ConvertEvent }
  | { kind: 'error'; text: string }
  | { kind: 'keep'; id: number; keep: boolean };

function reduce(state: LiveState, action: Action): LiveState {
  switch (action.kind) {
    case 'state':
      return takeState(state, action.batch);
    case 'event':
      return applyEvent(state, action.event);
    case 'error':
      return { ...state, error: action.text };
    case 'keep': {
      const batch = state.batch;
      if (!batch) return state;
      const items = batch.items.map((i) => (i.id === action.id ? { ...i, keep: action.keep } : i));
      return { ...state, batch: { ...batch, items } };
    }
  }
}

function nameOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

const PLAN_DELAY_MS = 150;
const READ_ONLY_POLL_MS = 1000;

type Confirm = 'apply' | 'drop' | null;

export function ConvertDialog({ dialog }: { dialog: DialogOf<'convert'> }) {
  const { paths } = dialog;
  const [live, dispatch] = useReducer(reduce, emptyLive);
  const [loaded, setLoaded] = useState(false);
  const [settings, setSettings] = useState<ConvertSettingsForm>(DEFAULT_SETTINGS);
  const [mode, setMode] = useState<Mode>('review');
  const [plan, setPlan] = useState<ConvertPlanResult | null>(null);
  const [planning, setPlanning] = useState(false);
  const [starting, setStarting] = useState(false);
  const [acted, setActed] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [leftOutShown, setLeftOutShown] = useState(false);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const queueEvents = useRef(0);
  queueEvents.current = live.queueEvents;
  // The start button is the default; it waits for the first plan, and takes the focus once it
  // can be pressed (unless the user has moved into a field meanwhile).
  const startButton = useRef<HTMLButtonElement>(null);
  const startFocused = useRef(false);

  // Loading: the events are followed first and held back until the state has come, so that no
  // change between the two is lost.
  useEffect(() => {
    let gone = false;
    let held: ConvertEvent[] | null = [];
    let stop: (() => void) | null = null;
    void events
      .convertUpdate((payload) => {
        const event = payload as ConvertEvent;
        if (held) held.push(event);
        else dispatch({ kind: 'event', event });
      })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
        return api.convertState();
      })
      .then((batch) => {
        if (gone) return;
        dispatch({ kind: 'state', batch });
      })
      .catch((err: unknown) => {
        if (!gone) dispatch({ kind: 'error', text: errorText(err) });
      })
      .finally(() => {
        if (gone) return;
        for (const event of held ?? []) dispatch({ kind: 'event', event });
        held = null;
        setLoaded(true);
      });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const batch = live.batch;
  const readOnly = batch?.readOnly === true;

  // Another window's batch: asked for again every second, never two requests at once.
  useEffect(() => {
    if (!readOnly) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout>;
    const poll = () => {
      timer = setTimeout(() => {
        api
          .convertState()
          .then((next) => {
            if (!gone) dispatch({ kind: 'state', batch: next });
          })
          .catch((err: unknown) => {
            if (!gone) dispatch({ kind: 'error', text: errorText(err) });
          })
          .finally(() => {
            if (!gone) poll();
          });
      }, READ_ONLY_POLL_MS);
    };
    poll();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [readOnly]);

  const planningView = loaded && showsPlanning(batch, acted);

  // The preview of the plan, asked for 150 ms after the paths or the settings changed; a newer
  // change drops the older answer.
  useEffect(() => {
    if (!planningView) return;
    let gone = false;
    setPlanning(true);
    const timer = setTimeout(() => {
      api
        .convertPlan(paths, settings)
        .then((result) => {
          if (!gone) setPlan(result);
        })
        .catch((err: unknown) => {
          if (!gone) dispatch({ kind: 'error', text: errorText(err) });
        })
        .finally(() => {
          if (!gone) setPlanning(false);
        });
    }, PLAN_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [planningView, paths, settings]);

  useEffect(() => {
    if (startFocused.current || planning || !plan || plan.items.length === 0) return;
    startFocused.current = true;
    const now = document.activeElement;
    if (!(now instanceof HTMLInputElement || now instanceof HTMLSelectElement))
      startButton.current?.focus();
  }, [plan, planning]);

  const close = useCallback(() => {
    panelStore.setDialog(null);
    void panelStore.reload(0);
    void panelStore.reload(1);
  }, []);

  const start = () => {
    if (starting || !plan || plan.items.length === 0) return;
    setStarting(true);
    setActed(true);
    dispatch({ kind: 'error', text: '' });
    const before = queueEvents.current;
    api
      .convertStart(paths, settings, mode)
      .then((started) => {
        if (queueEvents.current === before)
          dispatch({ kind: 'state', batch: { ...started, readOnly: false } });
      })
      .catch((err: unknown) => dispatch({ kind: 'error', text: errorText(err) }))
      .finally(() => setStarting(false));
  };

  // A footer command: the batch's session goes with it, the error line is cleared first and a
  // failure shows there.
  const act = (run: (session: string | null) => Promise<unknown>, after?: () => void) => {
    setActed(true);
    dispatch({ kind: 'error', text: '' });
    run(batch?.session ?? null)
      .then(() => after?.())
      .catch((err: unknown) => dispatch({ kind: 'error', text: errorText(err) }));
  };

  const setKeep = (item: BatchItem, keep: boolean) => {
    dispatch({ kind: 'keep', id: item.id, keep });
    api
      .convertKeep(item.id, keep, batch?.session ?? null)
      .catch((err: unknown) => dispatch({ kind: 'error', text: errorText(err) }));
  };

  const preview = (item: BatchItem) => {
    panelStore.setDialog({
      type: 'viewer',
      path: item.out,
      list: [item.src, item.out],
      labels: [translateUi('原檔'), translateUi('轉換後(新檔)')],
      names: [nameOf(item.src), previewName(item)],
      back: dialog,
    });
  };

  const errorLine = live.error ? (
    <p className="convert-error" role="alert">
      {live.error}
    </p>
  ) : null;

  if (!loaded)
    return (
      <DialogFrame title={translateUi('批量轉檔')} size="medium" onClose={close}>
        <p className="dialog-note">{translateUi('讀取中…')}</p>
      </DialogFrame>
    );

  if (planningView) {
    const planned = plan?.items.length ?? 0;
    const set = (patch: Partial<ConvertSettingsForm>) => setSettings((s) => ({ ...s, ...patch }));
    const footer = (
      <>
        <button type="button" onClick={close}>
          {translateUi('取消')}
        </button>
        <button
          type="button"
          id="tw-convert-start"
          ref={startButton}
          data-default="true"
          disabled={starting || planning || planned === 0}
          onClick={start}
        >
          {translateUi('開始轉檔 ({0} 個檔案)', planned)}
        </button>
      </>
    );
    return (
      <DialogFrame title={translateUi('批量轉檔')} size="medium" footer={footer} onClose={close}>
        <div className="convert-chips" id="tw-convert-chips">
          {planning || plan === null ? (
            <span className="convert-chip">{translateUi('分析中…')}</span>
          ) : plan.items.length === 0 ? (
            <span className="convert-chip">{translateUi('這些檔案沒有可以轉換的')}</span>
          ) : (
            planChips(plan.items).map((chip) => (
              <span className="convert-chip" key={chip}>
                {chip}
              </span>
            ))
          )}
          {plan && plan.leftOut.length > 0 && (
            <button
              type="button"
              className="link"
              id="tw-convert-leftout"
              aria-expanded={leftOutShown}
              onClick={() => setLeftOutShown((v) => !v)}
            >
              {translateUi('{0} 個不轉', plan.leftOut.length)}
            </button>
          )}
        </div>
        {leftOutShown && plan && (
          <ul className="convert-leftout" id="tw-convert-leftout-list">
            {plan.leftOut.slice(0, 200).map(([path, reason]) => (
              <li key={path}>
                {nameOf(path)} — {translateBackend(reason)}
              </li>
            ))}
          </ul>
        )}
        <div className="convert-choices" role="group" aria-label={translateUi('目標')}>
          {(
            [
              [
                'save',
                '省空間(品質幾乎不變)',
                '圖片轉成 JPEG、音樂轉成 AAC、影片重新壓縮,檔案變小',
              ],
              ['compat', '轉成通用格式(舊格式相容)', '把少見或舊的格式轉成到處都能開的格式'],
            ] as const
          ).map(([goal, label, hint]) => (
            <button
              type="button"
              key={goal}
              className={`convert-choice${settings.goal === goal ? ' on' : ''}`}
              aria-pressed={settings.goal === goal}
              onClick={() => set({ goal })}
            >
              <strong>{translateUi(label)}</strong>
              <small>{translateUi(hint)}</small>
            </button>
          ))}
        </div>
        <div className="convert-choices" role="group" aria-label={translateUi('替換方式')}>
          {(
            [
              [
                'review',
                '先留著,我檢查後再替換',
                '轉好的檔案先放在原檔旁邊,你看過後再決定要不要替換',
              ],
              ['immediate', '轉完立刻替換', '每個檔案轉好就替換,原檔移到資源回收筒'],
            ] as const
          ).map(([value, label, hint]) => (
            <button
              type="button"
              key={value}
              className={`convert-choice${mode === value ? ' on' : ''}`}
              aria-pressed={mode === value}
              onClick={() => setMode(value)}
            >
              <strong>{translateUi(label)}</strong>
              <small>{translateUi(hint)}</small>
            </button>
          ))}
        </div>
        <button
          type="button"
          className="link"
          id="tw-convert-advanced"
          aria-expanded={advanced}
          onClick={() => setAdvanced((v) => !v)}
        >
          {translateUi('進階設定…')}
        </button>
        {advanced && (
          <div className="convert-advanced">
            <label>
              {translateUi('圖片品質')} {settings.imageQuality}
              <input
                type="range"
                min={60}
                max={98}
                value={settings.imageQuality}
                onChange={(e) => set({ imageQuality: Number(e.target.value) })}
              />
            </label>
            <label>
              {translateUi('音樂格式')}
              <select
                value={settings.audioFmt}
                onChange={(e) => set({ audioFmt: e.target.value === 'mp3' ? 'mp3' : 'm4a' })}
              >
                <option value="m4a">M4A (AAC)</option>
                <option value="mp3">MP3</option>
              </select>
            </label>
            <label>
              {translateUi('位元率')}
              <select
                value={settings.audioKbps}
                onChange={(e) => set({ audioKbps: Number(e.target.value) })}
              >
                {BIT_RATES.map((k) => (
                  <option key={k} value={k}>
                    {k} kbps
                  </option>
                ))}
              </select>
            </label>
            <label>
              {translateUi('影片品質')}
              <select
                value={settings.videoFactor}
                onChange={(e) => set({ videoFactor: Number(e.target.value) })}
              >
                {VIDEO_QUALITIES.map((q) => (
                  <option key={q.factor} value={q.factor}>
                    {translateUi(q.label)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
        {errorLine}
      </DialogFrame>
    );
  }

  // The batch view.
  const shown = batch as Batch;
  const s = summarize(shown.items);
  const percent = overallPercent(shown, currentProgress(live));
  const running = shown.running;

  const footer = readOnly ? (
    <button type="button" data-default="true" onClick={close}>
      {translateUi('關閉')}
    </button>
  ) : (
    <>
      {running && (
        <button type="button" id="tw-convert-stop" onClick={() => act((x) => api.convertStop(x))}>
          {translateUi('停止(之後可繼續)')}
        </button>
      )}
      {!running && s.waiting > 0 && (
        <button
          type="button"
          id="tw-convert-resume"
          data-default={s.done === 0 ? 'true' : undefined}
          onClick={() => act((x) => api.convertResume(x))}
        >
          {translateUi('繼續轉檔')}
        </button>
      )}
      {!running && s.done > 0 && (
        <button
          type="button"
          id="tw-convert-apply"
          data-default="true"
          onClick={() => setConfirm('apply')}
        >
          {translateUi('替換已勾選的 {0} 個(省 {1})', s.kept, formatSize(s.keptSavedBytes))}
        </button>
      )}
      {!running &&
        (s.waiting > 0 || s.done > 0 ? (
          <button
            type="button"
            className="danger"
            id="tw-convert-drop"
            onClick={() => setConfirm('drop')}
          >
            {translateUi('放棄這批')}
          </button>
        ) : (
          <button
            type="button"
            id="tw-convert-clear"
            onClick={() =>
              act(
                (x) => api.convertClear(x),
                () => dispatch({ kind: 'state', batch: null }),
              )
            }
          >
            {translateUi('清除記錄')}
          </button>
        ))}
      <button
        type="button"
        data-default={running || (s.waiting === 0 && s.done === 0) ? 'true' : undefined}
        onClick={close}
      >
        {translateUi('關閉')}
      </button>
    </>
  );

  return (
    <DialogFrame
      title={translateUi('批量轉檔')}
      sub={batchHeadline(shown)}
      size="large"
      footer={footer}
      onClose={close}
    >
      {readOnly && (
        <p className="dialog-note" id="tw-convert-readonly">
          {translateUi('另一個 Desk 視窗正在管理此轉檔佇列。這裡會更新進度。')}
        </p>
      )}
      <div className="convert-figures" id="tw-convert-figures">
        <span>{percent}%</span>
        <span>{translateUi('完成 {0}', s.finished)}</span>
        {s.problems > 0 && <span>{translateUi('問題 {0}', s.problems)}</span>}
        <span>{translateUi('省下 {0}', formatSize(s.savedBytes))}</span>
        <span>
          {translateUi(shown.mode === 'review' ? '先留著,我檢查後再替換' : '轉完立刻替換')}
        </span>
      </div>
      {running && s.current && (
        <div className="convert-current">
          <span>{translateUi('正在轉檔：{0}', nameOf(s.current.src))}</span>
          <progress
            max={100}
            value={s.current.kind === 'video' ? currentProgress(live) : undefined}
          />
          {s.current.kind === 'video' && <span>{Math.floor(currentProgress(live))}%</span>}
          {!readOnly && (
            <button type="button" onClick={() => act((x) => api.convertSkip(x))}>
              {translateUi('跳過')}
            </button>
          )}
        </div>
      )}
      {!running && s.waiting > 0 && !readOnly && (
        <p className="dialog-note">
          {translateUi(
            '這批還沒做完(可能是上次中途關閉)。按「繼續轉檔」從還沒轉的檔案接著做,已轉好的不會重做。',
          )}
        </p>
      )}
      <ul className="convert-items" id="tw-convert-items">
        {shown.items.map((item) => (
          <li key={item.id} className={`convert-item status-${item.status}`}>
            {shown.mode === 'review' && item.status === 'done' && !readOnly ? (
              <input
                type="checkbox"
                checked={item.keep}
                aria-label={nameOf(item.src)}
                onChange={(e) => setKeep(item, e.target.checked)}
              />
            ) : (
              <span className={`convert-dot kind-${item.kind}`} aria-hidden="true" />
            )}
            <span className="convert-name">{nameOf(item.src)}</span>
            <span className="convert-folder">{folderOf(item.src)}</span>
            <span className="convert-size">{sizeText(item)}</span>
            <span
              className="convert-status"
              title={item.error ? translateBackend(item.error) : undefined}
            >
              {translateUi(STATUS_LABELS[item.status])}
            </span>
            {item.status === 'done' && (
              <button type="button" onClick={() => preview(item)}>
                {translateUi('預覽')}
              </button>
            )}
            {!running &&
              !readOnly &&
              (item.status === 'failed' ||
                item.status === 'stalled' ||
                item.status === 'skipped') && (
                <button type="button" onClick={() => act((x) => api.convertRetry(item.id, x))}>
                  {translateUi('重試')}
                </button>
              )}
            {(item.status === 'failed' || item.status === 'stalled') && item.error && (
              <div className="convert-item-error">{translateBackend(item.error)}</div>
            )}
          </li>
        ))}
      </ul>
      {errorLine}
      {confirm === 'apply' && (
        <DialogFrame
          title={translateUi('替換')}
          portal
          onClose={() => setConfirm(null)}
          footer={
            <>
              <button type="button" onClick={() => setConfirm(null)}>
                {translateUi('取消')}
              </button>
              <button
                type="button"
                id="tw-convert-apply-ok"
                data-default="true"
                onClick={() => {
                  setConfirm(null);
                  act((x) => api.convertApply(x));
                }}
              >
                {translateUi('替換')}
              </button>
            </>
          }
        >
          <p id="tw-convert-apply-ask">
            {translateUi(
              '要替換 {0} 個檔案嗎?原檔會移到資源回收筒(可還原,也能用 Ctrl+Z 復原);沒勾選的 {1} 個,新檔會刪除、原檔保留。',
              s.kept,
              s.done - s.kept,
            )}
          </p>
        </DialogFrame>
      )}
      {confirm === 'drop' && (
        <DialogFrame
          title={translateUi('放棄這批')}
          portal
          onClose={() => setConfirm(null)}
          footer={
            <>
              <button type="button" data-default="true" onClick={() => setConfirm(null)}>
                {translateUi('取消')}
              </button>
              <button
                type="button"
                className="danger"
                id="tw-convert-drop-ok"
                onClick={() => {
                  setConfirm(null);
                  act(
                    (x) => api.convertClear(x),
                    () => dispatch({ kind: 'state', batch: null }),
                  );
                }}
              >
                {translateUi('放棄')}
              </button>
            </>
          }
        >
          <p>{translateUi('放棄這批?還沒替換的新檔會刪除,原檔不受影響。已經替換的不會還原。')}</p>
        </DialogFrame>
      )}
    </DialogFrame>
  );
}
