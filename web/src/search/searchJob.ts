// The name search of the main window: the search job's hits stream into a result list that a
// new tab of the side shows while the job runs, refreshed in batches; the list keeps the search
// form, so "search again" reopens the dialog as it was.

import { api, errorText, type JobDone } from '../core/api';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore, type SearchForm, type Side } from '../core/panelStore';
import { pathKind } from '../core/paths';
import type { SearchHitsEvent, SearchQuery } from '../core/records';
import { createStore } from '../core/store/store';
import { jobFailureText, searchJobEvents } from './searchEvents';

/** The most hits one search reports. */
export const SEARCH_LIMIT = 20000;

/** The most hits a search of a server reports, and the folder levels it lists there. */
export const REMOTE_SEARCH_LIMIT = 1000;
export const REMOTE_SEARCH_DEPTH = 32;

/** How long hits gather before the result tab is refreshed with them. */
export const FLUSH_MS = 250;

export const emptyForm: Readonly<SearchForm> = Object.freeze({
  name: '',
  nameRegex: false,
  content: '',
  contentRegex: false,
  caseSensitive: false,
  wholeWord: false,
  skipBinary: true,
  respectGitignore: false,
});

/** A running search: its job, the result list it fills and the hits so far. */
export interface RunningSearch {
  id: number;
  list: string;
  found: number;
}

/** The searches still running, by the path of their result list. */
export const runningSearches = createStore<{ byList: ReadonlyMap<string, RunningSearch> }>({
  byList: new Map(),
});

interface Collecting {
  list: string;
  /** The most hits the job was asked for. */
  limit: number;
  paths: string[];
  /** A file with several matching lines comes as several hits; the list names it once. */
  seen: Set<string>;
  timer: ReturnType<typeof setTimeout> | undefined;
}

const jobs = new Map<number, Collecting>();

/**
 * The job's request for a form and a folder: names and folders, hidden items included; a
 * server's folder is searched for fewer hits and a bounded number of folder levels.
 */
export function searchQuery(root: string, form: SearchForm): SearchQuery & { limit: number } {
  const remote = pathKind(root) === 'remote';
  return {
    root,
    name: form.name.trim(),
    nameRegex: form.nameRegex,
    content: form.content,
    contentRegex: form.contentRegex,
    caseSensitive: form.caseSensitive,
    wholeWord: form.wholeWord ?? false,
    skipBinary: form.skipBinary ?? true,
    respectGitignore: form.respectGitignore ?? false,
    includeHidden: true,
    dirs: true,
    limit: remote ? REMOTE_SEARCH_LIMIT : SEARCH_LIMIT,
    ...(remote ? { maxDepth: REMOTE_SEARCH_DEPTH } : {}),
  };
}

/** The label of a result list: the pattern searched for, else every name. */
export function searchLabel(form: SearchForm): string {
  const what = form.name.trim() || form.content.trim() || '*';
  return translateUi('搜尋:{0}', what);
}

function publish(list: string, job: number, found: number | null): void {
  const byList = new Map(runningSearches.get().byList);
  if (found === null) byList.delete(list);
  else byList.set(list, { id: job, list, found });
  runningSearches.set({ byList });
}

/** Puts the hits so far into the result list and refreshes every tab that shows it. */
async function flush(entry: Collecting): Promise<void> {
  entry.timer = undefined;
  panelStore.searchResultSets.replacePaths(entry.list, entry.paths);
  const { panes } = panelStore.get();
  const shown: Promise<void>[] = [];
  panes.forEach((pane, side) =>
    pane.tabs.forEach((tab, index) => {
      if (tab.path === entry.list) shown.push(panelStore.reload(side, index));
    }),
  );
  await Promise.all(shown);
}

function onHits(batch: SearchHitsEvent): void {
  const entry = jobs.get(batch?.id);
  if (!entry || !Array.isArray(batch.hits)) return;
  for (const hit of batch.hits)
    if (
      hit &&
      typeof hit.path === 'string' &&
      entry.paths.length < entry.limit &&
      !entry.seen.has(hit.path)
    ) {
      entry.seen.add(hit.path);
      entry.paths.push(hit.path);
    }
  publish(entry.list, batch.id, entry.paths.length);
  entry.timer ??= setTimeout(() => void flush(entry), FLUSH_MS);
}

async function onDone(done: JobDone): Promise<void> {
  const entry = jobs.get(done?.id);
  if (!entry) return;
  jobs.delete(done.id);
  clearTimeout(entry.timer);
  publish(entry.list, done.id, null);
  await flush(entry);
  if (done.cancelled) {
    panelStore.toast(translateUi('已停止搜尋:找到 {0} 個項目', formatNumber(entry.paths.length)));
    return;
  }
  if (!done.ok) {
    panelStore.toast(jobFailureText(done, translateUi('搜尋失敗')), 'error');
    return;
  }
  const data = done.data as { truncated?: unknown } | null | undefined;
  if (data?.truncated === true)
    panelStore.toast(translateUi('找到的項目太多:只列出前 {0} 個', formatNumber(entry.limit)));
  else if (entry.paths.length === 0) panelStore.toast(translateUi('沒有找到符合的項目'));
  else panelStore.toast(translateUi('找到 {0} 個項目', formatNumber(entry.paths.length)), 'ok');
}

const subscribe = searchJobEvents(onHits, onDone);

/**
 * Starts a search of `root` and opens its result list in a new tab of the side; the hits fill
 * the list as they come. A refusal of the back end (a bad pattern, content search where it
 * is not offered) is an error toast and opens nothing.
 */
export async function startSearch(side: Side, root: string, form: SearchForm): Promise<void> {
  await subscribe();
  let id: number;
  const query = searchQuery(root, form);
  try {
    id = await api.runSearch(query);
  } catch (err) {
    panelStore.toast(errorText(err), 'error');
    return;
  }
  // Recorded before the job's events can come: the job holds them until the page's job_ready.
  const list = panelStore.searchResultSets.register({
    paths: [],
    origin: root,
    root,
    label: searchLabel(form),
    form: { ...form },
  });
  jobs.set(id, { list, limit: query.limit, paths: [], seen: new Set(), timer: undefined });
  publish(list, id, 0);
  await panelStore.addTab(side, list);
}

/** Stops the search that fills a result list; false when none does. */
export function stopSearch(list: string): boolean {
  const running = runningSearches.get().byList.get(list);
  if (!running) return false;
  api.cancelJob(running.id).catch(() => {
    // The job may have ended on its own meanwhile; its job-done still comes.
  });
  return true;
}

/** The form a result list was searched with, or null for other lists. */
export function formOf(list: string): SearchForm | null {
  const form = panelStore.searchResultSets.lookup(list)?.form;
  return form !== null && typeof form === 'object' ? (form as SearchForm) : null;
}
