// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, emitEvent } from '../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore, type DialogRecord } from '../core/panelStore';
import { DialogHost } from '../main/DialogHost';
import { ConflictPrompt, OVERWRITE_DELAY_MS } from './ConflictPrompt';
import { JobTray } from './JobTray';
import { fullDestination, transferRefusal } from './transfer';
import { SERVER_COPY_ASK_MS } from './TransferDialog';
import type { RemoteListEntry } from '../core/records';

/** A saved SFTP connection as remotes_list lists it, with `fields` over the defaults. */
function savedRemote(fields: Partial<RemoteListEntry>): RemoteListEntry {
  return {
    ...{ id: '', name: '', proto: 'sftp', host: '', port: 22, user: '', auth: 'password' },
    ...{ keyPath: null, startDir: '', color: '', env: null, allowPlain: false, encoding: '' },
    ...{ certPin: null, codeLogin: false, hasSecret: false },
    ...fields,
  };
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;

/** The calls made to the fake back end, without the job handshake's `job_ready`. */
const made = () => backend.calls.filter(([n]) => n !== 'job_ready' && n !== 'list_dir');

async function show(dialog: DialogRecord): Promise<void> {
  await act(async () => panelStore.setDialog(dialog));
}

function byId(id: string): HTMLButtonElement {
  const el = document.querySelector<HTMLButtonElement>(`#${id}`);
  if (!el) throw new Error(`no #${id}`);
  return el;
}

async function click(id: string): Promise<void> {
  await act(async () => byId(id).click());
}

async function type(id: string, value: string): Promise<void> {
  const input = byId(id) as unknown as HTMLInputElement;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function key(id: string, name: string): Promise<void> {
  await act(async () =>
    byId(id).dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true })),
  );
}

beforeEach(async () => {
  backend.handlers.clear();
  backend.calls.length = 0;
  for (const name of ['queue_move', 'queue_remove', 'queue_pause', 'queue_resume'])
    backend.handlers.set(name, () => null);
  backend.handlers.set('queue_clear_done', () => null);
  backend.handlers.set('cancel_job', () => null);
  backend.handlers.set('job_answer', () => null);
  backend.handlers.set('job_ready', () => null);
  backend.handlers.set('drives', () => []);
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(createElement(DialogHost)));
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  panelStore.set({ dialog: null, conflictPrompts: [], jobs: {}, toasts: [], lastJob: null });
  vi.useRealTimers();
});

describe('the queue panel', () => {
  it('sends each control to its queue command', async () => {
    panelStore.applyQueue({
      items: [
        { qid: 1, kind: 'copy', label: 'done one', state: 'done', dest: '/d' },
        { qid: 2, kind: 'copy', label: 'running', state: 'running', job: 40, dest: '/d' },
        { qid: 3, kind: 'move', label: 'first pending', state: 'pending', dest: '/d' },
        { qid: 4, kind: 'copy', label: 'last pending', state: 'pending', dest: '/d' },
      ],
      paused: false,
    });
    await show({ type: 'queue' });
    expect(byId('tw-queue-item-3-up').disabled).toBe(true);
    expect(byId('tw-queue-item-4-down').disabled).toBe(true);
    for (const id of [
      'tw-queue-item-3-down',
      'tw-queue-item-4-up',
      'tw-queue-item-4-remove',
      'tw-queue-item-2-cancel',
      'tw-queue-clear',
      'tw-queue-pause',
    ])
      await click(id);
    expect(made()).toEqual([
      ['queue_move', { qid: 3, delta: 1 }],
      ['queue_move', { qid: 4, delta: -1 }],
      ['queue_remove', { qid: 4 }],
      ['cancel_job', { id: 40 }],
      ['queue_clear_done', {}],
      ['queue_pause', {}],
    ]);
  });

  it('resumes a paused queue and toasts a refused command', async () => {
    backend.handlers.set('queue_resume', () => {
      throw '佇列忙碌中';
    });
    panelStore.applyQueue({ items: [], paused: true });
    await show({ type: 'queue' });
    expect(byId('tw-queue-pause').textContent).toBe('繼續佇列');
    await click('tw-queue-pause');
    expect(made()).toEqual([['queue_resume', {}]]);
    expect(panelStore.get().toasts.map((t) => t.text)).toContain('佇列忙碌中');
  });
});

describe('the copy and move dialog', () => {
  const open = (move = false, dest = '/b') =>
    show({ type: 'transfer', move, sources: ['/a/x.txt', '/a/y.txt'], dest, side: 0 });

  it('starts at once without conflicts, and tracks the job under its label', async () => {
    backend.handlers.set('check_conflicts', () => []);
    backend.handlers.set('run_copy', () => 9);
    await open();
    await click('tw-transfer-start');
    expect(made()).toEqual([
      ['check_conflicts', { sources: ['/a/x.txt', '/a/y.txt'], dest: '/b' }],
      [
        'run_copy',
        { sources: ['/a/x.txt', '/a/y.txt'], dest: '/b', policy: 'skip', confirmProd: false },
      ],
    ]);
    expect(panelStore.get().jobs[9]).toMatchObject({ kind: 'copy', label: '複製 2 個項目 → b' });
    expect(panelStore.get().dialog).toBeNull();
  });

  it('copies into the sources’ own folder with new names, without asking', async () => {
    backend.handlers.set('check_conflicts', () => ['x.txt']);
    backend.handlers.set('run_copy', () => 10);
    await open(false, '/a');
    await click('tw-transfer-start');
    expect(made()[1]).toEqual([
      'run_copy',
      { sources: ['/a/x.txt', '/a/y.txt'], dest: '/a', policy: 'rename', confirmProd: false },
    ]);
  });

  it('shows the conflicts and runs the chosen policy with the filter as mask', async () => {
    backend.handlers.set('check_conflicts', () => ['x.txt']);
    backend.handlers.set('run_move', () => 11);
    await open(true);
    await type('tw-transfer-filter', '*.txt');
    await click('tw-transfer-start');
    expect(host.textContent).toContain('1 個衝突');
    await click('tw-transfer-overwrite');
    expect(made()[1]).toEqual([
      'run_move',
      {
        sources: ['/a/x.txt', '/a/y.txt'],
        dest: '/b',
        policy: 'overwrite',
        confirmProd: false,
        mask: '*.txt',
      },
    ]);
  });

  it('puts the transfer into the queue with F2, after the conflict check', async () => {
    backend.handlers.set('check_conflicts', () => ['x.txt']);
    backend.handlers.set('queue_add', () => 3);
    await open();
    await key('tw-transfer-dest', 'F2');
    expect(host.textContent).toContain('1 個衝突 · 選擇後加入佇列');
    // In the conflict stage F2 only turns the queue box off and on.
    await key('tw-transfer-skip', 'F2');
    await key('tw-transfer-skip', 'F2');
    await click('tw-transfer-skip');
    expect(made()[1]).toEqual([
      'queue_add',
      {
        kind: 'copy',
        sources: ['/a/x.txt', '/a/y.txt'],
        dest: '/b',
        policy: 'skip',
        label: '複製 2 個項目 → b',
        confirmProd: false,
        serverCopy: false,
        archive: null,
        inner: null,
        rename: true,
        replace: [],
        known: ['x.txt'],
        mask: null,
      },
    ]);
    expect(panelStore.get().toasts.map((t) => t.text)).toContain('已加入佇列:複製 2 個項目 → b');
  });

  it('offers the server-side copy within one saved SFTP connection, unless filtered', async () => {
    panelStore.set({
      remotes: [savedRemote({ id: 's', name: 'box', host: 'h', user: 'u', auth: 'key' })],
    });
    backend.handlers.set('sftp_copy_available', () => true);
    backend.handlers.set('check_conflicts', () => []);
    backend.handlers.set('run_copy', () => 14);
    await show({
      type: 'transfer',
      move: false,
      sources: ['sftp://u@h/srv/a.bin'],
      dest: 'sftp://u@h/backup',
      side: 0,
    });
    const settle = () =>
      act(() => new Promise((done) => setTimeout(done, SERVER_COPY_ASK_MS + 50)));
    await settle();
    expect(made()).toEqual([
      ['sftp_copy_available', { source: 'sftp://u@h/srv/a.bin', dest: 'sftp://u@h/backup' }],
    ]);
    expect(host.textContent).toContain('傳輸方式：在 SFTP 伺服器內複製');
    await type('tw-transfer-filter', '*.txt');
    expect(host.querySelector('#tw-transfer-server')).toBeNull();
    expect(host.textContent).toContain('傳輸方式：經由本機傳輸');
    await type('tw-transfer-filter', '*.*');
    await click('tw-transfer-start');
    expect(made().at(-1)).toEqual([
      'run_copy',
      {
        sources: ['sftp://u@h/srv/a.bin'],
        dest: 'sftp://u@h/backup',
        policy: 'skip',
        confirmProd: false,
        serverCopy: true,
      },
    ]);
    expect(panelStore.get().jobs[14].label).toBe('伺服器端複製 a.bin → backup');
    panelStore.set({ remotes: [] });
  });

  it('copies members out of an archive as an extraction, with its three policies', async () => {
    const members = { type: 'transfer', move: false, side: 0, dest: '/b' } as const;
    const sources = ['/d/a.zip>/docs', '/d/a.zip>/docs/x.txt'];
    backend.handlers.set('extract_conflicts', () => []);
    backend.handlers.set('run_extract', () => 21);
    await show({ ...members, sources });
    expect(host.querySelector('#tw-transfer-filter')).toBeNull();
    expect(host.querySelector('#tw-transfer-queue')).toBeNull();
    await click('tw-transfer-start');
    const archive = { archive: '/d/a.zip', inner: ['docs', 'docs/x.txt'], dest: '/b' };
    expect(made()).toEqual([
      ['extract_conflicts', archive],
      ['run_extract', { ...archive, rename: true, replace: [] }],
    ]);
    expect(panelStore.get().jobs[21]).toMatchObject({
      kind: 'extract',
      label: '解壓縮 2 個項目 → b',
    });

    // With conflicts: skip, rename and overwrite only; overwrite replaces exactly those names.
    const cases: [string, { rename: boolean; replace: string[] }][] = [
      ['tw-transfer-skip', { rename: false, replace: [] }],
      ['tw-transfer-rename', { rename: true, replace: [] }],
      ['tw-transfer-overwrite', { rename: false, replace: ['docs/x.txt', 'x.txt'] }],
    ];
    backend.handlers.set('extract_conflicts', () => ['docs/x.txt', 'x.txt']);
    for (const [button, args] of cases) {
      backend.calls.length = 0;
      await show({ ...members, sources });
      await click('tw-transfer-start');
      expect(host.querySelector('#tw-transfer-ask')).toBeNull();
      expect(host.querySelector('#tw-transfer-newer')).toBeNull();
      await click(button);
      expect(made().at(-1)).toEqual(['run_extract', { ...archive, ...args }]);
    }
  });

  it('resolves a relative destination from the sources’ folder', async () => {
    await open(false, '../backup');
    expect(host.textContent).toContain('完整目的地：/backup');
  });
});

describe('destinations and the gate', () => {
  it.each([
    ['../backup', ['/a/b/x', '/a/b/y'], '/a/backup'],
    ['./sub', ['/a/b/x'], '/a/b/sub'],
    ['..', ['/a/b/x', '/c/y'], null],
    ['  ', ['/a/b/x'], null],
    ['/abs/', ['/a/b/x'], '/abs'],
  ])('%s from %j leads to %s', (text, sources, want) => {
    expect(fullDestination(text, sources)).toBe(want);
  });

  it.each([
    ['copy', ['/a/x'], '/b', null],
    ['copy', ['/a/x'], 'search:1', '搜尋結果清單不能當作檔案路徑。'],
    ['move', ['/a/x.zip>/m'], '/b', '這個功能不能用在「壓縮檔內」,只能用在:'],
    ['copy', ['/a/x.zip>/m'], 'sftp://u@h/d', '目的地是「SFTP」。這個功能只允許：本機資料夾'],
    ['copy', ['sftp://u@h/x', 'sftp://u@other/y'], '/b', '選取的項目必須在同一個位置'],
  ] as const)('%s %j to %s: %s', (rule, sources, dest, refusal) => {
    const got = transferRefusal(rule, sources, dest, dest);
    if (refusal === null) expect(got).toBeNull();
    else expect(got).toContain(refusal);
  });
});

describe('the delete dialog', () => {
  it.each([
    [false, 'tw-delete-trash', false],
    [true, 'tw-delete-permanent', true],
  ])('opened with permanent=%s focuses %s and deletes accordingly', async (permanent, id, flag) => {
    backend.handlers.set('run_delete', () => 12);
    await show({ type: 'delete', paths: ['/a/x', '/a/y'], permanent, side: 0 });
    expect(document.activeElement?.id).toBe(id);
    expect(byId(id).textContent).toMatch(/ \(Enter\)$/);
    await click(id);
    expect(made()).toEqual([
      ['run_delete', { targets: ['/a/x', '/a/y'], permanent: flag, confirmProd: false }],
    ]);
    expect(panelStore.get().jobs[12]).toMatchObject({
      kind: 'delete',
      label: `${flag ? '永久刪除' : '刪除'} 2 個項目`,
    });
  });

  it('holds a production delete until its box is ticked', async () => {
    backend.handlers.set('run_delete', () => 13);
    panelStore.set({
      remotes: [
        savedRemote({ id: 'p', name: 'prod box', host: 'h', user: 'u', auth: 'key', env: 'prod' }),
      ],
    });
    await show({ type: 'delete', paths: ['sftp://u@h/srv/x'], permanent: false, side: 0 });
    expect(host.textContent).toContain('1 個項目 · prod box');
    expect(byId('tw-delete-permanent').disabled).toBe(true);
    await act(async () => host.querySelector<HTMLInputElement>('input[type=checkbox]')!.click());
    await click('tw-delete-permanent');
    expect(made()).toEqual([
      ['run_delete', { targets: ['sftp://u@h/srv/x'], permanent: true, confirmProd: true }],
    ]);
    panelStore.set({ remotes: [] });
  });
});

describe('the conflict prompt', () => {
  const question = (note: string | null = null) => ({
    id: 30,
    conflict: {
      src: '/s/a.txt',
      dst: '/d/a.txt',
      srcSize: 2048,
      srcModified: 0,
      srcIsDir: false,
      dstSize: null,
      dstModified: null,
      dstIsDir: false,
      newer: 'unknown',
      note,
    },
    label: 'job',
  });

  it('holds the overwrite buttons back for a moment, then answers with them', async () => {
    vi.useFakeTimers();
    panelStore.set({ conflictPrompts: [question()] });
    await act(async () =>
      root.render(
        createElement('div', null, createElement(DialogHost), createElement(ConflictPrompt)),
      ),
    );
    expect(document.activeElement?.id).toBe('cp-skip');
    expect(byId('cp-overwrite').disabled).toBe(true);
    expect(document.body.textContent).toContain('大小不明');
    await act(async () => vi.advanceTimersByTime(OVERWRITE_DELAY_MS));
    await click('cp-overwrite');
    expect(made()).toEqual([['job_answer', { id: 30, answer: { kind: 'overwrite' } }]]);
  });

  it('opens a refused name in rename mode with the name typed last time', async () => {
    panelStore.rememberName(30, 'mine.txt');
    panelStore.set({ conflictPrompts: [question('已有同名項目')] });
    await act(async () =>
      root.render(
        createElement('div', null, createElement(DialogHost), createElement(ConflictPrompt)),
      ),
    );
    const field = byId('cp-name') as unknown as HTMLInputElement;
    expect(field.value).toBe('mine.txt');
    expect(document.body.textContent).toContain('已有同名項目');
    await type('cp-name', 'other.txt');
    await key('cp-name', 'Enter');
    expect(made()).toEqual([
      ['job_answer', { id: 30, answer: { kind: 'renameTo', name: 'other.txt' } }],
    ]);
  });
});

describe('the activity tray', () => {
  const row = (id: number) => document.querySelector(`#tw-job-${id}`);
  const lastLine = () => document.querySelector('#tw-last-job')?.textContent;

  // A job that skipped same-name items still ends as done, and says how many it skipped: in its
  // row and in the last-job line.
  it.each([
    ['copy', { pairs: [['a', 'b']], skipped: 2, errors: [] }, '略過 2 個'],
    ['move', { pairs: [], skipped: 1, errors: [] }, '略過 1 個'],
    ['extract', { skipped: 3 }, '略過 3 個'],
    ['copy', { pairs: [['a', 'b']], skipped: 0, errors: [] }, ''],
  ])('shows the skipped count of an ended %s job (%j)', async (kind, data, detail) => {
    panelStore.watchJobs();
    await act(async () => root.render(createElement(JobTray)));
    await act(async () => panelStore.trackJob(40, kind, '作業 x'));
    await act(async () =>
      emitEvent('job-done', { id: 40, kind, ok: true, cancelled: false, data }),
    );
    expect(row(40)?.querySelector('.job-head')?.textContent).toBe('完成 · 作業 x');
    expect(row(40)?.querySelector('.job-detail')?.textContent).toBe(detail);
    expect(lastLine()).toBe(
      detail ? `最近一筆作業結果：作業 x · 完成 · ${detail}` : '最近一筆作業結果：作業 x · 完成',
    );
  });

  it('puts the skipped count before what a cancelled copy left behind', async () => {
    panelStore.watchJobs();
    await act(async () => root.render(createElement(JobTray)));
    await act(async () => panelStore.trackJob(41, 'copy', '複製 y'));
    await act(async () =>
      emitEvent('job-done', {
        id: 41,
        kind: 'copy',
        ok: true,
        cancelled: true,
        data: { pairs: [['a', 'b']], skipped: 4, interrupted: [], errors: [] },
      }),
    );
    expect(lastLine()).toBe(
      '最近一筆作業結果：複製 y · 已取消 · 略過 4 個 · 取消前已完成 1 個項目',
    );
  });
});
