// Draws a folder tree model: only the rows in view (plus a margin) are built, the selection is
// scrolled into view, and pointer presses select, toggle or pick a row. Keys come from the frame's
// key routing (registerTreeKeys) or from the owner (the tree dialog's filter input).

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { translateUi } from '../../core/lang';
import { treeKeyDown, type TreeModel, type TreeRow } from '../../core/treeModel';
import { registerTreeKeys } from '../../core/treeViews';
import { EntryIcon } from '../fileList/rows';
import { useStore } from '../useStore';

const ROW_HEIGHT = 22;
const MARGIN_ROWS = 12;

/** The model's version, so a component redraws whenever the model changes. */
export function useModelVersion(model: TreeModel): number {
  return useSyncExternalStore(
    (listener) => model.subscribe(listener),
    () => model.version,
  );
}

/** The visibility settings the trees follow. */
export function useVisibility() {
  const showHidden = useStore((s) => s.settings.showHidden === true);
  const showSystem = useStore((s) => s.settings.showSystem === true);
  return { showHidden, showSystem };
}

interface TreeViewProps {
  model: TreeModel;
  /** The rows to draw; the model's visible rows when not given. */
  rows?: TreeRow[];
  id?: string;
  label: string;
  /** The id the view registers its keys under, when it takes keys from the frame. */
  keyId?: string;
  /** A folder opened with Enter or Space (and, with `pickOnClick`, with a left press). */
  onOpen: (row: TreeRow) => void;
  onLeave: () => void;
  pickOnClick?: boolean;
  /** The view takes keys itself while it has the focus (inside a dialog). */
  ownKeys?: boolean;
}

export function TreeView({
  model,
  rows: given,
  id,
  label,
  keyId,
  onOpen,
  onLeave,
  pickOnClick = false,
  ownKeys = false,
}: TreeViewProps) {
  useModelVersion(model);
  const vis = useVisibility();
  const rows = given ?? model.visibleRows(vis);
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 400 });

  // The page size follows the whole rows in view.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      setScroll({ top: el.scrollTop, height: el.clientHeight });
      model.pageSize = Math.max(1, Math.floor(el.clientHeight / ROW_HEIGHT) - 1);
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [model]);

  // The selection stays in view.
  const at = rows.findIndex((r) => r.key === model.selected);
  useEffect(() => {
    const el = box.current;
    if (!el || at < 0) return;
    const top = at * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight)
      el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  }, [at, model.selected]);

  const latest = useRef({ rows, onOpen, onLeave });
  latest.current = { rows, onOpen, onLeave };
  useEffect(() => {
    if (!keyId) return;
    return registerTreeKeys(keyId, (event) =>
      treeKeyDown(model, latest.current.rows, event, {
        open: (row) => latest.current.onOpen(row),
        leave: () => latest.current.onLeave(),
      }),
    );
  }, [keyId, model]);

  const first = Math.max(0, Math.floor(scroll.top / ROW_HEIGHT) - MARGIN_ROWS);
  const last = Math.min(
    rows.length,
    Math.ceil((scroll.top + scroll.height) / ROW_HEIGHT) + MARGIN_ROWS,
  );

  return (
    <div
      ref={box}
      id={id}
      className="tree-view"
      role="tree"
      aria-label={translateUi(label)}
      tabIndex={ownKeys ? 0 : undefined}
      onKeyDown={
        ownKeys
          ? (e) => {
              const used = treeKeyDown(model, rows, e.nativeEvent, {
                open: onOpen,
                leave: onLeave,
              });
              if (used) {
                e.preventDefault();
                e.stopPropagation();
              }
            }
          : undefined
      }
      onScroll={(e) =>
        setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })
      }
    >
      {rows.length === 0 ? (
        <div className="tree-empty">{translateUi('沒有符合的資料夾')}</div>
      ) : (
        <div style={{ height: rows.length * ROW_HEIGHT, position: 'relative' }}>
          {rows.slice(first, last).map((row, i) => (
            <TreeRowView
              key={row.key}
              row={row}
              top={(first + i) * ROW_HEIGHT}
              selected={row.key === model.selected}
              onPress={() => {
                model.select(row.key);
                if (pickOnClick) onOpen(row);
              }}
              onToggle={() => {
                model.select(row.key);
                model.toggle(row.key);
              }}
            />
          ))}
        </div>
      )}
    </div>
  );
}

interface RowProps {
  row: TreeRow;
  top: number;
  selected: boolean;
  onPress: () => void;
  onToggle: () => void;
}

function TreeRowView({ row, top, selected, onPress, onToggle }: RowProps) {
  return (
    <div
      className={'tree-row' + (selected ? ' selected' : '') + (row.hidden ? ' hidden-item' : '')}
      role="treeitem"
      aria-level={row.depth + 1}
      aria-expanded={row.hasKids === false ? undefined : row.expanded}
      aria-busy={row.loading}
      aria-selected={selected}
      data-path={row.path}
      title={row.error ?? row.path}
      style={{ top, height: ROW_HEIGHT, paddingLeft: 6 + 16 * row.depth }}
      onMouseDown={(e) => {
        if (e.button === 0) onPress();
      }}
      onDoubleClick={onToggle}
    >
      <span
        className={'tree-chevron' + (row.expanded ? ' open' : '')}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.stopPropagation();
          onToggle();
        }}
      >
        {row.hasKids === false ? '' : '›'}
      </span>
      <span className="tree-icon" aria-hidden="true">
        <EntryIcon entry={{ name: row.name, isDir: true }} />
      </span>
      <span className="tree-name">{row.name}</span>
      {row.loading && (
        <span className="spinner tree-spinner" role="status" aria-label={translateUi('載入中…')} />
      )}
      {row.error !== null && (
        <span className="tree-error" aria-label={translateUi('無法讀取:{0}', row.error)}>
          !
        </span>
      )}
    </div>
  );
}
