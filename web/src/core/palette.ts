// The palette's rules that need no page: which actions it offers, their short titles and order,
// how a query scores against them, and when a query is a location to go to.

import { cutTitle, GROUP_ORDER, type ActionGroup, type ActionInfo } from './actions';
import { isRemote } from './paths';

/** Short titles that are not the title cut at its first "…" or "(". */
const FIXED_SHORT: Readonly<Record<string, string>> = {
  'nav.locate': '定位項目',
  'nav.showInFolder': '顯示搜尋結果所在資料夾',
  'nav.mirror': '另一側顯示相同位置',
  'select.mask.add': '按名稱選取',
  'select.mask.remove': '按名稱取消選取',
  'file.delete': '移到資源回收筒',
  'file.convert': '批量轉檔',
  'file.locks': '查看佔用檔案的程式',
  'file.virustotal': 'VirusTotal 掃毒',
  'tool.compareFiles': '比較檔案',
  'tool.structree': '資料夾結構',
  'tool.treemap': '磁碟用量圖',
  'tool.netdrive': '網路磁碟機',
  'tool.sysinfo': '系統資訊',
  'ai.whatis': '辨識選取項目',
  'ai.appdata': 'AppData 顧問',
  'ai.space': '空間顧問',
  'app.palette': '快速參考卡',
  'app.about': '關於 Tarnwright Desk',
  'remote.desktop': '遠端桌面',
};

/** A translation of interface texts; the identity keeps the list's own language. */
export type Translate = (text: string) => string;
const asIs: Translate = (text) => text;

/** An action's short title in the language of `translate`. */
export function shortTitle(action: Pick<ActionInfo, 'id' | 'title'>, translate = asIs): string {
  const fixed = FIXED_SHORT[action.id];
  return fixed !== undefined ? translate(fixed) : cutTitle(translate(action.title));
}

/** The order of actions within a group; actions not listed come after, in list order. */
const DISPLAY_ORDER: readonly string[] = [
  'nav.enter', 'nav.up', 'nav.back', 'nav.fwd', 'nav.goto', 'nav.editpath', 'nav.root',
  'nav.drives', 'nav.drives.r', 'nav.filter', 'nav.locate', 'nav.showInFolder', 'nav.refresh',
  'sort.name', 'sort.ext', 'sort.date', 'sort.size', 'nav.hidden', 'nav.other', 'nav.swap',
  'nav.mirror', 'nav.cancel', 'file.view', 'file.edit', 'file.imageText', 'file.imageMarkdown',
  'file.openExternal', 'file.copy', 'file.move', 'file.rename', 'file.mkdir', 'file.newfile',
  'file.delete', 'file.delete.perm', 'file.copy.clip', 'file.cut.clip', 'file.paste.clip',
  'file.copypath', 'file.copyname', 'file.zip', 'file.unzip', 'file.convert', 'file.props',
  'file.reveal', 'file.size', 'file.checksum.create', 'file.checksum.verify', 'file.virustotal',
  'file.locks', 'select.all', 'select.none', 'select.mask.add', 'select.mask.remove',
  'select.invert', 'view.quick', 'view.list', 'view.detail', 'view.thumbs', 'view.autosize',
  'tab.new', 'tab.next', 'tab.prev', 'tab.close', 'tool.search', 'tool.rename', 'tool.undo',
  'tool.journal', 'tool.compareFiles', 'tool.compareFolders', 'tool.duplicates', 'tool.treemap',
  'tool.structree', 'tool.screenRecord', 'tool.cmdline', 'tool.netdrive', 'tool.sysinfo',
  'tool.winjunk', 'ai.whatis', 'ai.summary', 'tool.rename.ai', 'ai.organize', 'ai.space',
  'ai.appdata', 'file.terminal', 'term.admin', 'term.menu', 'term.ai.cmd', 'term.ai.powershell',
  'term.ai.pwsh', 'term.cmd', 'term.cmd.admin', 'term.ps', 'term.ps.admin', 'term.gitbash',
  'term.gitbash.admin', 'term.claude', 'term.codex', 'remote.manager', 'remote.new',
  'remote.reconnect', 'remote.space', 'remote.sha256', 'remote.ssh', 'app.palette',
  'app.settings', 'app.theme', 'app.about',
]; // prettier-ignore

/** The plain cursor, selection and clipboard keys: shown only with "basic operations" on. */
export const BASIC_ACTIONS: ReadonlySet<string> = new Set([
  'cursor.up', 'cursor.down', 'cursor.pageup', 'cursor.pagedown', 'cursor.home', 'cursor.end',
  'select.up', 'select.down', 'select.pageup', 'select.pagedown', 'select.home', 'select.end',
  'select.all', 'file.copy.clip', 'file.cut.clip', 'file.paste.clip', 'nav.enter', 'nav.up',
  'nav.up2', 'nav.other', 'app.settings', 'term.admin', 'term.cmd.admin', 'term.ps.admin',
  'term.gitbash.admin',
]); // prettier-ignore

/** The actions with a visible control (the bar, tabs, path bar): shown with that section on. */
export const SCREEN_ACTIONS: ReadonlySet<string> = new Set([
  'app.palette', 'nav.refresh', 'file.view', 'file.edit', 'file.copy', 'file.move', 'file.mkdir',
  'file.delete', 'tab.new', 'tab.close', 'tab.next', 'tab.prev', 'nav.drives', 'nav.drives.r',
  'nav.back', 'nav.fwd', 'nav.editpath',
]); // prettier-ignore

/** The previews of the AI top-up page, left out of the card of actions without keys and the AI. */
export const AI_GATE_PREVIEWS: ReadonlySet<string> = new Set([
  'ai.gate',
  'ai.gate.empty',
  'ai.gate.invalid',
]);

function groupRank(group: ActionGroup): number {
  const at = GROUP_ORDER.indexOf(group);
  return at >= 0 ? at : GROUP_ORDER.length;
}

function displayRank(id: string, listIndex: number): number {
  const at = DISPLAY_ORDER.indexOf(id);
  return at >= 0 ? at : DISPLAY_ORDER.length + listIndex;
}

/** The palette's candidates: the actions that are not hidden. */
export function candidates(actions: readonly ActionInfo[]): ActionInfo[] {
  return actions.filter((a) => !a.hidden);
}

/** Actions sorted by group order, then by the display order within the group. */
export function sortForCards(actions: readonly ActionInfo[]): ActionInfo[] {
  const index = new Map(actions.map((a, i) => [a.id, i]));
  return [...actions].sort(
    (a, b) =>
      groupRank(a.group) - groupRank(b.group) ||
      displayRank(a.id, index.get(a.id)!) - displayRank(b.id, index.get(b.id)!),
  );
}

/**
 * How well `query` matches `text`, case-insensitive: 1 for an empty query; 51 to 100 when the
 * text holds it (higher the earlier); 50 when it holds each blank-separated word; 10 when the
 * query's characters appear in it in order; else 0.
 */
export function matchScore(query: string, text: string): number {
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  if (q === '') return 1;
  const at = t.indexOf(q);
  if (at >= 0) return Math.max(51, 100 - at);
  const words = q.split(/\s+/).filter((w) => w !== '');
  if (words.length > 1 && words.every((w) => t.includes(w))) return 50;
  let from = 0;
  for (const ch of q) {
    const found = t.indexOf(ch, from);
    if (found < 0) return 0;
    from = found + ch.length;
  }
  return 10;
}

export interface ScoredAction {
  action: ActionInfo;
  score: number;
}

/**
 * The actions that match a non-empty query, best groups first. The query typed as an action's
 * whole id gives that action alone. Otherwise the results are those scoring above 10, or, when
 * none does, those above 0; groups rank by their best score, then by group order, and the rows of
 * a group by their own score.
 */
export function searchActions(
  query: string,
  list: readonly ActionInfo[],
  translate = asIs,
): ScoredAction[] {
  const typed = query.trim().toLowerCase();
  const exact = list.find((a) => a.id.toLowerCase() === typed);
  if (exact) return [{ action: exact, score: 100 }];
  const scored = list.map((action) => ({
    action,
    // The texts as shown, and as the list writes them, so either language finds an action.
    score: Math.max(
      matchScore(query, `${translate(action.title)} ${translate(action.group)} ${action.id}`),
      matchScore(query, shortTitle(action, translate)),
      matchScore(query, `${action.title} ${action.group} ${action.id}`),
      matchScore(query, shortTitle(action)),
      action.keywords ? matchScore(query, action.keywords) : 0,
    ),
  }));
  let hits = scored.filter((s) => s.score > 10);
  if (hits.length === 0) hits = scored.filter((s) => s.score > 0);
  const best = new Map<ActionGroup, number>();
  for (const h of hits) best.set(h.action.group, Math.max(best.get(h.action.group) ?? 0, h.score));
  return hits
    .map((h, i) => ({ h, i }))
    .sort(
      (x, y) =>
        best.get(y.h.action.group)! - best.get(x.h.action.group)! ||
        groupRank(x.h.action.group) - groupRank(y.h.action.group) ||
        y.h.score - x.h.score ||
        x.i - y.i,
    )
    .map(({ h }) => h);
}

/**
 * Whether a query names a location the palette can go to: a drive letter with a colon and a
 * separator, a leading double backslash, a remote location, or an absolute POSIX path.
 */
export function looksLikeLocation(query: string): boolean {
  const q = query.trim();
  return /^[A-Za-z]:[\\/]/.test(q) || q.startsWith('\\\\') || isRemote(q) || q.startsWith('/');
}
