// The branch strip of a pane while a branch view collects its files: the count so far, a meter
// and the stop button.

import { formatNumber } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { useStoreOf } from '../useStore';
import './branch.css';
import { branchView, stopBranchView } from './branchView';

export function BranchStrip({ side }: { side: number }) {
  const job = useStoreOf(branchView, (s) => s.job);
  if (!job || job.side !== side) return null;
  return (
    <div id="tw-branch-status" className="branch-strip" role="status">
      <span className="branch-text">
        {translateUi('分支檢視:已找到 {0} 個檔案…', formatNumber(job.found))}
      </span>
      <progress id="tw-branch-progress" className="branch-progress" />
      <button
        type="button"
        id="tw-branch-stop"
        className="tw-button"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={() => stopBranchView()}
      >
        {translateUi('停止 (Esc)')}
      </button>
    </div>
  );
}
