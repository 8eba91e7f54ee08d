// The editor's workbook mode: one worksheet of an .xlsx file as a grid the user types into,
// with bold, italic, font and fill colours and alignment for the selected cell, tabs for the
// worksheets, and Ctrl+S (over the file, after the replace question) or Ctrl+Shift+S (another
// name) saving every change in one call. After a save the edits are cleared and the saved file
// is read again.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { api } from '../../core/api';
import type { OfficeSaveResult, SheetGrid } from '../../core/contract.gen';
import { translateBackend, translateUi } from '../../core/lang';
import { OutputDialog } from '../PdfView';
import { failureText } from '../pdfTools';
import { useSaveKeys } from '../officeSave';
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

export function SheetView({ path, onStatus, onUnsaved }: Props) {
  const [file, setFile] = useState(path);
  const [index, setIndex] = useState(0);
  const [grid, setGrid] = useState<SheetGrid | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [edits, setEdits] = useState<EditMap>(new Map());
  const [sel, setSel] = useState<{ r: number; c: number } | null>(null);
  const [typing, setTyping] = useState<string | null>(null);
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

  const save = (out: string, replace: string | null, backup: boolean | undefined) =>
    api.officeSheetSave(file, cellEdits(edits), out, replace, backup, version);
  const done = async (saved: OfficeSaveResult) => {
    setAsk(null);
    setEdits(new Map());
    setVersion(null);
    setFile(saved.path);
    await load(saved.path, index);
    onStatus(
      saved.backup ? translateUi('已儲存,原檔備份在 {0}', saved.backup) : translateUi('已儲存'),
    );
  };
  const [ask, setAsk] = useSaveKeys({
    path: file,
    ready: () => typing === null,
    save,
    onDone: (saved) => void done(saved),
    onFailed: onStatus,
  });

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
        <OutputDialog<OfficeSaveResult>
          title={translateUi('儲存活頁簿')}
          initialOut={ask.out}
          initialToken={ask.token}
          initialChanged={ask.changed}
          fileKind={[translateUi('活頁簿'), ['xlsx']]}
          runLabel={translateUi('儲存')}
          run={save}
          onDone={(saved) => void done(saved)}
          onClose={() => {
            setAsk(null);
            requestAnimationFrame(() => table.current?.focus());
          }}
        />
      )}
    </div>
  );
}
