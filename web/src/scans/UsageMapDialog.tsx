// The usage map: the items of a folder as a squarified treemap, each tile's area following its
// size; folder tiles are entered to drill down. Reports of folders read completely are kept for
// the life of the dialog, so going back and forth costs no new scan.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import { formatNumber, formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { isRemote, itemName, joinPath } from '../core/paths';
import {
  chooseTiles,
  KIND_LABELS,
  layoutTiles,
  readUsageReport,
  shareText,
  textLevel,
  tileColour,
  type PlacedTile,
  type TileKind,
  type UsageReport,
} from './usageMap';
import { useScanJob } from './useScanJob';
import './scans.css';

const START_SIZE = { width: 900, height: 460 };

function sizeText(bytes: number, partial: boolean): string {
  return (partial ? '≥ ' : '') + formatSize(bytes);
}

function TileView({
  tile,
  index,
  onEnter,
  onOpenFile,
  onHover,
}: {
  tile: PlacedTile;
  index: number;
  onEnter: (tile: PlacedTile) => void;
  onOpenFile: (tile: PlacedTile, twice: boolean) => void;
  onHover: (tile: PlacedTile | null, x: number, y: number) => void;
}) {
  const { hue, saturation } = tileColour(tile);
  const level = textLevel(tile.w, tile.h);
  const size = sizeText(tile.bytes, tile.partial);
  return (
    <div
      className={`tw-usage-tile${tile.isDir ? ' folder' : ''}${tile.other ? ' merged' : ''}`}
      data-name={tile.other ? undefined : tile.name}
      data-kind={tile.kind}
      role="button"
      aria-label={translateUi('{0} · {1}', tile.name, size)}
      style={{
        left: tile.x,
        top: tile.y,
        width: tile.w,
        height: tile.h,
        ['--tile-hue' as string]: hue,
        ['--tile-sat' as string]: `${saturation}%`,
        animationDelay: `${Math.min(index * 14, 320)}ms`,
      }}
      onClick={() => (tile.isDir ? onEnter(tile) : onOpenFile(tile, false))}
      onDoubleClick={() => !tile.isDir && onOpenFile(tile, true)}
      onMouseMove={(e) => onHover(tile, e.clientX, e.clientY)}
      onMouseLeave={() => onHover(null, 0, 0)}
    >
      {level !== null && <span className="tw-usage-name">{tile.name}</span>}
      {level !== null && level >= 1 && (
        <span className="tw-usage-size">
          {size}
          {tile.isDir ? ' ›' : ''}
        </span>
      )}
      {level === 2 && (
        <span className="tw-usage-share">
          {shareText(tile.share)}
          {tile.isDir ? ` · ${translateUi('{0} 個檔案', formatNumber(tile.files))}` : ''}
        </span>
      )}
    </div>
  );
}

export function UsageMapDialog({ dialog }: { dialog: DialogOf<'usage-map'> }) {
  const { root, side, selected } = dialog;
  const remote = isRemote(root);
  const [stack, setStack] = useState<string[]>([root]);
  const [report, setReport] = useState<UsageReport | null>(null);
  const [canvas, setCanvas] = useState(START_SIZE);
  const [hover, setHover] = useState<{ tile: PlacedTile; x: number; y: number } | null>(null);
  const cache = useRef(new Map<string, UsageReport>());
  const { scanning, failure, run, stop, abandon } = useScanJob({ quietCancel: true });
  const area = useRef<HTMLDivElement | null>(null);
  const folder = stack[stack.length - 1];
  const atRoot = stack.length === 1;

  const scan = useCallback(
    async (path: string) => {
      setReport(null);
      const selection = path === root && selected && selected.length > 0 ? selected : null;
      const done = await run(() => api.runUsage(path, selection ?? undefined));
      if (!done) return;
      const data = (done.data ?? {}) as { report?: unknown };
      const got = readUsageReport(data.report);
      if (got.errorCount === 0 && !got.cancelled) cache.current.set(path, got);
      setReport(got);
    },
    [root, selected, run],
  );

  useEffect(() => {
    const cached = cache.current.get(folder);
    if (cached) {
      abandon();
      setReport(cached);
    } else {
      void scan(folder);
    }
  }, [folder, scan, abandon]);

  useEffect(() => stop, [stop]);

  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const rect = el.getBoundingClientRect();
      setCanvas({
        width: Math.max(300, Math.floor(rect.width)),
        height: Math.max(200, Math.floor(rect.height)),
      });
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const close = () => panelStore.setDialog(null);
  const up = () => setStack((s) => (s.length > 1 ? s.slice(0, -1) : s));
  const enter = (tile: PlacedTile) => setStack((s) => [...s, joinPath(folder, tile.name)]);
  const openInPanel = (cursor?: string) => {
    close();
    void panelStore.navigate(side, folder, { push: true, cursor: cursor ?? null });
  };
  const openFile = (tile: PlacedTile, twice: boolean) => {
    if (tile.other) return;
    if (remote && !twice) openInPanel(tile.name);
    else if (!remote && twice)
      api
        .revealPath(joinPath(folder, tile.name))
        .catch((err: unknown) => panelStore.toast(errorText(err), 'error'));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const typing = (e.target as HTMLElement).tagName === 'INPUT';
    if (!typing && ((e.key === 'Backspace' && !e.altKey) || (e.key === 'ArrowLeft' && e.altKey))) {
      e.preventDefault();
      up();
    }
  };

  const tiles = report ? chooseTiles(report, canvas.width, canvas.height) : [];
  const placed = layoutTiles(tiles, canvas.width, canvas.height);
  const partial = report !== null && (report.errorCount > 0 || report.cancelled);
  const kinds = [...new Set(placed.map((t) => t.kind))] as TileKind[];

  return (
    <DialogFrame
      title={translateUi('用量圖')}
      sub={folder}
      size="large"
      onKeyDown={onKeyDown}
      footer={
        <>
          <button type="button" className="tw-button" disabled={atRoot} onClick={up}>
            {translateUi('← 上一層')}
          </button>
          {scanning && (
            <button id="tw-usage-stop" type="button" className="tw-button" onClick={stop}>
              {translateUi('停止')}
            </button>
          )}
          <button
            id="tw-usage-rescan"
            type="button"
            className="tw-button"
            disabled={scanning && report === null}
            onClick={() => {
              cache.current.delete(folder);
              void scan(folder);
            }}
          >
            {translateUi('重新掃描')}
          </button>
          <button type="button" className="tw-button" onClick={() => openInPanel()}>
            {translateUi('在面板中開啟此資料夾')}
          </button>
          <button type="button" className="tw-button" onClick={close} autoFocus>
            {translateUi('關閉')}
          </button>
        </>
      }
    >
      <nav className="tw-usage-crumbs" id="tw-usage-crumbs">
        {stack.map((path, i) => (
          <span key={path}>
            {i > 0 && <span className="sep"> › </span>}
            <button type="button" className="link" onClick={() => setStack(stack.slice(0, i + 1))}>
              {i === 0 ? path : itemName(path)}
            </button>
          </span>
        ))}
      </nav>
      <p className="dialog-note" id="tw-usage-status">
        {atRoot && selected && selected.length > 0 && (
          <span>{translateUi('掃描選取的 {0} 個項目', selected.length)} · </span>
        )}
        {report && (
          <>
            <b>{sizeText(report.totalBytes, partial)}</b>{' '}
            {translateUi('{0} 個檔案', formatNumber(report.totalFiles))}
            {report.cancelled && ` · ${translateUi('已停止')}`}
          </>
        )}
        {scanning && (
          <span className="tw-usage-busy">
            <span className="spinner" aria-hidden="true" /> {translateUi('掃描中…')}
          </span>
        )}
      </p>
      {failure !== null && (
        <p className="dialog-error" role="alert">
          {failure}
        </p>
      )}
      <div className="tw-usage-area" id="tw-usage-area" ref={area}>
        {report && placed.length === 0 && !scanning && (
          <p className="dialog-note tw-usage-empty">
            {translateUi('這個資料夾是空的(或只有 0 byte 的檔案)')}
          </p>
        )}
        {placed.map((tile, i) => (
          <TileView
            key={tile.key}
            tile={tile}
            index={i}
            onEnter={enter}
            onOpenFile={openFile}
            onHover={(t, x, y) => setHover(t ? { tile: t, x, y } : null)}
          />
        ))}
      </div>
      {hover && (
        <div
          className="tw-usage-tip"
          role="tooltip"
          style={{
            left: Math.min(hover.x + 12, window.innerWidth - 270),
            top: Math.min(hover.y + 12, window.innerHeight - 120),
          }}
        >
          <b>{hover.tile.name}</b>
          <div>
            {sizeText(hover.tile.bytes, hover.tile.partial)} ·{' '}
            {translateUi('佔 {0}', shareText(hover.tile.share))}
          </div>
          {hover.tile.isDir && (
            <div>{translateUi('{0} 個檔案', formatNumber(hover.tile.files))}</div>
          )}
          {hover.tile.other && (
            <div>{translateUi('{0} 個較小的項目合併在這裡', hover.tile.merged)}</div>
          )}
          {hover.tile.partial && <div>{translateUi('有些部分讀不到,實際大小可能更大')}</div>}
          {!hover.tile.other && (
            <div className="hint">
              {hover.tile.isDir
                ? translateUi('點一下:進入這個資料夾')
                : remote
                  ? translateUi('在窗格定位檔案')
                  : translateUi('點兩下:在檔案總管顯示')}
            </div>
          )}
        </div>
      )}
      <div className="tw-usage-legend">
        {kinds.map((kind) => (
          <span key={kind} className={`chip kind-${kind}`}>
            <i
              style={{
                ['--tile-hue' as string]: tileColour({
                  name: '',
                  isDir: false,
                  other: false,
                  kind,
                }).hue,
              }}
            />
            {translateUi(KIND_LABELS[kind])}
          </span>
        ))}
        {partial && <span className="note">{translateUi('有些部分讀不到,實際大小可能更大')}</span>}
      </div>
      {remote && report && report.errors.length > 0 && (
        <details className="tw-usage-problems">
          <summary>{translateUi('查看未讀取的項目')}</summary>
          <ul className="dialog-lines">
            {report.errors.map((e, i) => (
              <li key={i}>{`${e.path} · ${translateBackend(e.message)}`}</li>
            ))}
          </ul>
        </details>
      )}
    </DialogFrame>
  );
}
