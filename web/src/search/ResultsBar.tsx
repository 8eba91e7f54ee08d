// The bar over a result list: what the list is, a running search's count with its stop button,
// and the steps back to the files' folders.

import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore, type Side, type Tab } from '../core/panelStore';
import { isSearchPath, itemName } from '../core/paths';
import { useStoreOf } from '../main/useStore';
import { backToOrigin, searchAgain, showCursorInFolder } from './resultLists';
import { runningSearches, stopSearch } from './searchJob';
import './search.css';

export function ResultsBar({ side, tab }: { side: Side; tab: Tab }) {
  const byList = useStoreOf(runningSearches, (s) => s.byList);
  if (!isSearchPath(tab.path)) return null;
  const running = byList.get(tab.path) ?? null;
  const set = panelStore.searchResultSets.lookup(tab.path);
  if (!set) return null;
  const branch = set.branch === true;
  const root = typeof set.root === 'string' ? set.root : set.origin;
  const hint = branch
    ? translateUi('分支檢視 · {0} 和所有子資料夾的檔案 · Ctrl+B 返回', root)
    : translateUi('清單快照 · 搜尋起點 {0} · 檔案仍在原處', root);
  const back = itemName(set.origin) || set.origin;
  return (
    <div className="results-bar" id={`tw-results-bar-${side}`}>
      <span className="results-hint" title={hint}>
        {running ? translateUi('搜尋中… 已找到 {0} 個', formatNumber(running.found)) : hint}
      </span>
      {running && (
        <button type="button" className="tw-button" onClick={() => stopSearch(tab.path)}>
          {translateUi('停止')}
        </button>
      )}
      <button type="button" className="tw-button" onClick={() => void showCursorInFolder(side)}>
        {translateUi('在資料夾中顯示')}
      </button>
      {!branch && !running && (
        <button
          type="button"
          className="tw-button"
          id={`tw-results-judge-${side}`}
          onClick={() => panelStore.setDialog({ type: 'ai-judge', side, list: tab.path })}
        >
          {translateUi('✦ AI 判斷')}
        </button>
      )}
      {!branch && (
        <button type="button" className="tw-button" onClick={() => searchAgain(side)}>
          {translateUi('重新搜尋')}
        </button>
      )}
      <button type="button" className="tw-button" onClick={() => void backToOrigin(side)}>
        {translateUi('← 回到 {0}', back)}
      </button>
    </div>
  );
}
