// The branch view: every file of a folder and all its subfolders as one result list in the pane.
// A search job collects the paths (one such job for the whole window); when it ends, the side
// shows them as a result list whose second column is each file's folder under the root.

import { api, errorText, type JobDone } from '../../core/api';
import { formatNumber } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { isSearchPath, itemName } from '../../core/paths';
import type { SearchHitsEvent } from '../../core/records';
import { createStore } from '../../core/store/store';
import { jobFailureText, searchJobEvents } from '../../search/searchEvents';

/** The most file paths a branch view collects. */
export const BRANCH_LIMIT = 100000;

export interface BranchJob {
  id: number;
  side: Side;
  root: string;
  found: number;
}

export const branchView = createStore<{ job: BranchJob | null }>({ job: null });

let collected: string[] = [];
let starting = false;

function onHits(batch: SearchHitsEvent): void {
  const job = branchView.get().job;
  if (!job || batch?.id !== job.id || !Array.isArray(batch.hits)) return;
  for (const hit of batch.hits) {
    if (collected.length >= BRANCH_LIMIT) break;
    if (hit && hit.isDir !== true && typeof hit.path === 'string') collected.push(hit.path);
  }
  branchView.set({ job: { ...job, found: collected.length } });
}

async function onDone(done: JobDone): Promise<void> {
  const job = branchView.get().job;
  if (!job || done?.id !== job.id) return;
  const paths = collected;
  collected = [];
  branchView.set({ job: null });
  if (done.cancelled) return;
  if (!done.ok) {
    panelStore.toast(jobFailureText(done, translateUi('分支檢視失敗')), 'error');
    return;
  }
  if (panelStore.activeTab(job.side).path !== job.root) {
    panelStore.toast(translateUi('資料夾已經換了,分支檢視沒有放進面板'));
    return;
  }
  if (paths.length === 0) {
    panelStore.toast(translateUi('這個資料夾和它的子資料夾裡沒有檔案'));
    return;
  }
  const data = done.data as { truncated?: unknown } | null | undefined;
  if (data?.truncated === true)
    panelStore.toast(translateUi('檔案太多:只列出前 {0} 個', formatNumber(BRANCH_LIMIT)));
  const list = panelStore.searchResultSets.register({
    paths,
    origin: job.root,
    root: job.root,
    label: translateUi('分支檢視:{0}', itemName(job.root) || job.root),
    branch: true,
  });
  await panelStore.navigate(job.side, list);
}

const subscribe = searchJobEvents(onHits, onDone);

/** Stops the running branch view; false when none runs. */
export function stopBranchView(): boolean {
  const job = branchView.get().job;
  if (!job) return false;
  collected = [];
  branchView.set({ job: null });
  api.cancelJob(job.id).catch(() => {
    // The job may have ended on its own meanwhile; nothing is left to stop.
  });
  panelStore.toast(translateUi('已停止分支檢視'));
  return true;
}

/**
 * Ctrl+B: a branch list returns to its folder, another result list gets a hint, a running branch
 * view stops, and otherwise the side's folder starts one.
 */
export async function toggleBranchView(side: Side): Promise<void> {
  const tab = panelStore.activeTab(side);
  if (isSearchPath(tab.path)) {
    const set = panelStore.searchResultSets.lookup(tab.path);
    if (set?.branch === true) return panelStore.navigate(side, set.origin);
    panelStore.toast(translateUi('搜尋結果清單不能再做分支檢視:先按 Backspace 回到資料夾'));
    return;
  }
  if (stopBranchView() || starting) return;
  starting = true;
  try {
    await subscribe();
    collected = [];
    const root = tab.path;
    const id = await api.runSearch({
      root,
      name: '',
      nameRegex: false,
      content: '',
      contentRegex: false,
      caseSensitive: false,
      includeHidden: panelStore.currentSettings().showHidden === true,
      dirs: false,
      limit: BRANCH_LIMIT,
    });
    // Recorded before the job's events can come: the job holds them until the page's job_ready.
    branchView.set({ job: { id, side, root, found: 0 } });
  } catch (err) {
    panelStore.toast(errorText(err), 'error');
  } finally {
    starting = false;
  }
}

/** The folder of a branch list's file relative to its root ("" for the root itself). */
export function branchFolder(root: string, file: string): string {
  const slash = file.lastIndexOf('/');
  const folder = slash <= 0 ? '/' : file.slice(0, slash);
  const base = root.endsWith('/') ? root : `${root}/`;
  if (folder === root || folder === base.slice(0, -1)) return '';
  return folder.startsWith(base) ? folder.slice(base.length) : folder;
}

/** The root of a branch list, or null for any other location. */
export function branchRootOf(path: string): string | null {
  const set = panelStore.searchResultSets.lookup(path);
  return set?.branch === true && typeof set.root === 'string' ? set.root : null;
}
