// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf, emitEvent } from '../shell/fake';

import { panelStore } from '../core/panelStore';
import { answerStoreStart } from '../core/panelStore.fixtures';
import { lastToastId, toastsAfter } from '../main/toastMarks';
import { showCursorInFolder } from './resultLists';
import { FLUSH_MS, runningSearches, startSearch, stopSearch } from './searchJob';

const ROOT = '/home/u/proj';
let nextJob = 70;
let mark = 0;

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

/** Starts a search for `name` in the left pane and answers its job id. */
async function search(name: string): Promise<number> {
  await startSearch(0, ROOT, {
    name,
    nameRegex: false,
    content: '',
    contentRegex: false,
    caseSensitive: false,
  });
  await flush();
  return nextJob;
}

async function hits(id: number, ...paths: string[]): Promise<void> {
  const hit = (path: string) => ({
    path,
    name: path.slice(path.lastIndexOf('/') + 1),
    isDir: false,
    size: 0,
    modified: null,
    line: null,
    snippet: null,
  });
  emitEvent('search-hits', { id, hits: paths.map(hit) });
  await flush();
}

async function done(id: number, fields: Record<string, unknown> = {}): Promise<void> {
  emitEvent('job-done', { id, kind: 'search', ok: true, cancelled: false, data: {}, ...fields });
  await flush();
}

const shownNames = () => panelStore.activeTab(0).entries.map((e) => e.name);

beforeAll(async () => {
  answerStoreStart(() =>
    ['a.txt', 'report.txt'].map((name) => ({ name, isDir: false, size: 1, modified: 0 })),
  );
  backend.handlers.set('job_ready', () => null);
  backend.handlers.set('cancel_job', () => null);
  backend.handlers.set('stat_entries', (args) =>
    (args.paths as string[]).map((p) => ({ name: p, isDir: false, size: 1, modified: 0 })),
  );
  await panelStore.init();
});

beforeEach(async () => {
  backend.handlers.set('run_search', () => ++nextJob);
  // One tab on the search root before each test.
  while (panelStore.get().panes[0].tabs.length > 1) panelStore.closeOtherTabs(0);
  await panelStore.navigate(0, ROOT);
  backend.calls.length = 0;
  mark = lastToastId();
});

describe('the name search', () => {
  it('streams the hits of its own job into a new result tab', async () => {
    const id = await search(' report ');
    expect(callsOf('run_search')).toEqual([
      {
        query: {
          root: ROOT,
          name: 'report',
          nameRegex: false,
          content: '',
          contentRegex: false,
          caseSensitive: false,
          wholeWord: false,
          skipBinary: true,
          respectGitignore: false,
          includeHidden: true,
          dirs: true,
          limit: 20000,
        },
      },
    ]);
    const pane = panelStore.get().panes[0];
    expect(pane.tabs).toHaveLength(2);
    const list = panelStore.activeTab(0).path;
    expect(list).toMatch(/^search:/);
    expect(panelStore.searchResultSets.origin(list)).toBe(ROOT);

    await hits(id, `${ROOT}/a/report.md`);
    await hits(id + 1000, `${ROOT}/other-job.md`);
    expect(runningSearches.get().byList.get(list)?.found).toBe(1);
    // The tab shows the hits once the batch time has passed, while the job still runs.
    await new Promise((r) => setTimeout(r, FLUSH_MS + 50));
    await flush();
    expect(shownNames()).toEqual([`${ROOT}/a/report.md`]);

    await hits(id, `${ROOT}/b/report.txt`);
    await done(id);
    expect(shownNames().sort()).toEqual([`${ROOT}/a/report.md`, `${ROOT}/b/report.txt`]);
    expect(runningSearches.get().byList.has(list)).toBe(false);
    expect(toastsAfter(mark)).toEqual(['找到 2 個項目']);

    // The cursor's hit is shown in its folder with the cursor on it.
    panelStore.patchTab(0, { cursor: `${ROOT}/b/report.txt` });
    await showCursorInFolder(0);
    expect(panelStore.activeTab(0).path).toBe(`${ROOT}/b`);
    expect(panelStore.activeTab(0).cursor).toBe('report.txt');
  });

  it.each([
    ['no hits', {}, '沒有找到符合的項目'],
    ['the limit reached', { data: { truncated: true } }, '找到的項目太多:只列出前 20,000 個'],
    ['a failed job', { ok: false, error: '名稱規則不正確' }, '名稱規則不正確'],
    ['a stopped job', { cancelled: true }, '已停止搜尋:找到 0 個項目'],
  ])('ends with a toast for %s', async (_, fields, text) => {
    const id = await search('x');
    await done(id, fields);
    expect(toastsAfter(mark)).toEqual([text]);
  });

  it('asks a server for fewer hits over a bounded depth, and says how many it lists', async () => {
    const server = 'sftp://u@h/srv';
    await startSearch(0, server, {
      name: 'x',
      nameRegex: false,
      content: 'needle',
      contentRegex: false,
      caseSensitive: false,
    });
    await flush();
    const query = callsOf('run_search').at(-1)?.query as Record<string, unknown>;
    expect(query).toMatchObject({ root: server, content: 'needle', limit: 1000, maxDepth: 32 });
    await done(nextJob, { data: { truncated: true } });
    expect(toastsAfter(mark)).toEqual(['找到的項目太多:只列出前 1,000 個']);
  });

  it('stops its job from the result list', async () => {
    const id = await search('x');
    const list = panelStore.activeTab(0).path;
    expect(stopSearch(list)).toBe(true);
    await flush();
    expect(callsOf('cancel_job')).toEqual([{ id }]);
    await done(id, { cancelled: true });
    expect(stopSearch(list)).toBe(false);
  });

  it('opens no tab when the back end refuses the search', async () => {
    backend.handlers.set('run_search', () => {
      throw '內容搜尋在這個版本還不能用';
    });
    await search('x');
    expect(panelStore.get().panes[0].tabs).toHaveLength(1);
    expect(toastsAfter(mark)).toEqual(['內容搜尋在這個版本還不能用']);
  });
});
