// The job slice: the jobs the page started and follows, the last job's result, the queue of
// conflict questions the jobs put to the user, the transfer queue's mirror with the results of
// its jobs, and what the job side keeps waiting while a dialog is open (remote-edit conflicts,
// queue results). It reacts to the job events: progress, questions, the end of a job (reloads,
// result dialogs and toasts) and the queue's snapshots.

import { api, events, jobSucceeded, type JobDone } from '../api';
import { translateBackend, translateUi } from '../lang';
import { formatSize } from '../formats';
import { archiveFileOf, isRemote } from '../paths';
import { failureText } from './failures';
import type { Store } from './store';
import { folderKey } from './tabQueries';
import type {
  CancelPartial,
  ConflictQuestion,
  DialogRecord,
  EditConflict,
  JobProgress,
  JobRecord,
  JobsState,
  LastJob,
  QueueItem,
  QueueResult,
  QueueSnapshot,
  ToastKind,
} from './types';

/** How long an ended job stays in the activity list: a success briefly, anything else longer. */
export const DONE_OK_MS = 2500;
export const DONE_OTHER_MS = 6000;
/** The quiet time after the last queued job's end before the panes reload. */
export const QUEUE_RELOAD_MS = 400;

/** Kinds whose own dialogs follow their end; the job side does nothing more for them. */
const BACKGROUND_KINDS: ReadonlySet<string> = new Set([
  'size',
  'size-batch',
  'usage',
  'tree',
  'space',
  'virustotal',
  'virustotal-history',
  'sftp-sha256',
  'archive-test',
]);

export function jobsState(): JobsState {
  return {
    conflictQueue: [],
    conflictPrompts: [],
    jobs: {},
    lastJob: null,
    queue: { items: [], paused: false },
    queueResults: [],
    queueSummaryWaiting: [],
  };
}

// ---------------------------------------------------------------------------------------------
// Reading a job's result

type Data = Record<string, unknown>;

function dataOf(done: Pick<JobDone, 'data'>): Data {
  const d = done.data;
  return d !== null && typeof d === 'object' && !Array.isArray(d) ? (d as Data) : {};
}

function listIn(data: Data, key: string): unknown[] {
  const v = data[key];
  return Array.isArray(v) ? v : [];
}

function textsIn(data: Data, key: string): string[] {
  return listIn(data, key).map((v) => (typeof v === 'string' ? v : JSON.stringify(v)));
}

function numberIn(data: Data, key: string): number | null {
  const v = data[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** The extract failures whose own event (password, RAR tool) opens a dialog instead. */
export function isArchiveToolFailure(done: Pick<JobDone, 'kind' | 'ok' | 'error'>): boolean {
  if (done.kind !== 'extract' || done.ok) return false;
  const error = done.error ?? '';
  return (
    error.startsWith('需要密碼:') ||
    error.startsWith('密碼錯誤:') ||
    error.startsWith('需要 WinRAR')
  );
}

/**
 * The detail line of an ended job: the items it skipped (same-name items it did not replace), and
 * for a copy or move what was done before a cancel and the merged folders. A job that skipped
 * items still ends as done; this line is where the user learns how many it left alone.
 */
export function jobSummary(done: JobDone): string {
  const data = dataOf(done);
  const parts: string[] = [];
  const skipped = numberIn(data, 'skipped') ?? 0;
  if (skipped > 0) parts.push(translateUi('略過 {0} 個', skipped));
  if (done.kind !== 'copy' && done.kind !== 'move') return parts.join(' · ');
  const pairs = listIn(data, 'pairs').length;
  const interrupted = listIn(data, 'interrupted').length;
  const merged = listIn(data, 'mergedMoves').length;
  if (done.cancelled && pairs > 0) parts.push(translateUi('取消前已完成 {0} 個項目', pairs));
  if (done.cancelled && interrupted > 0)
    parts.push(translateUi('目的地留有 {0} 個未完成項目', interrupted));
  if (done.kind === 'move' && merged > 0)
    parts.push(translateUi('{0} 個資料夾已合併，需手動復原', merged));
  return parts.join(' · ');
}

/** What a cancelled copy or move left behind that can be rolled back; null when nothing. */
export function cancelPartial(done: JobDone): CancelPartial | null {
  if (!done.cancelled || (done.kind !== 'copy' && done.kind !== 'move')) return null;
  const data = dataOf(done);
  const journalId = numberIn(data, 'journalId');
  if (journalId === null) return null;
  const undoMoved = numberIn(data, 'undoMoved');
  const finished =
    done.kind === 'move' && undoMoved !== null ? undoMoved : listIn(data, 'pairs').length;
  const partial = listIn(data, 'interrupted').length;
  if (finished + partial === 0) return null;
  return { kind: done.kind, journalId, done: finished, partial };
}

/** The lines of the dialog shown after a cancelled copy or move, in order. */
export function cancelPartialTexts(record: CancelPartial): string[] {
  const half =
    record.partial > 0 ? translateUi(',另有 {0} 個資料夾只做到一半', record.partial) : '';
  const move = record.kind === 'move';
  const lines = [
    move
      ? translateUi('取消前已經移動了 {0} 個項目{1}。這些都已經在目的地。', record.done, half)
      : translateUi('取消前已經複製了 {0} 個項目{1}。這些都已經在目的地。', record.done, half),
  ];
  if (move && record.partial > 0)
    lines.push(translateUi('只做到一半的項目,原件還在原處,沒有遺失。'));
  lines.push(
    move
      ? translateUi(
          '收回會將已移動的項目移回原處，並將未完成的副本移到資源回收筒。之後也可按 Ctrl+Z。',
        )
      : translateUi(
          '要留著,還是全部收回?收回會把這些項目移到資源回收筒(可以從回收筒還原)。之後想收回,按 Ctrl+Z 也可以。',
        ),
  );
  return lines;
}

/** The result record of a queued job's end. */
export function queueResult(done: JobDone, label: string): QueueResult {
  const data = dataOf(done);
  return {
    qid: done.qid ?? -1,
    kind: done.kind,
    label,
    ok: done.ok === true,
    cancelled: done.cancelled === true,
    error: done.ok ? null : (done.error ?? null),
    errors: textsIn(data, 'errors'),
    warnings: textsIn(data, 'warnings'),
    shortened: listIn(data, 'shortened').length,
    partial: cancelPartial(done),
    skipped: numberIn(data, 'skipped') ?? 0,
    newConflicts: textsIn(data, 'newConflicts'),
  };
}

/** True when a queue result must be shown to the user. */
export function needsAttention(r: QueueResult): boolean {
  return (
    !r.ok ||
    r.errors.length > 0 ||
    r.warnings.length > 0 ||
    r.partial !== null ||
    r.skipped > 0 ||
    r.newConflicts.length > 0
  );
}

const isActive = (item: QueueItem) => item.state === 'pending' || item.state === 'running';

/** The number of items still to run or running. */
export function activeCount(queue: QueueSnapshot): number {
  return queue.items.filter(isActive).length;
}

/** Nothing runs, and the queue is paused or has nothing pending. */
export function queueIdle(queue: QueueSnapshot): boolean {
  if (queue.items.some((i) => i.state === 'running')) return false;
  return queue.paused || !queue.items.some((i) => i.state === 'pending');
}

// ---------------------------------------------------------------------------------------------
// The activity rows

/** The status word of a job row. */
export function jobStatus(job: JobRecord): string {
  const done = job.done;
  if (!done) return translateUi('執行中');
  if (dataOf(done).outcomeUnknown === true) return translateUi('遠端作業結果未確認');
  if (done.cancelled) return translateUi('已取消');
  return jobSucceeded(done) ? translateUi('完成') : translateUi('失敗');
}

/** The bar's percent for a progress record; null for an indeterminate bar. */
export function progressPercent(p: JobProgress | null): number | null {
  if (!p) return null;
  const archive = p.archiveProgress;
  if (archive?.phase === 'extracting')
    return typeof archive.percent === 'number' ? archive.percent : null;
  if (archive?.phase === 'placing' || p.scanning) return null;
  if (p.bytesTotal > 0) return Math.min(100, (p.bytesDone / p.bytesTotal) * 100);
  if (p.filesTotal > 0) return Math.min(100, (p.filesDone / p.filesTotal) * 100);
  return null;
}

/** The line under a running job's label. */
export function progressText(p: JobProgress | null): string {
  if (!p) return translateUi('準備中…');
  const archive = p.archiveProgress;
  if (archive?.phase === 'placing') return translateUi('正在將解壓結果移到目的地…');
  if (archive?.phase === 'extracting') return translateUi('正在解壓縮分卷…');
  const current = p.current ?? '';
  if (p.scanning)
    return translateUi(
      '已完成 {0} 個檔案 · {1} · 盤點中… · {2}',
      p.filesDone,
      formatSize(p.bytesDone),
      current,
    );
  const rate = typeof p.bytesPerSecond === 'number';
  if (p.bytesTotal > 0)
    return `${p.filesDone}/${p.filesTotal} · ${formatSize(p.bytesDone)} / ${formatSize(p.bytesTotal)} · ${current}`;
  if (!rate && p.filesDone < p.filesTotal)
    return translateUi(
      '{0}/{1} · {2}(整個項目一次交給系統處理,過程中沒有進度數字,請稍候)',
      p.filesDone,
      p.filesTotal,
      current,
    );
  if (!rate) return `${p.filesDone}/${p.filesTotal} · ${current}`;
  return `${formatSize(p.bytesDone)} · ${current}`;
}

// ---------------------------------------------------------------------------------------------
// Conflict prompt helpers

/** The name with " (2)" before the extension of a file (a leading dot is no extension). */
export function suggestedName(name: string, isFolder: boolean): string {
  const dot = name.lastIndexOf('.');
  if (isFolder || dot <= 0) return `${name} (2)`;
  return `${name.slice(0, dot)} (2)${name.slice(dot)}`;
}

function isLocalPlain(path: string): boolean {
  if (path.includes('>') || isRemote(path)) return false;
  return /^[A-Za-z]:\\/.test(path) || path.startsWith('\\\\') || path.startsWith('/');
}

/** Both sides are files on local disks (not inside archives): their contents can be compared. */
export function isLocalFilePair(c: {
  src: string;
  dst: string;
  srcIsDir: boolean;
  dstIsDir: boolean;
}): boolean {
  return !c.srcIsDir && !c.dstIsDir && isLocalPlain(c.src) && isLocalPlain(c.dst);
}

/**
 * Which side of a conflict the prompt calls newer, at the precision it shows the two times (whole
 * seconds): "src", "dst", "same" or "unknown". Two times shown alike are the same to the user,
 * whatever finer difference the back end measured.
 */
export function shownNewer(c: {
  srcModified: number | null;
  dstModified: number | null;
  newer: string;
}): string {
  if (c.newer !== 'src' && c.newer !== 'dst') return c.newer;
  const known = (t: number | null): t is number => typeof t === 'number' && Number.isFinite(t);
  if (!known(c.srcModified) || !known(c.dstModified)) return c.newer;
  const src = Math.floor(c.srcModified / 1000);
  const dst = Math.floor(c.dstModified / 1000);
  return src === dst ? 'same' : c.newer;
}

// ---------------------------------------------------------------------------------------------
// Remote edits

/** The note every opened or uploaded remote edit carries. */
const remoteEditNote = () => translateUi('遠端編輯無法復原(不會進復原記錄)');

/** Why the upload of a remote edit stopped, for the edit-conflict dialog. */
export function editConflictText(kind: string): string {
  if (kind === 'deleted') return translateUi('遠端檔案已經不存在(被別人刪除或改名了)。');
  if (kind === 'unverified')
    return translateUi(
      '上一次上傳之後,無法確認遠端檔案現在的內容(伺服器沒有完整儲存,或有人在同一時間修改)。為免蓋掉別人的修改,沒有自動上傳;你的內容仍保留在本機。',
    );
  return translateUi(
    '遠端檔案在你開啟之後又被別人修改過了。直接上傳會蓋掉他們的修改,所以沒有上傳。',
  );
}

export function editConflictTitle(kind: string): string {
  if (kind === 'deleted') return translateUi('遠端檔案已不存在');
  if (kind === 'unverified') return translateUi('無法確認遠端檔案的內容');
  return translateUi('遠端檔案已被修改');
}

/** The sizes (and the server's time) the edit-conflict dialog lists. */
export function editConflictLines(
  conflict: Pick<EditConflict, 'kind' | 'remoteLen' | 'remoteMtimeMs' | 'localLen'>,
  time: (ms: number) => string,
): string[] {
  const lines: string[] = [];
  if (conflict.kind !== 'deleted' && conflict.kind !== 'unverified') {
    const size =
      typeof conflict.remoteLen === 'number'
        ? formatSize(conflict.remoteLen)
        : translateUi('大小未知');
    const when =
      typeof conflict.remoteMtimeMs === 'number'
        ? translateUi(',{0}', time(conflict.remoteMtimeMs))
        : '';
    lines.push(translateUi('遠端現在:{0}{1}', size, when));
  }
  lines.push(translateUi('你的版本:{0}', formatSize(conflict.localLen)));
  return lines;
}

/** The name a local edit is saved under beside the server file: the stem, when, the extension. */
export function localCopyName(name: string, time: Date): string {
  const dot = name.lastIndexOf('.');
  const split = dot > 0;
  const stem = split ? name.slice(0, dot) : name;
  const ext = split ? name.slice(dot) : '';
  const two = (n: number) => String(n).padStart(2, '0');
  return translateUi(
    '{0} (本機修改 {1}{2}{3}-{4}{5}){6}',
    stem,
    String(time.getFullYear()).padStart(4, '0'),
    two(time.getMonth() + 1),
    two(time.getDate()),
    two(time.getHours()),
    two(time.getMinutes()),
    ext,
  );
}

// ---------------------------------------------------------------------------------------------
// The slice

/** What the job side asks of the rest of the panel store when a job ends. */
export interface JobEffects {
  toast(text: string, kind?: ToastKind): void;
  setDialog(record: DialogRecord | null): void;
  reload(pane: number): Promise<void>;
  refreshDrives(): Promise<void>;
  /** The location each pane's active tab shows. */
  panePaths(): string[];
  /** Forgets the measured sizes of these folders, those inside them and those holding them. */
  dropSizes(paths: string[]): void;
}

export interface JobsSlice {
  /**
   * Takes the dialog that waited for the open one to close: the first remote-edit conflict, else
   * the waiting queue results; null when nothing waits.
   */
  takeWaitingDialog(): DialogRecord | null;
  /** Hands the slice what it needs of the other slices; called once while the store is built. */
  connectJobs(effects: JobEffects): void;
  /** Follows a job the page started; an entry already there is kept. */
  trackJob(id: number, kind: string, label: string): void;
  onJobProgress(payload: unknown): void;
  onJobDone(payload: unknown): void;
  onJobConflict(payload: unknown): void;
  /** Answers the question of a job; nothing when it has none waiting. */
  answerConflict(id: number, answer: { kind: string; name?: string }): void;
  /** The rename text the user last confirmed for a job. */
  rememberedName(id: number): string | undefined;
  rememberName(id: number, name: string): void;
  applyQueue(snapshot: unknown): void;
  /** Subscribes the job events and fetches the queue; a second call does nothing. */
  watchJobs(): void;
  /** Rolls back a cancelled job's finished part, with the answer as a toast. */
  undoJournal(journalId: number): Promise<boolean>;
  /** A remote edit's copy was saved: its check and upload start as a followed job. */
  onRemoteEditChanged(payload: unknown): void;
}

function readSnapshot(value: unknown): QueueSnapshot {
  if (value === null || typeof value !== 'object') return { items: [], paused: false };
  const v = value as { items?: unknown; paused?: unknown };
  const items = (Array.isArray(v.items) ? v.items : []).filter(
    (i): i is QueueItem => i !== null && typeof i === 'object' && typeof i.qid === 'number',
  );
  return { items, paused: v.paused === true };
}

function readDone(value: unknown): JobDone | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as JobDone;
  return typeof v.id === 'number' ? v : null;
}

export function createJobsSlice(store: Store<JobsState & { dialog: unknown }>): JobsSlice {
  let fx: JobEffects | null = null;
  let watching = false;
  // Job ids of queued jobs whose end was seen, so a later snapshot does not track them again.
  const endedQueued = new Set<number>();
  const renamed = new Map<number, string>();
  let queueReloadTimer: ReturnType<typeof setTimeout> | null = null;
  let queueUpdates = 0;

  const effects = (): JobEffects => {
    if (!fx) throw new Error('the job slice is not connected');
    return fx;
  };

  function trackJob(id: number, kind: string, label: string): void {
    store.update((s) =>
      s.jobs[id]
        ? {}
        : {
            jobs: {
              ...s.jobs,
              [id]: { id, kind, label, progress: null, startedAt: Date.now(), done: null },
            },
          },
    );
  }

  /** After a job changed files: the panes' sizes are stale, the panes and drives reload. */
  function reloadEverything(): void {
    const e = effects();
    e.dropSizes(e.panePaths().map((path) => archiveFileOf(path) ?? path));
    void e.reload(0);
    void e.reload(1);
    void e.refreshDrives();
  }

  function dropQuestions(id: number): void {
    store.update((s) =>
      s.conflictPrompts.some((q) => q.id === id)
        ? { conflictPrompts: s.conflictPrompts.filter((q) => q.id !== id) }
        : {},
    );
  }

  function queuedDone(done: JobDone): void {
    endedQueued.add(done.id);
    const state = store.get();
    const item = state.queue.items.find((i) => i.qid === done.qid);
    const label = item?.label ?? state.jobs[done.id]?.label ?? '';
    if (!isArchiveToolFailure(done))
      store.update((s) => ({ queueResults: [...s.queueResults, queueResult(done, label)] }));
    if (queueReloadTimer !== null) clearTimeout(queueReloadTimer);
    queueReloadTimer = setTimeout(() => {
      queueReloadTimer = null;
      reloadEverything();
    }, QUEUE_RELOAD_MS);
  }

  /** A conflict waits while another dialog is open; one of the same edit only once. */
  function showEditConflict(conflict: EditConflict): void {
    const state = store.get();
    if (state.dialog === null) {
      effects().setDialog({ type: 'edit-conflict', ...conflict });
      return;
    }
    const open = state.dialog as { type?: unknown; id?: unknown };
    if (open.type === 'edit-conflict' && open.id === conflict.id) return;
    if (state.conflictQueue.some((c) => c.id === conflict.id)) return;
    store.update((s) => ({ conflictQueue: [...s.conflictQueue, conflict] }));
  }

  /** The end of a remote edit's open or upload: its toast, a conflict's dialog, the reloads. */
  function remoteEditDone(done: JobDone): void {
    const e = effects();
    const open = done.kind === 'edit-open';
    if (done.cancelled) {
      e.toast(
        open ? translateUi('已取消下載') : translateUi('已取消上傳(遠端沒有被更動,本機暫存檔還在)'),
        'info',
      );
      return;
    }
    if (!done.ok) {
      const fallback = open ? translateUi('無法開啟遠端檔案') : translateUi('上傳失敗');
      e.toast(done.error ? done.error : fallback, 'error');
      return;
    }
    const data = dataOf(done);
    const name = typeof data.name === 'string' ? data.name : '';
    if (open) {
      if (data.status === 'opened')
        e.toast(
          translateUi('已用編輯器開啟「{0}」;存檔後會自動上傳({1})', name, remoteEditNote()),
          'info',
        );
      else if (data.status === 'reused')
        e.toast(
          translateUi('「{0}」上次的修改還沒上傳,已用同一份暫存檔重新開啟編輯器', name),
          'info',
        );
      else if (data.status === 'already-open')
        e.toast(translateUi('「{0}」已經在編輯器裡開著;沒上傳的修改會重新詢問', name), 'info');
      return;
    }
    const outcome =
      data.outcome !== null && typeof data.outcome === 'object' ? (data.outcome as Data) : {};
    const bytes = numberIn(outcome, 'bytes') ?? 0;
    if (outcome.status === 'uploaded') {
      if (typeof outcome.warning === 'string' && outcome.warning !== '')
        e.toast(
          translateUi('已上傳「{0}」,但請注意:{1}', name, translateBackend(outcome.warning)),
          'error',
        );
      else
        e.toast(
          translateUi('已上傳「{0}」({1});{2}', name, formatSize(bytes), remoteEditNote()),
          'info',
        );
      void e.reload(0);
      void e.reload(1);
    } else if (outcome.status === 'savedAs') {
      const newName = typeof outcome.name === 'string' ? outcome.name : '';
      e.toast(
        translateUi(
          '已另存為「{0}」({1});遠端原檔沒有被更動,編輯器仍然對應原檔',
          newName,
          formatSize(bytes),
        ),
        'info',
      );
      void e.reload(0);
      void e.reload(1);
    } else if (outcome.status === 'conflict') {
      showEditConflict({
        id: typeof data.id === 'string' ? data.id : String(data.id ?? ''),
        path: typeof data.path === 'string' ? data.path : '',
        name,
        kind: typeof outcome.kind === 'string' ? outcome.kind : 'changed',
        remoteLen: numberIn(outcome, 'remoteLen'),
        remoteMtimeMs: numberIn(outcome, 'remoteMtimeMs'),
        localLen: numberIn(outcome, 'localLen') ?? 0,
      });
    }
  }

  function onRemoteEditChanged(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const { id, name } = payload as { id?: unknown; name?: unknown };
    if (typeof id !== 'string') return;
    const label = translateUi('上傳 {0}', typeof name === 'string' ? name : '');
    api.remoteEditSync(id, { mode: 'check' }).then(
      (job) => trackJob(job, 'edit-upload', label),
      (err: unknown) => {
        const text = failureText(err) || translateUi('上傳失敗');
        effects().toast(text, 'error');
      },
    );
  }

  /** The dialogs and toasts of an ended job, the first of the dialogs that applies. */
  function report(done: JobDone): void {
    const e = effects();
    const data = dataOf(done);
    const errors = textsIn(data, 'errors');
    const warnings = textsIn(data, 'warnings');
    const tooLong = textsIn(data, 'tooLong');
    const merged = listIn(data, 'mergedMoves').length;
    if (done.kind === 'move' && merged > 0)
      e.toast(translateUi('{0} 個資料夾已合併，需手動復原', merged), 'info');
    const partial = cancelPartial(done);
    if (data.outcomeUnknown === true && errors.length > 0)
      e.setDialog({ type: 'errors', title: translateUi('遠端作業結果未確認'), errors });
    else if (partial) e.setDialog({ type: 'cancel-partial', record: partial });
    else if (done.ok && done.kind === 'delete' && tooLong.length > 0) {
      e.setDialog({ type: 'toolong', paths: tooLong });
      if (errors.length > 0) e.toast(translateUi('另有 {0} 個項目失敗', errors.length), 'error');
    } else if (done.ok && errors.length > 0)
      e.setDialog({
        type: 'errors',
        title: translateUi('{0} 個項目失敗', errors.length),
        errors,
      });
    else if (done.ok && warnings.length > 0)
      e.setDialog({
        type: 'errors',
        title: translateUi('{0} 個警告', warnings.length),
        errors: warnings,
      });
    else if (!done.ok && !isArchiveToolFailure(done))
      e.toast(done.error ? done.error : translateUi('操作失敗'), 'error');
    if (!done.ok) return;
    const shortened = listIn(data, 'shortened').length;
    const skipped = numberIn(data, 'skipped') ?? 0;
    if (shortened > 0)
      e.toast(translateUi('{0} 個過長的檔名已自動縮短(結尾加 ~N)', shortened), 'info');
    if (done.kind === 'extract' && skipped > 0)
      e.toast(translateUi('解壓時略過了 {0} 個項目', skipped), 'info');
    if (data.serverCopy === true && skipped > 0)
      e.toast(translateUi('伺服器端複製略過了目的地的同名檔案'), 'info');
  }

  function onJobDone(payload: unknown): void {
    const done = readDone(payload);
    if (!done) return;
    const tracked = store.get().jobs[done.id];
    if (tracked) {
      store.update((s) => ({
        jobs: { ...s.jobs, [done.id]: { ...tracked, done } },
        lastJob: {
          label: tracked.label,
          ok: jobSucceeded(done),
          cancelled: done.cancelled === true,
          outcomeUnknown: dataOf(done).outcomeUnknown === true,
          detail: jobSummary(done),
        } satisfies LastJob,
      }));
    }
    const keep = jobSucceeded(done) && !done.cancelled ? DONE_OK_MS : DONE_OTHER_MS;
    setTimeout(() => {
      store.update((s) => {
        if (!s.jobs[done.id]) return {};
        const jobs = { ...s.jobs };
        delete jobs[done.id];
        return { jobs };
      });
    }, keep);
    dropQuestions(done.id);

    if (typeof done.qid === 'number') {
      queuedDone(done);
      return;
    }
    if (BACKGROUND_KINDS.has(done.kind)) return;
    if (done.kind === 'sftp-permissions' || done.kind === 'sftp-archive') {
      const dir = dataOf(done).directory;
      if (typeof dir === 'string') {
        const e = effects();
        e.panePaths().forEach((path, pane) => {
          if (folderKey(path) === folderKey(dir)) void e.reload(pane);
        });
      }
      return;
    }
    if (done.kind === 'edit-open' || done.kind === 'edit-upload') {
      remoteEditDone(done);
      return;
    }
    if (done.kind !== 'search') reloadEverything();
    report(done);
  }

  function onJobProgress(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const { id, progress } = payload as { id?: unknown; progress?: unknown };
    if (typeof id !== 'number') return;
    const job = store.get().jobs[id];
    if (!job || progress === undefined) return;
    store.update((s) => ({
      jobs: { ...s.jobs, [id]: { ...job, progress: (progress ?? null) as JobProgress | null } },
    }));
  }

  function onJobConflict(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const { id, conflict } = payload as { id?: unknown; conflict?: unknown };
    if (typeof id !== 'number' || conflict === null || typeof conflict !== 'object') return;
    const question: ConflictQuestion = {
      id,
      conflict: conflict as ConflictQuestion['conflict'],
      label: store.get().jobs[id]?.label ?? '',
    };
    store.update((s) => {
      const rest = s.conflictPrompts.filter((q) => q.id !== id);
      return {
        conflictPrompts: question.conflict.note ? [question, ...rest] : [...rest, question],
      };
    });
  }

  function answerConflict(id: number, answer: { kind: string; name?: string }): void {
    if (!store.get().conflictPrompts.some((q) => q.id === id)) return;
    dropQuestions(id);
    api.jobAnswer(id, answer).catch(() => undefined);
    if (answer.kind === 'cancel') api.cancelJob(id).catch(() => undefined);
  }

  function showQueueResults(results: QueueResult[]): void {
    const e = effects();
    if (!results.some(needsAttention)) {
      e.toast(translateUi('佇列完成:{0} 個項目', results.length), 'ok');
      const shortened = results.reduce((n, r) => n + r.shortened, 0);
      if (shortened > 0)
        e.toast(translateUi('{0} 個過長的檔名已自動縮短(結尾加 ~N)', shortened), 'info');
      return;
    }
    if (store.get().dialog !== null)
      store.update((s) => ({ queueSummaryWaiting: [...s.queueSummaryWaiting, ...results] }));
    else e.setDialog({ type: 'queue-summary', results });
  }

  function applyQueue(value: unknown): void {
    const snapshot = readSnapshot(value);
    store.set({ queue: snapshot });
    const jobs = store.get().jobs;
    for (const item of snapshot.items)
      if (
        item.state === 'running' &&
        typeof item.job === 'number' &&
        !jobs[item.job] &&
        !endedQueued.has(item.job)
      )
        trackJob(item.job, item.kind, item.label);
    const results = store.get().queueResults;
    if (queueIdle(snapshot) && results.length > 0) {
      store.set({ queueResults: [] });
      showQueueResults(results);
    }
  }

  /** Starts the extraction a `rar-tool-needed` or `archive-password` payload names once more, as a
   *  followed job. */
  function extractRetry(payload: unknown): (() => void) | null {
    if (typeof payload !== 'object' || payload === null) return null;
    const p = payload as Record<string, unknown>;
    const texts = (v: unknown) =>
      Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
    if (typeof p.archive !== 'string' || typeof p.dest !== 'string') return null;
    const archive = p.archive;
    const dest = p.dest;
    const inner = texts(p.inner);
    const replace = texts(p.replace);
    const rename = p.rename !== false;
    return () => {
      api.runExtract(archive, inner, dest, rename, replace).then(
        (id) => trackJob(id, 'extract', `${translateUi('解壓縮')} ${archive} → ${dest}`),
        (err: unknown) => effects().toast(String(err), 'error'),
      );
    };
  }

  function watchJobs(): void {
    if (watching) return;
    watching = true;
    void events.jobProgress(onJobProgress);
    void events.jobDone(onJobDone);
    void events.jobConflict(onJobConflict);
    void events.remoteEditChanged(onRemoteEditChanged);
    void events.rarToolNeeded((payload) => {
      const retry = extractRetry(payload);
      if (retry) effects().setDialog({ type: 'rar-tool', retry });
    });
    void events.archivePassword((payload) => {
      const retry = extractRetry(payload);
      const p = payload as { archive?: unknown; wrong?: unknown };
      if (retry && typeof p.archive === 'string')
        effects().setDialog({
          type: 'password',
          archive: p.archive,
          wrong: p.wrong === true,
          retry,
        });
    });
    void events.queueUpdate((snapshot) => {
      queueUpdates++;
      applyQueue(snapshot);
    });
    const before = queueUpdates;
    api.queueList().then(
      (snapshot) => {
        if (queueUpdates === before) applyQueue(snapshot);
      },
      () => undefined,
    );
  }

  async function undoJournal(journalId: number): Promise<boolean> {
    const e = effects();
    try {
      const answer = await api.journalUndo(journalId);
      e.toast(typeof answer === 'string' ? answer : translateUi('已收回'), 'ok');
      return true;
    } catch (err) {
      e.toast(String(err), 'error');
      return false;
    } finally {
      void e.reload(0);
      void e.reload(1);
    }
  }

  return {
    takeWaitingDialog() {
      const { conflictQueue, queueSummaryWaiting } = store.get();
      if (conflictQueue.length > 0) {
        const [next, ...rest] = conflictQueue;
        store.set({ conflictQueue: rest });
        return { ...next, type: 'edit-conflict' };
      }
      if (queueSummaryWaiting.length > 0) {
        store.set({ queueSummaryWaiting: [] });
        return { type: 'queue-summary', results: queueSummaryWaiting };
      }
      return null;
    },
    connectJobs(effects) {
      fx = effects;
    },
    trackJob,
    onJobProgress,
    onJobDone,
    onJobConflict,
    answerConflict,
    rememberedName: (id) => renamed.get(id),
    rememberName: (id, name) => void renamed.set(id, name),
    applyQueue,
    watchJobs,
    undoJournal,
    onRemoteEditChanged,
  };
}
