// The rows and tiles of a file list. Each is memoised on its entry and its flags, so moving the
// cursor or scrolling rebuilds only the units whose look changed. They carry no handlers: the
// list handles pointer input for all of them and finds the unit by `data-index`.

import { memo, type CSSProperties } from 'react';
import { MarkIcon } from '../../components/Marks';
import { fileKind } from '../../core/fileNames';
import { formatSize, formatTime } from '../../core/formats';
import { translateUi } from '../../core/lang';
import type { Entry } from '../../core/panelStore';
import { InlineRename } from './InlineRename';
import { useStore } from '../useStore';
import { useThumbnail } from './thumbnails';
import { useProgramIcon } from './programIcons';
import { useTypeIcon } from './typeIcons';

const iconPaths = {
  parent: 'M9 3L4 7l5 4M4 7h6a3 3 0 0 1 3 3v3',
  folder: 'M1.5 3.5h5l1.5 1.5h6.5v8h-13z',
  file: 'M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3',
};

/** The CSS size the icon of a row is drawn at, and the size a tile's icon is asked for. */
const ROW_ICON_PX = 14;
const TILE_ICON_PX = 48;

/**
 * The icon a program file carries itself (for `programPath`, the file's path when it is one)
 * once it has come; else the desktop's icon of the entry's type when the setting asks for it and
 * it has come; else one drawn rather than taken from a font (emoji faces are not on every
 * desktop).
 */
export function EntryIcon({
  entry,
  large = false,
  programPath = null,
}: {
  entry: Pick<Entry, 'name' | 'isDir'>;
  large?: boolean;
  programPath?: string | null;
}) {
  const on = useStore((s) => s.settings.sysIcons === true);
  const cssPx = large ? TILE_ICON_PX : ROW_ICON_PX;
  const own = useProgramIcon(programPath, Math.round(cssPx * (globalThis.devicePixelRatio || 1)));
  const typeUrl = useTypeIcon(entry, cssPx, on && own === null);
  const url = own ?? typeUrl;
  if (url !== null)
    return (
      <img
        className={`file-icon ${own !== null ? 'program-icon' : 'type-icon'}${large ? ' large' : ''}`}
        src={url}
        alt=""
        aria-hidden="true"
        draggable={false}
      />
    );
  const shape = entry.name === '..' ? 'parent' : entry.isDir ? 'folder' : 'file';
  const kind = entry.name === '..' ? 'parent' : fileKind(entry);
  return (
    <svg
      className={`file-icon k-${kind}${large ? ' large' : ''}`}
      viewBox="0 0 16 16"
      aria-hidden="true"
    >
      <path
        d={iconPaths[shape]}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.2"
        strokeLinejoin="round"
      />
    </svg>
  );
}

/** The look of one unit, apart from its place. */
export interface UnitFlags {
  /** The entry is under inline rename: the input stands in place of its label. */
  renaming: boolean;
  cur: boolean;
  sel: boolean;
  cut: boolean;
  /** The type colour, or null. */
  color: string | null;
}

interface UnitProps extends UnitFlags {
  /** The file's path when its own icon is asked for, else null. */
  programPath: string | null;
  side: number;
  index: number;
  count: number;
  entry: Entry;
  /** The shown name: the base name in a result list. */
  label: string;
  style: CSSProperties;
}

function unitClass(base: string, p: UnitProps): string {
  const e = p.entry;
  return (
    base +
    (p.cur ? ' cur' : '') +
    (p.sel ? ' sel' : '') +
    (e.isDir ? ' dir' : '') +
    (e.hidden || e.system ? ' hidden' : '') +
    (p.cut ? ' cut' : '') +
    (p.color !== null ? ' tc' : '')
  );
}

function unitAttributes(p: UnitProps) {
  const up = p.entry.name === '..';
  return {
    id: `tw-file-${p.side}-${p.index}`,
    role: 'option',
    'aria-label': up ? translateUi('回上一層') : p.label,
    'aria-selected': p.sel,
    'aria-current': p.cur ? ('true' as const) : undefined,
    'aria-posinset': p.index + 1,
    'aria-setsize': p.count,
    'data-name': p.entry.name,
    'data-dir': p.entry.isDir ? '1' : undefined,
    'data-index': p.index,
    style: p.color !== null ? { ...p.style, ['--tcol' as string]: p.color } : p.style,
  };
}

function Label({ entry, label, renaming }: { entry: Entry; label: string; renaming: boolean }) {
  if (renaming) return <InlineRename />;
  return (
    <>
      <span className="label">{label}</span>
      {entry.isSymlink && <span className="mark link">↪</span>}
      {entry.encrypted === true && (
        <span className="mark lock" title={translateUi('已加密(需要密碼)')}>
          <MarkIcon mark="🔒" />
        </span>
      )}
    </>
  );
}

export interface DetailCells {
  /** The second cell: the extension, or a result list's folder of the item. */
  second: string;
  /** The size cell's text and class. */
  size: string;
  sizeClass: string;
}

export const DetailRow = memo(function DetailRow(props: UnitProps & DetailCells) {
  const { entry, label } = props;
  return (
    <div className={unitClass('row file-row', props)} {...unitAttributes(props)}>
      <span className="col-name">
        <EntryIcon entry={entry} programPath={props.programPath} />
        <Label entry={entry} label={label} renaming={props.renaming} />
      </span>
      <span className="col-ext">{props.second}</span>
      <span className={'col-size' + (props.sizeClass ? ` ${props.sizeClass}` : '')}>
        {props.size}
      </span>
      <span className="col-time">{entry.name === '..' ? '' : formatTime(entry.modified)}</span>
    </div>
  );
});

export const BriefRow = memo(function BriefRow(props: UnitProps) {
  return (
    <div className={unitClass('row brief file-row', props)} {...unitAttributes(props)}>
      <span className="col-name">
        <EntryIcon entry={props.entry} programPath={props.programPath} />
        <Label entry={props.entry} label={props.label} renaming={props.renaming} />
      </span>
    </div>
  );
});

interface TileProps extends UnitProps {
  /** The file's path when the tile asks for a thumbnail, else null. */
  thumbPath: string | null;
  thumbSize: number;
}

export const Tile = memo(function Tile(props: TileProps) {
  const { entry } = props;
  const url = useThumbnail(props.thumbPath, props.thumbSize, entry.size, entry.modified);
  return (
    <div className={unitClass('tile file-row', props)} {...unitAttributes(props)}>
      <span className="pic">
        {url !== null ? (
          <img src={url} alt="" draggable={false} />
        ) : (
          <EntryIcon entry={entry} large programPath={props.programPath} />
        )}
      </span>
      <span className="tile-label">
        <Label entry={entry} label={props.label} renaming={props.renaming} />
      </span>
    </div>
  );
});

/** What the page knows of a folder's size: the cached size, if any, and whether it is measured. */
export interface FolderSizeView {
  bytes: number | null;
  stale: boolean;
  partial: boolean;
  busy: boolean;
}

/**
 * The size cell of a detail row. A folder shows its measured size ("≥" before a size that met
 * errors, dimmed while stale or being measured again), "…" while first measured, else its label.
 */
export function sizeCell(
  entry: Entry,
  singleGzip: boolean,
  folder: FolderSizeView | null = null,
): { size: string; sizeClass: string } {
  if (entry.name === '..') return { size: '', sizeClass: '' };
  if (singleGzip) return { size: '—', sizeClass: '' };
  if (!entry.isDir) return { size: formatSize(entry.size), sizeClass: '' };
  if (folder !== null && folder.bytes !== null) {
    const marks = [
      'sized',
      folder.stale && 'stale',
      folder.partial && 'partial',
      folder.busy && 'busy',
    ];
    return {
      size: (folder.partial ? '≥ ' : '') + formatSize(folder.bytes),
      sizeClass: marks.filter(Boolean).join(' '),
    };
  }
  if (folder?.busy) return { size: '…', sizeClass: 'folder busy' };
  return { size: translateUi('‹資料夾›'), sizeClass: 'folder' };
}
