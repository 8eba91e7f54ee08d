// The editor's workbook mode: one worksheet of an .xlsx file as a grid the user types into,
// with bold, italic, font and fill colours and alignment for the selected cell, tabs for the
// worksheets, and Ctrl+S (over the file, after the replace question) or Ctrl+Shift+S (another
// name) saving every change in one call. After a save the edits are cleared and the saved file
// is read again.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { api } from '../../core/api';
import type { SheetGrid } from '../../core/contract.gen';
import { translateBackend, translateUi } from '../../core/lang';
import { DialogFrame } from '../../components/DialogFrame';
import { CheckRow, onEnter } from '../../components/fields';
import { failureText, outputQuestion, sizeText } from '../pdfTools';
import {
  cellEdits,
  cellKey,
  coveredCells,
  setInput,
  setLook,
  shownLook,
  textAlign,
  type EditMap,
  type GridCell,
} from './sheetEdits';
import './sheet.css';

interface Props {
  path: string;
  onStatus: (text: string | null) => void;
  onUnsaved: (dirty: boolean) => void;
}

interface SaveAsk {
  out: string;
  token: string | null;
  changed: boolean;
  error: string | null;
}

/** A CSS declaration list ("a:b;c:d") as a style object for React. */
function cssObject(text: string): CSSProperties {
  const out: Record<string, string> = {};
  for (const part of text.split(';')) {
    const at = part.indexOf(':');
    if (at <= 0) continue;
    const name = part
      .slice(0, at)
      .trim()
      .replace(/-([a-z])/g, (_, ch: string) => ch.toUpperCase());
    out[name] = part.slice(at + 1).trim();
  }
  return out as CSSProperties;
}

function SaveDialog({
  ask,
  busy,
  onOut,
  onRun,
  onClose,
  backup,
  onBackup,
}: {
  ask: SaveAsk;
  busy: boolean;
  onOut: (out: string) => void;
  onRun: () => void;
  onClose: () => void;
  backup: boolean;
  onBackup: (on: boolean) => void;
}) {
  return (
    <DialogFrame
      title={translateUi('儲存活頁簿')}
      onClose={onClose}
      busy={busy}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-sheet-save-run"
            type="button"
            data-default="true"
            disabled={busy || ask.out.trim() === ''}
            onClick={onRun}
          >
            {busy
              ? translateUi('處理中…')
              : ask.token !== null
                ? translateUi('取代舊檔')
                : translateUi('儲存')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('存到')}
        <input
          id="tw-sheet-save-out"
          className="tw-input"
          value={ask.out}
          spellCheck={false}
          autoFocus
          onChange={(e) => onOut(e.target.value)}
          onKeyDown={onEnter(onRun)}
        />
      </label>
      {ask.token !== null && (
        <div className="pdf-replace" role="alert">
          <p>
            {ask.changed
              ? translateUi('目的地檔案已變更，請重新確認是否取代。')
              : translateUi('這個位置已經有同名檔案。要取代嗎？')}
          </p>
          <CheckRow
            id="tw-sheet-backup"
            label={translateUi('取代前先把舊檔壓縮備份成同資料夾的 .zip')}
            checked={backup}
            onChange={onBackup}
          />
        </div>
      )}
      {ask.error && (
        <p id="tw-sheet-save-error" className="pdf-warn" role="alert">
          {ask.error}
        </p>
      )}
    </DialogFrame>
  );
}

export function SheetView({ path, onStatus, onUnsaved }: Props) {
  const [file, setFile] = useState(path);
  const [index, setIndex] = useState(0);
  const [grid, setGrid] = useState<SheetGrid | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [edits, setEdits] = useState<EditMap>(new Map());
  const [sel, setSel] = useState<{ r: number; c: number } | null>(null);
  const [typing, setTyping] = useState<string | null>(null);
  const [ask, setAsk] = useState<SaveAsk | null>(null);
  const [backup, setBackup] = useState(true);
  const [busy, setBusy] = useState(false);
  const table = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);

  const load = useCallback(
    async (target: string, sheet: number) => {
      try {
        const g = await api.officeSheetGrid(target, sheet);
        setGrid(g);
        // The version of the first read stands until a save: every sheet is read from it.
        setVersion((v) => v ?? g.version);
        setSel((s) => s ?? (g.rows[0] && g.cols[0] ? { r: g.rows[0].r, c: g.cols[0].c } : null));
        onStatus(null);
      } catch (err) {
        onStatus(translateBackend(failureText(err)));
      }
      requestAnimationFrame(() => table.current?.focus());
    },
    [onStatus],
  );

  useEffect(() => {
    setFile(path);
    setIndex(0);
    setEdits(new Map());
    setVersion(null);
    setSel(null);
    void load(path, 0);
  }, [path, load]);

  useEffect(() => onUnsaved(edits.size > 0), [edits, onUnsaved]);

  const cells = useMemo(() => {
    const m = new Map<string, GridCell>();
    for (const row of grid?.rows ?? [])
      for (const cell of row.cells) m.set(`${row.r}:${cell.c}`, cell);
    return m;
  }, [grid]);
  const covered = useMemo(() => (grid ? coveredCells(grid) : new Set<string>()), [grid]);
  const cellAt = (r: number, c: number) => cells.get(`${r}:${c}`);

  const commit = (text: string) => {
    if (!sel) return;
    const cell = cellAt(sel.r, sel.c);
    if (cell?.formula) {
      onStatus(translateUi('公式儲存格不能在內建編輯器修改。'));
      return;
    }
    setEdits((e) => setInput(e, index, sel.r, sel.c, cell, text));
  };

  const look = (
    aspect: 'bold' | 'italic' | 'color' | 'fill' | 'align',
    value: boolean | string,
  ) => {
    if (!sel) return;
    setEdits((e) => setLook(e, index, sel.r, sel.c, cellAt(sel.r, sel.c), aspect, value));
    requestAnimationFrame(() => table.current?.focus());
  };

  const move = (dr: number, dc: number) => {
    if (!grid || !sel) return;
    const ri = grid.rows.findIndex((row) => row.r === sel.r);
    const ci = grid.cols.findIndex((col) => col.c === sel.c);
    const row = grid.rows[Math.min(Math.max(ri + dr, 0), grid.rows.length - 1)];
    const col = grid.cols[Math.min(Math.max(ci + dc, 0), grid.cols.length - 1)];
    if (row && col) setSel({ r: row.r, c: col.c });
  };

  const run = async (target: SaveAsk) => {
    if (busy || target.out.trim() === '') return;
    setBusy(true);
    try {
      const out = target.out.trim();
      const saved = await api.officeSheetSave(
        file,
        cellEdits(edits),
        out,
        target.token,
        target.token === null ? undefined : backup,
        version,
      );
      setAsk(null);
      setEdits(new Map());
      setVersion(null);
      setFile(saved.path);
      await load(saved.path, index);
      onStatus(
        saved.backup ? translateUi('已儲存,原檔備份在 {0}', saved.backup) : translateUi('已儲存'),
      );
    } catch (err) {
      const text = failureText(err);
      const q = outputQuestion(text);
      if (q?.kind === 'exists' || q?.kind === 'changed')
        setAsk({ ...target, token: q.token, changed: q.kind === 'changed', error: null });
      else if (q?.kind === 'askBackup')
        setAsk({
          ...target,
          error: translateUi('舊檔有 {0},要不要先備份請勾選後再按一次。', sizeText(q.size)),
        });
      else setAsk({ ...target, error: translateBackend(text) });
    } finally {
      setBusy(false);
    }
  };

  // Ctrl+S saves over the file (the replace question comes first), Ctrl+Shift+S asks for a name.
  const keys = useRef({ ask, typing, edits, file, run });
  keys.current = { ask, typing, edits, file, run };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.repeat) return;
      if (!event.ctrlKey || event.altKey || event.key.toLowerCase() !== 's') return;
      const { ask, typing, file, run } = keys.current;
      if (ask || typing !== null) return;
      event.preventDefault();
      const target: SaveAsk = { out: file, token: null, changed: false, error: null };
      if (event.shiftKey) setAsk(target);
      else void run(target);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onGridKey = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (typing !== null || event.ctrlKey || event.altKey || event.metaKey) {
      if (event.ctrlKey && !event.altKey && typing === null) {
        const k = event.key.toLowerCase();
        if (k === 'b' || k === 'i') {
          event.preventDefault();
          const current = sel
            ? shownLook(cellAt(sel.r, sel.c), edits.get(cellKey(index, sel.r, sel.c)))
            : null;
          if (current)
            look(k === 'b' ? 'bold' : 'italic', k === 'b' ? !current.bold : !current.italic);
        }
      }
      return;
    }
    const steps: Record<string, [number, number]> = {
      ArrowUp: [-1, 0],
      ArrowDown: [1, 0],
      ArrowLeft: [0, -1],
      ArrowRight: [0, 1],
      Tab: [0, event.shiftKey ? -1 : 1],
    };
    const step = steps[event.key];
    if (step) {
      event.preventDefault();
      move(step[0], step[1]);
    } else if (event.key === 'Enter' || event.key === 'F2') {
      event.preventDefault();
      startTyping(null);
    } else if (event.key === 'Delete') {
      event.preventDefault();
      commit('');
    } else if (event.key.length === 1 && sel) {
      event.preventDefault();
      startTyping(event.key);
    }
  };

  const startTyping = (first: string | null) => {
    if (!sel) return;
    const cell = cellAt(sel.r, sel.c);
    if (cell?.formula) {
      onStatus(translateUi('公式儲存格不能在內建編輯器修改。'));
      return;
    }
    const pending = edits.get(cellKey(index, sel.r, sel.c));
    setTyping(first ?? pending?.input ?? cell?.input ?? '');
    requestAnimationFrame(() => field.current?.focus());
  };

  const endTyping = (keep: boolean, dr: number) => {
    if (keep && typing !== null) commit(typing);
    setTyping(null);
    if (dr !== 0) move(dr, 0);
    requestAnimationFrame(() => table.current?.focus());
  };

  if (!grid) return <div className="sheet-view" />;
  const selCell = sel ? cellAt(sel.r, sel.c) : undefined;
  const selLook = sel ? shownLook(selCell, edits.get(cellKey(index, sel.r, sel.c))) : null;

  return (
    <div className="sheet-view">
      <div className="sheet-tools" role="toolbar">
        <button
          id="tw-sheet-bold"
          type="button"
          aria-pressed={selLook?.bold ?? false}
          onClick={() => selLook && look('bold', !selLook.bold)}
        >
          <b>{translateUi('粗體')}</b>
        </button>
        <button
          id="tw-sheet-italic"
          type="button"
          aria-pressed={selLook?.italic ?? false}
          onClick={() => selLook && look('italic', !selLook.italic)}
        >
          <i>{translateUi('斜體')}</i>
        </button>
        <label>
          {translateUi('文字色彩')}
          <input
            id="tw-sheet-color"
            type="color"
            value={selLook?.color ?? '#000000'}
            onChange={(e) => look('color', e.target.value)}
          />
        </label>
        <label>
          {translateUi('填滿色彩')}
          <input
            id="tw-sheet-fill"
            type="color"
            value={selLook?.fill ?? '#ffffff'}
            onChange={(e) => look('fill', e.target.value)}
          />
        </label>
        <button id="tw-sheet-nofill" type="button" onClick={() => look('fill', '')}>
          {translateUi('無填滿')}
        </button>
        <label>
          {translateUi('對齊')}
          <select
            id="tw-sheet-align"
            value={selLook?.align ?? ''}
            onChange={(e) => look('align', e.target.value)}
          >
            <option value="">{translateUi('一般')}</option>
            <option value="left">{translateUi('靠左')}</option>
            <option value="center">{translateUi('置中')}</option>
            <option value="right">{translateUi('靠右')}</option>
          </select>
        </label>
        {typing !== null && (
          <input
            id="tw-sheet-input"
            ref={field}
            className="tw-input sheet-input"
            value={typing}
            spellCheck={false}
            onChange={(e) => setTyping(e.target.value)}
            onBlur={() => endTyping(true, 0)}
            onKeyDown={(e) => {
              if (e.nativeEvent.isComposing) return;
              if (e.key === 'Enter') {
                e.preventDefault();
                endTyping(true, 1);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                endTyping(false, 0);
              } else if (e.key === 'Tab') {
                e.preventDefault();
                endTyping(true, 0);
                move(0, e.shiftKey ? -1 : 1);
              }
            }}
          />
        )}
      </div>
      {grid.truncated && (
        <p id="tw-sheet-truncated" className="sheet-note" role="status">
          {translateUi('只顯示並可編輯前 {0} 列、{1} 欄。', grid.maxRows, grid.maxCols)}
        </p>
      )}
      <div id="tw-sheet-grid" ref={table} className="sheet-grid" tabIndex={0} onKeyDown={onGridKey}>
        <table
          className="sh"
          style={{ fontFamily: grid.font, fontSize: `${grid.size}pt` }}
          data-lines={grid.lines ? 'true' : 'false'}
        >
          <colgroup>
            <col style={{ width: grid.numW }} />
            {grid.cols.map((col) => (
              <col key={col.c} style={{ width: col.w }} />
            ))}
          </colgroup>
          <thead>
            <tr style={{ height: grid.head }}>
              <th />
              {grid.cols.map((col) => (
                <th key={col.c} scope="col">
                  {col.name}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {grid.rows.map((row) => (
              <tr key={row.r} style={{ height: row.h }}>
                <th scope="row">{row.r}</th>
                {grid.cols.map((col) => {
                  if (covered.has(`${row.r}:${col.c}`)) return null;
                  const cell = cellAt(row.r, col.c);
                  const pending = edits.get(cellKey(index, row.r, col.c));
                  const shown = shownLook(cell, pending);
                  const style: CSSProperties = {
                    ...cssObject(cell?.style ?? ''),
                    fontWeight: shown.bold ? 700 : 400,
                    fontStyle: shown.italic ? 'italic' : 'normal',
                    textAlign: textAlign(shown.align, cell?.kind ?? ''),
                  };
                  if (shown.color) style.color = shown.color;
                  else delete style.color;
                  if (shown.fill) style.backgroundColor = shown.fill;
                  else delete style.backgroundColor;
                  const selected = sel?.r === row.r && sel.c === col.c;
                  return (
                    <td
                      key={col.c}
                      data-cell={`${col.name}${row.r}`}
                      className={`${cell?.class ?? ''}${selected ? ' sel' : ''}${pending ? ' changed' : ''}`}
                      rowSpan={cell && cell.rs > 1 ? cell.rs : undefined}
                      colSpan={cell && cell.cs > 1 ? cell.cs : undefined}
                      style={style}
                      onMouseDown={() => setSel({ r: row.r, c: col.c })}
                      onDoubleClick={() => startTyping(null)}
                    >
                      {pending?.input !== undefined ? pending.input : (cell?.text ?? '')}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <nav className="sheet-tabs" aria-label={translateUi('工作表')}>
        {grid.sheets.map((name, i) => (
          <button
            key={i}
            type="button"
            className={i === index ? 'on' : undefined}
            aria-pressed={i === index}
            onClick={() => {
              setIndex(i);
              setSel(null);
              void load(file, i);
            }}
          >
            {name}
          </button>
        ))}
      </nav>
      {ask && (
        <SaveDialog
          ask={ask}
          busy={busy}
          backup={backup}
          onBackup={setBackup}
          onOut={(out) => setAsk({ ...ask, out, token: null, error: null })}
          onRun={() => void run(ask)}
          onClose={() => {
            setAsk(null);
            requestAnimationFrame(() => table.current?.focus());
          }}
        />
      )}
    </div>
  );
}
