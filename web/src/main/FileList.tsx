// The rows of a pane's listing: the cursor row, the selection and the folder markers that other
// parts of the page find rows by (`data-name`, `data-dir`). A click puts the cursor on a row and
// a double click opens a folder.

import { memo, useEffect, useRef } from 'react';
import { formatSize, formatTime } from '../core/formats';
import { translateUi } from '../core/lang';
import {
  openTarget,
  panelStore,
  visibleEntries,
  type Entry,
  type Settings,
  type Tab,
  type View,
} from '../core/panelStore';

interface FileListProps {
  side: number;
  tab: Tab;
  view: View;
  settings: Settings;
}

/** Drawn rather than taken from a font: emoji faces are not on every desktop. */
function RowIcon({ entry }: { entry: Entry }) {
  const path =
    entry.name === '..'
      ? 'M9 3L4 7l5 4M4 7h6a3 3 0 0 1 3 3v3'
      : entry.isDir
        ? 'M1.5 3.5h5l1.5 1.5h6.5v8h-13z'
        : 'M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3';
  return (
    <svg
      className={entry.isDir ? 'file-icon dir' : 'file-icon'}
      viewBox="0 0 16 16"
      aria-hidden="true"
    >
      <path d={path} fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinejoin="round" />
    </svg>
  );
}

function open(side: number, tab: Tab, entry: Entry): void {
  const target = openTarget(tab, entry, panelStore.searchResultSets);
  if (target.item) void panelStore.navigate(side, target.path);
}

export const FileList = memo(function FileList({ side, tab, view, settings }: FileListProps) {
  const rows = visibleEntries(tab, settings);
  const list = useRef<HTMLDivElement>(null);

  // Keep the cursor row in sight when it moves.
  useEffect(() => {
    list.current?.querySelector('.cursor')?.scrollIntoView({ block: 'nearest' });
  }, [tab.cursor, tab.path]);

  return (
    <div
      ref={list}
      id={`tw-file-list-${side}`}
      className={`file-list view-${view}`}
      role="listbox"
      aria-multiselectable="true"
      tabIndex={0}
      onFocus={() => panelStore.setSide(side)}
    >
      {view === 'detail' && (
        <div className="file-row file-head" aria-hidden="true">
          <span className="col-name">{translateUi('名稱')}</span>
          <span className="col-size">{translateUi('大小')}</span>
          <span className="col-time">{translateUi('修改時間')}</span>
        </div>
      )}
      {rows.map((e) => (
        <div
          key={e.name}
          role="option"
          aria-selected={tab.selected.has(e.name)}
          className={
            'file-row' +
            (e.isDir ? ' dir' : '') +
            (e.hidden ? ' hidden' : '') +
            (tab.cursor === e.name ? ' cursor' : '') +
            (tab.selected.has(e.name) ? ' selected' : '')
          }
          data-name={e.name}
          data-dir={e.isDir ? '1' : undefined}
          onClick={() => panelStore.patchTab(side, { cursor: e.name })}
          onDoubleClick={() => open(side, tab, e)}
        >
          <span className="col-name">
            <RowIcon entry={e} />
            {e.name}
          </span>
          {view === 'detail' && (
            <>
              <span className="col-size">{e.isDir ? '' : formatSize(e.size)}</span>
              <span className="col-time">{formatTime(e.modified)}</span>
            </>
          )}
        </div>
      ))}
    </div>
  );
});
