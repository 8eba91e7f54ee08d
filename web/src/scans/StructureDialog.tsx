// The folder structure: what a local folder is made of, as a tree of its larger sub-folders with
// their sizes and file kinds, and the findings of the scan (the deepest, empty, crowded,
// long-pathed and untouched folders, the biggest files, the folders not read completely).

import { useCallback, useEffect, useState } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api } from '../core/api';
import { formatNumber, formatSize, formatTime } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { withToggled } from '../core/sets';
import {
  FILE_KINDS,
  fullPath,
  kindShares,
  readTreeReport,
  shownPath,
  type TreeFinding,
  type TreeNode,
  type TreeReport,
} from './treeReport';
import { useScanJob } from './useScanJob';
import './scans.css';

function NodeRow({
  node,
  rel,
  open,
  chosen,
  onToggle,
  onChoose,
}: {
  node: TreeNode;
  rel: string;
  open: ReadonlySet<string>;
  chosen: string;
  onToggle: (rel: string) => void;
  onChoose: (rel: string) => void;
}) {
  const expanded = open.has(rel);
  const hasChildren = node.children.length > 0;
  const top = kindShares(node)[0];
  return (
    <li>
      <div
        className={`tw-struct-row${chosen === rel ? ' chosen' : ''}`}
        data-rel={rel}
        style={{ paddingLeft: 6 + node.depth * 16 }}
        onClick={() => onChoose(rel)}
        onDoubleClick={() => hasChildren && onToggle(rel)}
      >
        <button
          type="button"
          className="twisty"
          aria-label={expanded ? translateUi('收合') : translateUi('展開')}
          disabled={!hasChildren}
          onClick={(e) => {
            e.stopPropagation();
            onToggle(rel);
          }}
        >
          {hasChildren ? (expanded ? '▾' : '▸') : ''}
        </button>
        <span className="name">{node.name}</span>
        <span className="size">{formatSize(node.bytes)}</span>
        <span className="count">{translateUi('{0} 個檔案', formatNumber(node.files))}</span>
        <span className="kind">
          {top
            ? `${translateUi(FILE_KINDS[top.kind]?.label ?? '其他檔案')} ${Math.round(top.share * 100)}%`
            : ''}
        </span>
        {node.err && <span className="warn">{translateUi('有些部分讀不到')}</span>}
      </div>
      {expanded && (
        <ul>
          {node.children.map((child) => {
            const childRel = rel === '' ? child.name : `${rel}/${child.name}`;
            return (
              <NodeRow
                key={childRel}
                node={child}
                rel={childRel}
                open={open}
                chosen={chosen}
                onToggle={onToggle}
                onChoose={onChoose}
              />
            );
          })}
          {node.hiddenDirs > 0 && (
            <li className="tw-struct-hidden" style={{ paddingLeft: 28 + (node.depth + 1) * 16 }}>
              {translateUi(
                '另有 {0} 個較小的資料夾 · {1} · {2} 個檔案',
                formatNumber(node.hiddenDirs),
                formatSize(node.hiddenBytes),
                formatNumber(node.hiddenFiles),
              )}
            </li>
          )}
        </ul>
      )}
    </li>
  );
}

function FindingList({
  id,
  title,
  items,
  value,
}: {
  id: string;
  title: string;
  items: TreeFinding[];
  value: (f: TreeFinding) => string;
}) {
  if (items.length === 0) return null;
  return (
    <section className="tw-struct-finding" id={id}>
      <h4>{title}</h4>
      <ul className="dialog-lines">
        {items.map((f) => (
          <li key={f.path} data-path={f.path}>
            {shownPath(f.path)}
            {value(f) ? ` · ${value(f)}` : ''}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function StructureDialog({ dialog }: { dialog: DialogOf<'structure'> }) {
  const { root, side } = dialog;
  const [report, setReport] = useState<TreeReport | null>(null);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set(['']));
  const [chosen, setChosen] = useState('');
  const { scanning, progress, failure, setFailure, run, stop } = useScanJob();

  const scan = useCallback(async () => {
    setReport(null);
    const done = await run(() => api.runTreeScan(root));
    if (!done) return;
    const got = readTreeReport((done.data as { report?: unknown } | null)?.report);
    if (!got) setFailure(translateUi('掃描失敗'));
    setReport(got);
  }, [root, run, setFailure]);

  useEffect(() => {
    void scan();
    return stop;
  }, [scan, stop]);

  const toggle = (rel: string) => setOpen((s) => withToggled(s, rel));
  const close = () => panelStore.setDialog(null);
  const f = report?.findings;

  return (
    <DialogFrame
      title={translateUi('資料夾結構')}
      sub={root}
      size="large"
      footer={
        <>
          {scanning && (
            <button id="tw-struct-stop" type="button" className="tw-button" onClick={stop}>
              {translateUi('停止')}
            </button>
          )}
          <button
            id="tw-struct-usage"
            type="button"
            className="tw-button"
            disabled={report === null}
            onClick={() =>
              panelStore.setDialog({
                type: 'usage-map',
                side,
                root: fullPath(root, chosen),
                selected: null,
              })
            }
          >
            {translateUi('用量圖')}
          </button>
          <button
            type="button"
            className="tw-button"
            disabled={scanning}
            onClick={() => void scan()}
          >
            {translateUi('重新掃描')}
          </button>
          <button type="button" className="tw-button" onClick={close} autoFocus>
            {translateUi('關閉')}
          </button>
        </>
      }
    >
      {scanning && (
        <p className="dialog-note" id="tw-struct-progress">
          <span className="spinner" aria-hidden="true" />{' '}
          {translateUi(
            '掃描中… {0} 個檔案 · {1} · {2}',
            formatNumber(progress?.filesDone ?? 0),
            formatSize(progress?.bytesDone ?? 0),
            progress?.current ?? '',
          )}
        </p>
      )}
      {failure !== null && (
        <p className="dialog-error" role="alert">
          {failure}
        </p>
      )}
      {report && f && (
        <div className="tw-struct" id="tw-struct-report">
          <p className="dialog-note" id="tw-struct-summary">
            <b>{formatSize(report.root.bytes)}</b>{' '}
            {translateUi(
              '{0} 個檔案 · {1} 個資料夾 · 最深 {2} 層',
              formatNumber(report.root.files),
              formatNumber(report.root.dirs),
              report.maxDepth,
            )}
            {report.root.newest !== null &&
              ` · ${translateUi('最近修改 {0}', formatTime(report.root.newest))}`}
            {report.cancelled && ` · ${translateUi('已停止:結果不完整')}`}
          </p>
          <ul className="tw-struct-tree" id="tw-struct-tree">
            <NodeRow
              node={report.root}
              rel=""
              open={open}
              chosen={chosen}
              onToggle={toggle}
              onChoose={setChosen}
            />
          </ul>
          <div className="tw-struct-findings">
            <FindingList
              id="tw-struct-biggest"
              title={translateUi('最大的檔案')}
              items={f.biggestFiles.map((b) => ({ path: b.path, value: b.bytes }))}
              value={(x) => formatSize(x.value)}
            />
            <FindingList
              id="tw-struct-stale"
              title={translateUi('兩年以上沒有變動的資料夾')}
              items={f.stale}
              value={(x) => formatSize(x.value)}
            />
            <FindingList
              id="tw-struct-empty"
              title={translateUi('空資料夾({0} 個)', formatNumber(f.emptyCount))}
              items={report.cancelled ? [] : f.empty}
              value={() => ''}
            />
            <FindingList
              id="tw-struct-crowded"
              title={translateUi('檔案特別多的資料夾')}
              items={f.crowded}
              value={(x) => translateUi('{0} 個檔案', formatNumber(x.value))}
            />
            <FindingList
              id="tw-struct-deepest"
              title={translateUi('最深的資料夾')}
              items={f.deepest}
              value={(x) => translateUi('第 {0} 層', x.value)}
            />
            <FindingList
              id="tw-struct-long"
              title={translateUi('路徑很長的資料夾({0} 個)', formatNumber(f.longCount))}
              items={f.longPaths}
              value={(x) => translateUi('{0} 個字元', x.value)}
            />
            <FindingList
              id="tw-struct-errors"
              title={translateUi('沒有完整讀取的資料夾({0} 個)', formatNumber(report.errorCount))}
              items={report.errors.map((path) => ({ path, value: 0 }))}
              value={() => ''}
            />
          </div>
        </div>
      )}
    </DialogFrame>
  );
}
