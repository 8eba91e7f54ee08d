// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, emitEvent, callsOf } from '../../shell/fake';
import { lastToastId, toastsAfter } from '../toastMarks';

import { act, createElement, Fragment } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import { runAction } from '../actionRuns';
import { useFrameKeys } from '../keyboard';
import { BranchStrip } from './BranchStrip';
import { branchFolder, branchRootOf, branchView } from './branchView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ROOT = '/home/u/proj';
let nextJob = 40;

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

let toastMark = 0;
const toastTexts = () => toastsAfter(toastMark);

function emit(event: string, payload: unknown): Promise<void> {
  return act(async () => {
    emitEvent(event, payload);
    await flush();
  });
}

function hits(id: number, ...paths: string[]) {
  return emit('search-hits', {
    id,
    hits: paths.map((p) => {
      const path = p.replace(/\/$/, '');
      const name = path.slice(path.lastIndexOf('/') + 1);
      const isDir = p.endsWith('/');
      return { path, name, isDir, size: 0, modified: null, line: null, snippet: null };
    }),
  });
}

function done(id: number, fields: Record<string, unknown> = {}) {
  return emit('job-done', { id, kind: 'search', ok: true, cancelled: false, data: {}, ...fields });
}

async function run(action: string): Promise<void> {
  await act(async () => {
    runAction(action);
    await new Promise((r) => setTimeout(r, 0)); // the job handshake's timer
    await flush();
  });
}

async function showFolder(path: string): Promise<void> {
  await act(async () => {
    await panelStore.navigate(0, path);
    panelStore.setSide(0);
  });
}

function pathOf(side: 0 | 1): string {
  return panelStore.activeTab(side).path;
}

/** Starts a branch view of the active folder and answers its job id. */
async function start(): Promise<number> {
  await run('view.branch');
  const job = branchView.get().job;
  expect(job).not.toBeNull();
  return job!.id;
}

let root: Root | null = null;

function KeysAndStrip() {
  useFrameKeys();
  return createElement(BranchStrip, { side: 0 });
}

beforeAll(async () => {
  answerStoreStart();
  backend.handlers.set('job_ready', () => null);
  backend.handlers.set('cancel_job', () => null);
  backend.handlers.set('stat_entries', (args) =>
    (args.paths as string[]).map((p) => ({
      name: p,
      isDir: false,
      isSymlink: false,
      hidden: false,
      system: false,
      readonly: false,
      size: 1,
      modified: 0,
      created: 0,
      ext: '',
    })),
  );
  await panelStore.init();
});

beforeEach(async () => {
  backend.handlers.set('run_search', () => ++nextJob);
  await act(async () => panelStore.updateSettings({ showHidden: false }));
  await showFolder(ROOT);
  toastMark = lastToastId();
  backend.calls.length = 0;
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(createElement(Fragment, null, createElement(KeysAndStrip))));
});

afterEach(async () => {
  // No job outlives its test.
  if (branchView.get().job) await run('view.branch');
  await act(async () => root?.unmount());
  document.body.replaceChildren();
});

describe('the branch view', () => {
  it('collects the files of the job, shows the count, and puts them into the pane as a list', async () => {
    await act(async () => panelStore.updateSettings({ showHidden: true }));
    const id = await start();
    expect(callsOf('run_search')).toEqual([
      {
        query: {
          root: ROOT,
          name: '',
          nameRegex: false,
          content: '',
          contentRegex: false,
          caseSensitive: false,
          includeHidden: true,
          dirs: false,
          limit: 100000,
        },
      },
    ]);
    expect(callsOf('job_ready')).toEqual([{ id }]);
    await hits(id, `${ROOT}/a.txt`, `${ROOT}/src/`, `${ROOT}/src/b.c`);
    await hits(id + 100, `${ROOT}/other-job.txt`);
    expect(branchView.get().job!.found).toBe(2);
    expect(document.getElementById('tw-branch-status')!.textContent).toContain('已找到 2 個檔案');
    expect(document.getElementById('tw-branch-progress')).not.toBeNull();

    await done(id);
    expect(branchView.get().job).toBeNull();
    expect(document.getElementById('tw-branch-status')).toBeNull();
    const list = pathOf(0);
    expect(list).toMatch(/^search:/);
    const set = panelStore.searchResultSets.lookup(list)!;
    expect(set).toMatchObject({ origin: ROOT, root: ROOT, label: '分支檢視:proj', branch: true });
    expect(set.paths).toEqual([`${ROOT}/a.txt`, `${ROOT}/src/b.c`]);
    expect(branchRootOf(list)).toBe(ROOT);
    expect(toastTexts()).toEqual([]);

    // Ctrl+B on the branch list goes back to its folder.
    await run('view.branch');
    expect(pathOf(0)).toBe(ROOT);
    expect(callsOf('run_search')).toHaveLength(1);
  });

  it('says when the limit cut the list', async () => {
    const id = await start();
    await hits(id, `${ROOT}/a`);
    await done(id, { data: { truncated: true } });
    expect(toastTexts()).toEqual(['檔案太多:只列出前 100,000 個']);
    expect(pathOf(0)).toMatch(/^search:/);
  });

  it.each([
    ['Ctrl+B', () => run('view.branch')],
    [
      'Escape',
      () =>
        act(async () => {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
          await flush();
        }),
    ],
  ])('stops a running branch view with %s and drops what it collected', async (_key, stop) => {
    const id = await start();
    await hits(id, `${ROOT}/a`);
    await stop();
    expect(callsOf('cancel_job')).toEqual([{ id }]);
    expect(branchView.get().job).toBeNull();
    expect(toastTexts()).toEqual(['已停止分支檢視']);
    // What the job still sends changes nothing.
    await hits(id, `${ROOT}/b`);
    await done(id, { ok: false, cancelled: true });
    expect(pathOf(0)).toBe(ROOT);
    expect(toastTexts()).toEqual(['已停止分支檢視']);
  });

  it.each([
    ['no files', [`${ROOT}/empty/`], {}, ['這個資料夾和它的子資料夾裡沒有檔案']],
    ['a failure with its text', [], { ok: false, error: '找不到資料夾' }, ['找不到資料夾']],
    ['a failure without a text', [], { ok: false }, ['分支檢視失敗']],
    ['a cancellation', [`${ROOT}/a`], { ok: false, cancelled: true }, []],
  ])('leaves the pane as it was after %s', async (_what, found, end, toasts) => {
    const id = await start();
    await hits(id, ...found);
    await done(id, end);
    expect(pathOf(0)).toBe(ROOT);
    expect(toastTexts()).toEqual(toasts);
    expect(branchView.get().job).toBeNull();
  });

  it('does not put the list into a pane that moved to another folder', async () => {
    const id = await start();
    await hits(id, `${ROOT}/a`);
    await showFolder('/home/u');
    await done(id);
    expect(pathOf(0)).toBe('/home/u');
    expect(toastTexts()).toEqual(['資料夾已經換了,分支檢視沒有放進面板']);
  });

  it('gives another result list only the hint', async () => {
    const list = panelStore.searchResultSets.register({ paths: [`${ROOT}/a`], origin: ROOT });
    await showFolder(list);
    await run('view.branch');
    expect(callsOf('run_search')).toEqual([]);
    expect(pathOf(0)).toBe(list);
    expect(toastTexts()).toEqual(['搜尋結果清單不能再做分支檢視:先按 Backspace 回到資料夾']);
  });

  it('shows a refused start as an error', async () => {
    backend.handlers.set('run_search', () => {
      throw '搜尋無法開始';
    });
    await run('view.branch');
    expect(branchView.get().job).toBeNull();
    expect(panelStore.get().toasts.at(-1)).toMatchObject({ text: '搜尋無法開始', kind: 'error' });
  });
});

describe('the folder column of a branch list', () => {
  it.each([
    ['/home/u/proj', '/home/u/proj/a.txt', ''],
    ['/home/u/proj', '/home/u/proj/src/lib/b.c', 'src/lib'],
    ['/home/u/proj/', '/home/u/proj/src/b.c', 'src'],
    ['/', '/etc/hosts', 'etc'],
    ['/', '/vmlinuz', ''],
    // A path outside the root (a link's target) keeps its whole folder.
    ['/home/u/proj', '/home/u/project2/x', '/home/u/project2'],
  ])('under %s, %s is in "%s"', (rootPath, file, folder) => {
    expect(branchFolder(rootPath, file)).toBe(folder);
  });
});
