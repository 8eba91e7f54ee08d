// The tree dialog: a fresh tree of the active side's location with a name filter over the loaded
// folders and a one-time load of every subfolder, from which the side is sent to a folder.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame } from '../../components/DialogFrame';
import { formatNumber } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { panelStore } from '../../core/panelStore';
import {
  BULK_CAP,
  listingLoader,
  pathChain,
  TreeModel,
  treeKeyDown,
  type BulkResult,
  type TreeRow,
} from '../../core/treeModel';
import { followedLocation } from './TreePanes';
import { TreeView, useModelVersion, useVisibility } from './TreeView';

type BulkState = { running: true; count: number } | ({ running: false } & BulkResult) | null;

const FILTER_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown']);

export function TreeDialog() {
  // The side and its location are fixed when the dialog opens.
  const [{ side, location, model }] = useState(() => {
    const side = panelStore.get().side;
    const location = followedLocation(side);
    const chain = pathChain(location);
    return { side, location, model: new TreeModel(chain[chain.length - 1], listingLoader()) };
  });
  useModelVersion(model);
  const vis = useVisibility();
  const [text, setText] = useState('');
  const [bulk, setBulk] = useState<BulkState>(null);
  const input = useRef<HTMLInputElement>(null);
  const rows = model.filteredRows(text, vis);

  useEffect(() => {
    void model.reveal(location);
    input.current?.focus();
    return () => model.cancelAll();
  }, [model, location]);

  const close = () => {
    model.cancelAll();
    panelStore.setDialog(null);
  };
  const goTo = (row: TreeRow | undefined) => {
    close();
    if (row) void panelStore.navigate(side, row.path);
  };
  const selectedRow = () => rows.find((r) => r.key === model.selected);

  const filter = (value: string) => {
    setText(value);
    if (value === '') return;
    const needle = value.toLowerCase();
    const shown = model
      .filteredRows(value, vis)
      .filter((r) => r.key !== model.rootKey && r.name.toLowerCase().includes(needle));
    if (shown.length > 0 && !shown.some((r) => r.key === model.selected))
      model.select(shown[0].key);
  };

  const loadAll = async () => {
    if (bulk?.running) {
      model.stopBulk();
      return;
    }
    setBulk({ running: true, count: model.nodes.size });
    const result = await model.bulkLoad(vis, BULK_CAP, (count) =>
      setBulk({ running: true, count }),
    );
    // A stopped load leaves the hint, since not every folder is known.
    setBulk(result.cancelled ? null : { running: false, ...result });
  };

  const status =
    bulk === null
      ? translateUi('篩選只找已載入的資料夾;要找整個磁碟,請按「載入全部子資料夾」')
      : bulk.running
        ? translateUi('正在載入子資料夾… 已知 {0} 個', formatNumber(bulk.count))
        : bulk.capped
          ? translateUi('已載入 {0} 個資料夾(到上限,其餘未載入)', formatNumber(bulk.count))
          : translateUi('已載入全部 {0} 個資料夾', formatNumber(bulk.count));

  return (
    <DialogFrame
      title={translateUi('選擇資料夾(樹狀)')}
      sub={model.root}
      size="large"
      onClose={close}
      footer={
        <>
          <button
            id="tw-tree-load-all"
            type="button"
            className="tw-button"
            title={translateUi(
              '列出這個位置所有的子資料夾(只做這一次,可中途停止;最多 {0} 個)',
              formatNumber(BULK_CAP),
            )}
            onClick={() => void loadAll()}
          >
            {bulk?.running ? translateUi('停止') : translateUi('載入全部子資料夾')}
          </button>
          <span className="dialog-spacer" />
          <button type="button" className="tw-button" onClick={close}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-tree-go"
            type="button"
            className="tw-button primary"
            onClick={() => goTo(selectedRow())}
          >
            {translateUi('前往')}
          </button>
        </>
      }
    >
      <input
        ref={input}
        id="tw-tree-filter"
        className="tw-input tree-filter"
        value={text}
        placeholder={translateUi('輸入文字篩選資料夾名稱;↑ ↓ 選擇,Enter 前往')}
        aria-label={translateUi('篩選資料夾')}
        onChange={(e) => filter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            goTo(selectedRow());
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            close();
          } else if (
            FILTER_KEYS.has(e.key) ||
            (text === '' && (e.key === 'ArrowLeft' || e.key === 'ArrowRight'))
          ) {
            e.preventDefault();
            treeKeyDown(model, rows, e.nativeEvent, { open: goTo, leave: close });
          }
        }}
      />
      <div className="tree-dialog-body">
        <TreeView
          model={model}
          rows={rows}
          label="資料夾樹狀檢視"
          ownKeys
          onOpen={goTo}
          onLeave={close}
        />
      </div>
      <div id="tw-tree-status" className="tree-status" role="status">
        {status}
      </div>
    </DialogFrame>
  );
}
