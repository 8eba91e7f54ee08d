import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import {
  backend,
  emitEvent as emit,
  emitUncheckedEvent,
  resetBackend,
  callsOf,
} from '../../shell/fake';

import { createPanelStore, type CancelPartial, type PanelStore } from '../panelStore';
import {
  cancelPartialTexts,
  DONE_OK_MS,
  DONE_OTHER_MS,
  editConflictLines,
  editConflictText,
  editConflictTitle,
  localCopyName,
  QUEUE_RELOAD_MS,
  shownNewer,
} from './jobs';
import { sizeCache } from './sizesPage';

const conflict = (dst: string, note: string | null = null) => ({
  src: `/src/${dst}`,
  dst: `/dst/${dst}`,
  srcSize: 1,
  srcModified: 0,
  srcIsDir: false,
  dstSize: 2,
  dstModified: 0,
  dstIsDir: false,
  newer: 'src',
  note,
});

let store: PanelStore;

beforeEach(() => {
  vi.useFakeTimers();
  resetBackend();
  backend.handlers.set('drives', () => []);
  backend.handlers.set('job_answer', () => null);
  backend.handlers.set('cancel_job', () => null);
  store = createPanelStore();
  store.watchJobs();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the job table', () => {
  it('follows progress and the end of tracked jobs only, and drops them after a while', () => {
    store.trackJob(1, 'copy', '複製 a → b');
    store.trackJob(2, 'copy', '複製 c → d');
    store.trackJob(1, 'move', 'kept as first tracked');
    expect(store.get().jobs[1].label).toBe('複製 a → b');

    const progress = {
      filesDone: 1,
      filesTotal: 4,
      bytesDone: 10,
      bytesTotal: 40,
      current: '/a/x',
      scanning: false,
    };
    emit('job-progress', { id: 1, progress });
    emit('job-progress', { id: 99, progress });
    expect(store.get().jobs[1].progress).toEqual(progress);
    expect(store.get().jobs[99]).toBeUndefined();

    // Job 1 succeeds; job 2 succeeds but lists an item error, so it stays longer.
    emit('job-done', { id: 1, kind: 'copy', ok: true, cancelled: false, data: { pairs: [] } });
    emit('job-done', { id: 2, kind: 'copy', ok: true, cancelled: false, data: { errors: ['x'] } });
    expect(store.get().jobs[1].done?.ok).toBe(true);
    expect(store.get().lastJob).toMatchObject({ label: '複製 c → d', ok: false });

    vi.advanceTimersByTime(DONE_OK_MS);
    expect(Object.keys(store.get().jobs)).toEqual(['2']);
    vi.advanceTimersByTime(DONE_OTHER_MS - DONE_OK_MS);
    expect(store.get().jobs).toEqual({});
  });

  it('writes the detail of a cancelled move into the last-job line', () => {
    store.trackJob(5, 'move', '移動 x → y');
    emit('job-done', {
      id: 5,
      kind: 'move',
      ok: true,
      cancelled: true,
      data: {
        pairs: [
          ['a', 'b'],
          ['c', 'd'],
        ],
        interrupted: ['e'],
        mergedMoves: ['m'],
      },
    });
    expect(store.get().lastJob).toEqual({
      label: '移動 x → y',
      ok: true,
      cancelled: true,
      outcomeUnknown: false,
      detail: '取消前已完成 2 個項目 · 目的地留有 1 個未完成項目 · 1 個資料夾已合併，需手動復原',
    });
  });

  it('reloads and reports the end of an untracked job, without a last-job line', () => {
    emit('job-done', { id: 7, kind: 'copy', ok: true, cancelled: false, data: { errors: ['e1'] } });
    expect(store.get().lastJob).toBeNull();
    expect(callsOf('drives')).toHaveLength(1);
    expect(store.get().dialog).toEqual({ type: 'errors', title: '1 個項目失敗', errors: ['e1'] });
  });

  it('forgets the measured sizes of both panes after a direct job, and of queued ones later', async () => {
    // The left pane shows a folder inside an archive: the archive's own size goes.
    backend.handlers.set('list_dir', (args) => ({
      path: args.path,
      entries: [],
      inArchive: String(args.path).includes('>'),
    }));
    backend.handlers.set('watch_dirs', () => null);
    await store.navigate(0, '/l/a.zip>/in');
    await store.navigate(1, '/r');
    const folders = ['/l/a.zip', '/r/sub', '/elsewhere'];
    const measure = () => folders.forEach((path) => sizeCache.set(path, 10, null, false));
    const measured = () => folders.filter((path) => sizeCache.get().map[path] !== undefined);

    measure();
    emit('job-done', { id: 8, kind: 'copy', ok: true, cancelled: false, data: {} });
    expect(measured()).toEqual(['/elsewhere']);

    measure();
    emit('job-done', { id: 9, qid: 1, kind: 'copy', ok: true, cancelled: false, data: {} });
    expect(measured()).toEqual(folders);
    vi.advanceTimersByTime(QUEUE_RELOAD_MS);
    expect(measured()).toEqual(['/elsewhere']);
  });

  it.each([
    [
      'an unknown remote outcome with errors',
      { kind: 'copy', ok: true, data: { outcomeUnknown: true, errors: ['e'] } },
      { type: 'errors', title: '遠端作業結果未確認', errors: ['e'] },
    ],
    [
      'a cancelled copy with a journal',
      { kind: 'copy', ok: true, cancelled: true, data: { journalId: 4, pairs: [['a', 'b']] } },
      { type: 'cancel-partial', record: { kind: 'copy', journalId: 4, done: 1, partial: 0 } },
    ],
    [
      'a delete the trash refused in part',
      { kind: 'delete', ok: true, data: { tooLong: ['/x'], errors: ['e'] } },
      { type: 'toolong', paths: ['/x'] },
    ],
    [
      'warnings',
      { kind: 'move', ok: true, data: { warnings: ['w1', 'w2'] } },
      { type: 'errors', title: '2 個警告', errors: ['w1', 'w2'] },
    ],
    ['a failed job (a toast only)', { kind: 'copy', ok: false, error: 'boom' }, null],
  ])('opens the first result dialog that applies: %s', (_, done, dialog) => {
    emit('job-done', { id: 3, cancelled: false, ...done });
    expect(store.get().dialog).toEqual(dialog);
  });

  it('toasts failures, except the archive failures their own event handles', () => {
    emit('job-done', { id: 1, kind: 'copy', ok: false, cancelled: false });
    emit('job-done', {
      id: 2,
      kind: 'extract',
      ok: false,
      cancelled: false,
      error: '需要密碼:a.zip',
    });
    emit('job-done', {
      id: 3,
      kind: 'delete',
      ok: true,
      cancelled: false,
      data: { tooLong: ['/x'], errors: ['e'] },
    });
    expect(store.get().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', '操作失敗'],
      ['error', '另有 1 個項目失敗'],
    ]);
  });
});

describe('the conflict questions', () => {
  it('queues questions by job: a re-ask replaces, a note goes first, an end drops', () => {
    store.trackJob(1, 'copy', 'job one');
    emit('job-conflict', { id: 1, conflict: conflict('a') });
    emit('job-conflict', { id: 2, conflict: conflict('b') });
    emit('job-conflict', { id: 1, conflict: conflict('c') });
    expect(store.get().conflictPrompts.map((q) => [q.id, q.conflict.dst, q.label])).toEqual([
      [2, '/dst/b', ''],
      [1, '/dst/c', 'job one'],
    ]);
    emit('job-conflict', { id: 1, conflict: conflict('c (2)', '已有同名項目') });
    expect(store.get().conflictPrompts.map((q) => q.id)).toEqual([1, 2]);
    emit('job-done', { id: 2, kind: 'search', ok: true, cancelled: false });
    expect(store.get().conflictPrompts.map((q) => q.id)).toEqual([1]);
  });

  it('answers a waiting question once; a cancel also cancels the job', async () => {
    emit('job-conflict', { id: 4, conflict: conflict('a') });
    store.answerConflict(4, { kind: 'cancel' });
    store.answerConflict(4, { kind: 'skip' });
    await vi.runAllTimersAsync();
    expect(backend.calls.filter(([n]) => n === 'job_answer' || n === 'cancel_job')).toEqual([
      ['job_answer', { id: 4, answer: { kind: 'cancel' } }],
      ['cancel_job', { id: 4 }],
    ]);
    expect(store.get().conflictPrompts).toEqual([]);
  });
});

describe('which side the conflict prompt calls newer', () => {
  // Times in Unix milliseconds; the prompt shows them to the second.
  const at = (seconds: number, ms = 0) => seconds * 1000 + ms;
  it.each([
    ['a finer difference inside one shown second', at(100, 900), at(100, 100), 'src', 'same'],
    ['the same, the other way round', at(100, 0), at(100, 999), 'dst', 'same'],
    ['a shown second apart', at(101, 0), at(100, 999), 'src', 'src'],
    ['the target a shown second later', at(99, 500), at(100, 0), 'dst', 'dst'],
    ['before 1970 inside one second', -1500, -1200, 'dst', 'same'],
    ['a missing time keeps the back end’s word', null, at(100), 'src', 'src'],
    ['unknown stays unknown', at(100), at(100), 'unknown', 'unknown'],
    ['same stays same', at(100), at(100), 'same', 'same'],
  ])('%s', (_what, srcModified, dstModified, newer, shown) => {
    expect(shownNewer({ srcModified, dstModified, newer })).toBe(shown);
  });
});

describe('the texts after a cancelled copy or move', () => {
  it.each<[string, CancelPartial, string[]]>([
    [
      'a move with a half-done folder',
      { kind: 'move', journalId: 1, done: 3, partial: 1 },
      [
        '取消前已經移動了 3 個項目,另有 1 個資料夾只做到一半。這些都已經在目的地。',
        '只做到一半的項目,原件還在原處,沒有遺失。',
        '收回會將已移動的項目移回原處，並將未完成的副本移到資源回收筒。之後也可按 Ctrl+Z。',
      ],
    ],
    [
      'a copy with a half-done folder',
      { kind: 'copy', journalId: 1, done: 5, partial: 1 },
      [
        '取消前已經複製了 5 個項目,另有 1 個資料夾只做到一半。這些都已經在目的地。',
        '要留著,還是全部收回?收回會把這些項目移到資源回收筒(可以從回收筒還原)。之後想收回,按 Ctrl+Z 也可以。',
      ],
    ],
    [
      'a move without half-done folders',
      { kind: 'move', journalId: 1, done: 2, partial: 0 },
      [
        '取消前已經移動了 2 個項目。這些都已經在目的地。',
        '收回會將已移動的項目移回原處，並將未完成的副本移到資源回收筒。之後也可按 Ctrl+Z。',
      ],
    ],
  ])('%s', (_, record, lines) => {
    expect(cancelPartialTexts(record)).toEqual(lines);
  });

  it('counts a move by the moved items it can roll back, and gives nothing for no work', () => {
    const done = (data: object, kind = 'move') => ({
      id: 1,
      kind,
      ok: true,
      cancelled: true,
      data,
    });
    emit('job-done', done({ journalId: 8, undoMoved: 3, pairs: [1], interrupted: ['x'] }));
    expect(store.get().dialog).toMatchObject({ record: { done: 3, partial: 1 } });
    store.setDialog(null);
    emit('job-done', done({ journalId: 8, pairs: [], interrupted: [] }, 'copy'));
    expect(store.get().dialog).toBeNull();
  });
});

describe('the queue mirror', () => {
  const item = (qid: number, state: string, job: number | null = null) => ({
    qid,
    kind: 'copy',
    label: `item ${qid}`,
    dest: '/d',
    state,
    job,
    error: null,
    problems: 0,
  });

  it('drops a queue_list answer overtaken by a queue-update', async () => {
    let answer!: (v: unknown) => void;
    backend.handlers.set('queue_list', () => new Promise((done) => (answer = done)));
    const fresh = createPanelStore();
    fresh.watchJobs();
    await Promise.resolve();
    emit('queue-update', { items: [item(2, 'pending')], paused: true });
    answer({ items: [item(1, 'pending')], paused: false });
    await vi.runAllTimersAsync();
    expect(fresh.get().queue).toEqual({ items: [item(2, 'pending')], paused: true });
  });

  it('tracks running jobs once and toasts a smooth finish', () => {
    emit('queue-update', { items: [item(1, 'running', 11), item(2, 'pending')], paused: false });
    expect(store.get().jobs[11]).toMatchObject({ kind: 'copy', label: 'item 1' });
    for (const [qid, job] of [
      [1, 11],
      [2, 12],
      [3, 13],
    ])
      emit('job-done', {
        id: job,
        qid,
        kind: 'copy',
        ok: true,
        cancelled: false,
        data: { shortened: qid === 3 ? [['a', 'b']] : [] },
      });
    // A late snapshot still naming an ended job does not track it again.
    vi.advanceTimersByTime(DONE_OTHER_MS);
    emit('queue-update', { items: [item(1, 'running', 11)], paused: true });
    expect(store.get().jobs[11]).toBeUndefined();
    emit('queue-update', {
      items: [item(1, 'done'), item(2, 'done'), item(3, 'done')],
      paused: false,
    });
    expect(store.get().toasts.map((t) => t.text)).toEqual([
      '佇列完成:3 個項目',
      '1 個過長的檔名已自動縮短(結尾加 ~N)',
    ]);
    expect(store.get().dialog).toBeNull();
    expect(store.get().queueResults).toEqual([]);
  });

  it('keeps a summary with problems waiting until the open dialog closes', () => {
    emit('queue-update', { items: [item(1, 'running', 21), item(2, 'pending')], paused: false });
    store.setDialog({ type: 'settings' });
    emit('job-done', { id: 21, qid: 1, kind: 'copy', ok: true, cancelled: false, data: {} });
    emit('job-done', {
      id: 22,
      qid: 2,
      kind: 'copy',
      ok: true,
      cancelled: false,
      data: { warnings: ['w'] },
    });
    emit('queue-update', { items: [item(1, 'done'), item(2, 'done')], paused: false });
    expect(store.get().dialog).toEqual({ type: 'settings' });
    store.setDialog(null);
    const shown = store.get().dialog;
    expect(shown?.type).toBe('queue-summary');
    expect(shown && 'results' in shown && shown.results.map((r) => [r.label, r.warnings])).toEqual([
      ['item 1', []],
      ['item 2', ['w']],
    ]);
  });

  it('reloads once after a burst of queued ends', () => {
    for (const id of [1, 2, 3])
      emit('job-done', { id, qid: id, kind: 'copy', ok: true, cancelled: false });
    expect(callsOf('drives')).toHaveLength(0);
    vi.advanceTimersByTime(QUEUE_RELOAD_MS);
    expect(callsOf('drives')).toHaveLength(1);
  });
});

describe('the questions an extraction stops for', () => {
  it.each([
    ['rar-tool-needed', {}, 'rar-tool'],
    ['archive-password', { wrong: true }, 'password'],
  ] as const)(
    '%s opens its dialog, whose retry starts the extraction again',
    async (event, extra, type) => {
      const request = {
        archive: '/d/x.rar',
        inner: ['docs'],
        dest: '/e',
        rename: false,
        replace: ['a'],
      };
      emit(event, { ...request, ...extra });
      const dialog = store.get().dialog;
      expect(dialog?.type).toBe(type);
      if (dialog?.type === 'password') {
        expect(dialog.archive).toBe('/d/x.rar');
        expect(dialog.wrong).toBe(true);
      }
      backend.handlers.set('run_extract', () => 7);
      backend.handlers.set('job_ready', () => null);
      if (dialog?.type === 'rar-tool' || dialog?.type === 'password') dialog.retry();
      await vi.runAllTimersAsync();
      expect(callsOf('run_extract')).toEqual([request]);
      expect(store.get().jobs[7]?.kind).toBe('extract');

      // A payload that names no extraction (never sent) opens nothing.
      store.setDialog(null);
      emitUncheckedEvent(event, { archive: 3 });
      expect(store.get().dialog).toBeNull();
    },
  );
});

describe('remote edits', () => {
  const edit = (id: number, kind: string, extra: Record<string, unknown>) =>
    emit('job-done', { id, kind, cancelled: false, ok: true, ...extra });
  const toasts = () => store.get().toasts.map((t) => [t.kind, t.text]);

  it.each([
    [
      'edit-open',
      { data: { status: 'opened', name: 'a.txt' } },
      'info',
      '已用編輯器開啟「a.txt」;存檔後會自動上傳(遠端編輯無法復原(不會進復原記錄))',
    ],
    [
      'edit-open',
      { data: { status: 'reused', name: 'a.txt' } },
      'info',
      '「a.txt」上次的修改還沒上傳,已用同一份暫存檔重新開啟編輯器',
    ],
    [
      'edit-open',
      { data: { status: 'already-open', name: 'a.txt' } },
      'info',
      '「a.txt」已經在編輯器裡開著;沒上傳的修改會重新詢問',
    ],
    ['edit-open', { ok: false, error: null }, 'error', '無法開啟遠端檔案'],
    ['edit-open', { cancelled: true, ok: false }, 'info', '已取消下載'],
    ['edit-upload', { ok: false, error: 'x 壞了' }, 'error', 'x 壞了'],
    ['edit-upload', { ok: false }, 'error', '上傳失敗'],
    [
      'edit-upload',
      { cancelled: true, ok: false },
      'info',
      '已取消上傳(遠端沒有被更動,本機暫存檔還在)',
    ],
    [
      'edit-upload',
      { data: { name: 'a.txt', outcome: { status: 'uploaded', bytes: 2048, warning: null } } },
      'info',
      '已上傳「a.txt」(2.00 KB);遠端編輯無法復原(不會進復原記錄)',
    ],
    [
      'edit-upload',
      { data: { name: 'a.txt', outcome: { status: 'uploaded', bytes: 3, warning: '大小不符' } } },
      'error',
      '已上傳「a.txt」,但請注意:大小不符',
    ],
    [
      'edit-upload',
      { data: { name: 'a.txt', outcome: { status: 'savedAs', name: 'b.txt', bytes: 3 } } },
      'info',
      '已另存為「b.txt」(3 B);遠端原檔沒有被更動,編輯器仍然對應原檔',
    ],
  ])('%s %j toasts', (kind, extra, toastKind, text) => {
    edit(1, kind, extra);
    expect(toasts()).toEqual([[toastKind, text]]);
    expect(store.get().dialog).toBeNull();
  });

  it('an unchanged upload says nothing', () => {
    edit(1, 'edit-upload', { data: { name: 'a', outcome: { status: 'unchanged' } } });
    expect(toasts()).toEqual([]);
  });

  it('shows a conflict at once, or after the open dialog, and each edit once', () => {
    const outcome = {
      status: 'conflict',
      kind: 'changed',
      remoteLen: 9,
      remoteMtimeMs: 5000,
      localLen: 4,
    };
    const data = (id: string) => ({ id, path: `sftp://h/${id}`, name: `${id}.txt`, outcome });
    const record = (id: string) => ({
      type: 'edit-conflict',
      id,
      path: `sftp://h/${id}`,
      name: `${id}.txt`,
      kind: 'changed',
      remoteLen: 9,
      remoteMtimeMs: 5000,
      localLen: 4,
    });
    edit(1, 'edit-upload', { data: data('e1') });
    expect(store.get().dialog).toEqual(record('e1'));
    // Another check of the same edit while its question is open asks nothing more.
    edit(2, 'edit-upload', { data: data('e1') });
    edit(3, 'edit-upload', { data: data('e2') });
    edit(4, 'edit-upload', { data: data('e2') });
    expect(store.get().conflictQueue.map((c) => c.id)).toEqual(['e2']);
    store.setDialog(null);
    expect(store.get().dialog).toEqual(record('e2'));
    store.setDialog(null);
    expect(store.get().dialog).toBeNull();
  });

  it('checks a saved copy as a followed upload job, and toasts a refused check', async () => {
    backend.handlers.set('remote_edit_sync', () => 7);
    emit('remote-edit-changed', { id: 'e1', path: 'sftp://h/a.txt', name: 'a.txt' });
    await vi.waitFor(() => expect(store.get().jobs[7]).toBeDefined());
    expect(callsOf('remote_edit_sync')).toEqual([
      { id: 'e1', mode: { mode: 'check' }, confirmProd: false },
    ]);
    expect(store.get().jobs[7]).toMatchObject({ kind: 'edit-upload', label: '上傳 a.txt' });

    backend.handlers.set('remote_edit_sync', () => {
      throw '找不到這個編輯工作(可能已經結束)';
    });
    emit('remote-edit-changed', { id: 'e2', path: 'sftp://h/b.txt', name: 'b.txt' });
    await vi.waitFor(() =>
      expect(toasts()).toEqual([['error', '找不到這個編輯工作(可能已經結束)']]),
    );
  });
});

describe('the remote-edit texts', () => {
  it.each([
    ['deleted', '遠端檔案已不存在', '遠端檔案已經不存在(被別人刪除或改名了)。'],
    [
      'unverified',
      '無法確認遠端檔案的內容',
      '上一次上傳之後,無法確認遠端檔案現在的內容(伺服器沒有完整儲存,或有人在同一時間修改)。為免蓋掉別人的修改,沒有自動上傳;你的內容仍保留在本機。',
    ],
    [
      'changed',
      '遠端檔案已被修改',
      '遠端檔案在你開啟之後又被別人修改過了。直接上傳會蓋掉他們的修改,所以沒有上傳。',
    ],
    [
      'anything else',
      '遠端檔案已被修改',
      '遠端檔案在你開啟之後又被別人修改過了。直接上傳會蓋掉他們的修改,所以沒有上傳。',
    ],
  ])('%s: title and body', (kind, title, body) => {
    expect(editConflictTitle(kind)).toBe(title);
    expect(editConflictText(kind)).toBe(body);
  });

  it.each([
    [
      { kind: 'changed', remoteLen: 2048, remoteMtimeMs: 7, localLen: 1 },
      ['遠端現在:2.00 KB,T7', '你的版本:1 B'],
    ],
    [
      { kind: 'changed', remoteLen: null, remoteMtimeMs: null, localLen: 1 },
      ['遠端現在:大小未知', '你的版本:1 B'],
    ],
    [{ kind: 'deleted', remoteLen: null, remoteMtimeMs: null, localLen: 1 }, ['你的版本:1 B']],
  ])('lines of %j', (conflict, lines) => {
    expect(editConflictLines(conflict, (ms) => `T${ms}`)).toEqual(lines);
  });

  it.each([
    ['notes.txt', 'notes (本機修改 20260307-0905).txt'],
    ['archive.tar.gz', 'archive.tar (本機修改 20260307-0905).gz'],
    ['.bashrc', '.bashrc (本機修改 20260307-0905)'],
    ['Makefile', 'Makefile (本機修改 20260307-0905)'],
  ])('the local copy name of %s', (name, expected) => {
    expect(localCopyName(name, new Date(2026, 2, 7, 9, 5))).toBe(expected);
  });
});
