// The hex view of a file of any size: it reads 16 KiB pages as it scrolls, edits bytes in place
// (hexadecimal digits; arrows, Page Up/Down, Home/End move), finds bytes or text in the saved
// file (Ctrl+F, F3 / Shift+F3 again), goes to an offset (Ctrl+G) and saves only the edited bytes
// (Ctrl+S). A save over a file that changed since it was read asks first.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { api } from '../core/api';
import { translateBackend, translateUi } from '../core/lang';
import type { HexFileState } from '../core/records';
import { hexOffset } from './compare';
import {
  MAX_PAGES,
  PAGE_BYTES,
  ROW_BYTES,
  parseHexBytes,
  parseOffset,
  patchesOf,
  textBytes,
  typeNibble,
} from './hex';

const VISIBLE_ROWS = 24;

type Field = { kind: 'find' | 'goto'; text: string; asText: boolean } | null;

function hex2(b: number): string {
  return b.toString(16).toUpperCase().padStart(2, '0');
}

export function HexView({ path }: { path: string }) {
  const [state, setState] = useState<HexFileState | null>(null);
  const [pages, setPages] = useState(() => new Map<number, number[]>());
  const [edits, setEdits] = useState(() => new Map<number, number>());
  const [cursor, setCursor] = useState(0);
  const [high, setHigh] = useState(true);
  const [field, setField] = useState<Field>(null);
  const [lastFind, setLastFind] = useState<number[] | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [askOverwrite, setAskOverwrite] = useState(false);
  const grid = useRef<HTMLDivElement>(null);
  const overwriteButton = useRef<HTMLButtonElement>(null);
  const loading = useRef(new Set<number>());

  const reload = useCallback(async () => {
    setState(await api.binInfo(path));
    setPages(new Map());
    loading.current.clear();
  }, [path]);

  useEffect(() => {
    reload().catch((err: unknown) => setMessage(String(err)));
  }, [reload]);

  const size = state?.size ?? 0;
  const top = Math.max(0, Math.floor(cursor / ROW_BYTES) - Math.floor(VISIBLE_ROWS / 2));

  // The pages the shown rows need.
  useEffect(() => {
    if (!state) return;
    const first = Math.floor((top * ROW_BYTES) / PAGE_BYTES);
    const last = Math.floor(((top + VISIBLE_ROWS) * ROW_BYTES - 1) / PAGE_BYTES);
    for (let p = first; p <= last; p++) {
      if (pages.has(p) || loading.current.has(p) || p * PAGE_BYTES >= state.size) continue;
      loading.current.add(p);
      api.binRead(path, p * PAGE_BYTES, PAGE_BYTES).then(
        (bytes) =>
          setPages((old) => {
            const next = new Map(old);
            next.set(p, bytes);
            while (next.size > MAX_PAGES) next.delete(next.keys().next().value!);
            loading.current.delete(p);
            return next;
          }),
        (err: unknown) => setMessage(String(err)),
      );
    }
  }, [state, top, pages, path]);

  useEffect(() => {
    if (!field) grid.current?.focus();
  }, [field]);
  useEffect(() => {
    if (askOverwrite) overwriteButton.current?.focus();
  }, [askOverwrite]);

  const byteAt = (at: number): number | undefined => {
    const edited = edits.get(at);
    if (edited !== undefined) return edited;
    return pages.get(Math.floor(at / PAGE_BYTES))?.[at % PAGE_BYTES];
  };

  const move = (to: number) => {
    setCursor(Math.max(0, Math.min(Math.max(0, size - 1), to)));
    setHigh(true);
  };

  const save = async (force: boolean) => {
    if (!state || edits.size === 0) return;
    try {
      const saved = await api.binWrite(
        path,
        patchesOf(edits),
        null,
        force ? 0 : state.mtime,
        force ? null : state.version,
      );
      setState(saved);
      setEdits(new Map());
      setPages(new Map());
      loading.current.clear();
      setAskOverwrite(false);
      setMessage(translateUi('已存檔'));
    } catch (err) {
      if (err instanceof Error && err.message === 'CHANGED') setAskOverwrite(true);
      else setMessage(String(err));
    }
  };

  const find = async (pattern: number[], backward: boolean) => {
    setLastFind(pattern);
    const from = backward ? cursor : cursor + 1;
    try {
      const at = await api.binFind(path, pattern, from, backward);
      if (at === null) setMessage(translateUi('找不到'));
      else {
        move(at);
        setMessage(edits.size > 0 ? translateUi('搜尋的是已存檔的內容,不含尚未儲存的修改') : null);
      }
    } catch (err) {
      setMessage(String(err));
    }
  };

  const onGridKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;
    // The text mode's keys on the window never see what the hex view handles.
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    const commands: Record<string, (() => void) | undefined> = {
      s: ctrl ? () => void save(false) : undefined,
      g: ctrl ? () => setField({ kind: 'goto', text: '', asText: false }) : undefined,
      f: ctrl ? () => setField({ kind: 'find', text: '', asText: false }) : undefined,
      F3: lastFind ? () => void find(lastFind, e.shiftKey) : undefined,
    };
    const command = commands[key.length === 1 ? key.toLowerCase() : key];
    if (command) {
      handled();
      command();
      return;
    }
    const rowStart = cursor - (cursor % ROW_BYTES);
    const moves: Record<string, number> = {
      ArrowRight: cursor + 1,
      ArrowLeft: cursor - 1,
      ArrowDown: cursor + ROW_BYTES,
      ArrowUp: cursor - ROW_BYTES,
      PageDown: cursor + ROW_BYTES * VISIBLE_ROWS,
      PageUp: cursor - ROW_BYTES * VISIBLE_ROWS,
      Home: ctrl ? 0 : rowStart,
      End: ctrl ? size - 1 : rowStart + ROW_BYTES - 1,
    };
    if (Object.hasOwn(moves, key)) {
      handled();
      move(moves[key]);
    } else if (!ctrl && /^[0-9a-fA-F]$/.test(key) && cursor < size) {
      handled();
      const old = byteAt(cursor);
      if (old === undefined) return;
      const next = typeNibble(old, high, parseInt(key, 16));
      setEdits((m) => new Map(m).set(cursor, next));
      if (high) setHigh(false);
      else move(cursor + 1);
    }
  };

  const submitField = () => {
    if (!field) return;
    if (field.kind === 'goto') {
      const at = parseOffset(field.text);
      if (at === null) return setMessage(translateUi('位移格式不正確'));
      move(at);
      setField(null);
      return;
    }
    const pattern = field.asText ? textBytes(field.text) : parseHexBytes(field.text);
    if (!pattern || pattern.length === 0) return setMessage(translateUi('請輸入十六進位位元組'));
    setField(null);
    void find(pattern, false);
  };

  const rows = [];
  for (let r = top; r < top + VISIBLE_ROWS && r * ROW_BYTES < size; r++) {
    const cells = [];
    const chars = [];
    for (let c = 0; c < ROW_BYTES; c++) {
      const at = r * ROW_BYTES + c;
      if (at >= size) break;
      const b = byteAt(at);
      const cls = `ed-hex-cell${at === cursor ? ' ed-hex-cursor' : ''}${edits.has(at) ? ' ed-hex-edited' : ''}`;
      cells.push(
        <span key={c} className={cls} data-offset={at}>
          {b === undefined ? '··' : hex2(b)}
        </span>,
      );
      chars.push(b === undefined ? ' ' : b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.');
    }
    rows.push(
      <div key={r} className="ed-hex-row">
        <span className="ed-hex-offset">{hexOffset(r * ROW_BYTES)}</span>
        <span className="ed-hex-cells">{cells}</span>
        <span className="ed-hex-chars">{chars.join('')}</span>
      </div>,
    );
  }

  return (
    <section className="ed-hex">
      <header className="ed-hex-bar">
        <span>{path}</span>
        <span data-testid="hex-status">
          {translateUi('位移 {0} / 大小 {1}', hexOffset(cursor), size)}
          {edits.size > 0 && ` · ${translateUi('{0} 個位元組未儲存', edits.size)}`}
        </span>
      </header>
      {field && (
        <div className="ed-hex-field" role="dialog">
          <label>
            {field.kind === 'goto' ? translateUi('到位移 (十六進位)') : translateUi('尋找')}
            <input
              autoFocus
              value={field.text}
              onChange={(e) => setField({ ...field, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  submitField();
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  setField(null);
                }
              }}
            />
          </label>
          {field.kind === 'find' && (
            <label>
              <input
                type="checkbox"
                checked={field.asText}
                onChange={(e) => setField({ ...field, asText: e.target.checked })}
              />
              {translateUi('以文字搜尋 (UTF-8)')}
            </label>
          )}
        </div>
      )}
      {askOverwrite && (
        <div className="ed-hex-field" role="dialog">
          <p>{translateUi('檔案在讀取後被其他程式修改了。仍要寫入你的修改嗎?')}</p>
          <button
            ref={overwriteButton}
            type="button"
            onClick={() => void save(true)}
            onKeyDown={(e) => e.key === 'Escape' && setAskOverwrite(false)}
          >
            {translateUi('仍要寫入')}
          </button>
          <button type="button" onClick={() => setAskOverwrite(false)}>
            {translateUi('取消 (Esc)')}
          </button>
        </div>
      )}
      {message && (
        <p className="ed-hex-message" role="status" data-testid="hex-message">
          {translateBackend(message)}
        </p>
      )}
      <div className="ed-hex-grid" ref={grid} tabIndex={0} onKeyDown={onGridKey}>
        {rows}
      </div>
    </section>
  );
}
