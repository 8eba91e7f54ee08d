// The editor's PDF mode: the open file's pages as cards that can be turned, copied, deleted and
// moved (with undo), saved as a new file or partly extracted, and the PDF tools beside them:
// document properties, merge, split, page numbers, password set and removed, and a smaller copy.
// Every tool writes a new file through one output dialog that asks before it replaces a file.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { PDFDocumentProxy, RenderTask } from 'pdfjs-dist';
import { api } from '../core/api';
import type { PdfInfo, PdfOutput, PdfSource } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { DialogFrame } from '../components/DialogFrame';
import { CheckRow, onEnter } from '../components/fields';
import { openCheckedPdf } from '../viewer/MediaViews';
import { FillSignView, ImagesDialog, StampDialog } from './PdfPictureTools';
import { PdfImagesDialog, PdfMarkdownDialog } from './PdfExportTools';
import {
  asPageItems,
  besidePath,
  deleteItems,
  doneText,
  duplicateItems,
  edit,
  failureText,
  historyOf,
  initialPages,
  isChanged,
  moveItems,
  moveToPosition,
  outputQuestion,
  parsePositions,
  passwordProblem,
  rangesText,
  rebuiltLosses,
  redo,
  rotateItems,
  sizeText,
  undo,
  type History,
  type PageItem,
} from './pdfTools';

/** One page drawn small by the PDF reader, turned as the card says. */
function PageThumb({
  doc,
  page,
  rotate,
}: {
  doc: PDFDocumentProxy | null;
  page: number;
  rotate: number;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const target = canvas.current;
    if (!doc || !target) return;
    let live = true;
    let task: RenderTask | null = null;
    (async () => {
      const p = await doc.getPage(page);
      if (!live) return;
      const rotation = (p.rotate + rotate) % 360;
      const base = p.getViewport({ scale: 1, rotation });
      const viewport = p.getViewport({ scale: 180 / base.width, rotation });
      target.width = Math.floor(viewport.width);
      target.height = Math.floor(viewport.height);
      task = p.render({ canvas: target, viewport });
      await task.promise;
      if (live) target.dataset.drawn = 'true';
    })().catch(() => undefined);
    return () => {
      live = false;
      task?.cancel();
    };
  }, [doc, page, rotate]);
  return <canvas ref={canvas} className="pdf-thumb" />;
}

type Run<T> = (out: string, replace: string | null, backup: boolean | undefined) => Promise<T>;

/** The output dialog every tool that writes one file shares. A dialog opened on the answer of
 * a first try that found a file there starts with that file's token (the replace question). */
export function OutputDialog<T = PdfOutput>({
  title,
  sub,
  children,
  initialOut,
  initialToken = null,
  initialChanged = false,
  fileKind = ['PDF', ['pdf']],
  runLabel = translateUi('產生新檔'),
  losses = [],
  canRun = true,
  run,
  onDone,
  onClose,
}: {
  title: string;
  sub?: string;
  children?: ReactNode;
  initialOut: string;
  initialToken?: string | null;
  initialChanged?: boolean;
  fileKind?: [string, string[]];
  runLabel?: string;
  losses?: string[];
  canRun?: boolean;
  run: Run<T>;
  onDone: (out: T) => void;
  onClose: () => void;
}) {
  const [out, setOut] = useState(initialOut);
  const [token, setToken] = useState<string | null>(initialToken);
  const [changed, setChanged] = useState(initialChanged);
  const [backup, setBackup] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const start = async () => {
    if (busy || !canRun || out.trim() === '') return;
    setBusy(true);
    setError(null);
    try {
      onDone(await run(out.trim(), token, token === null ? undefined : backup));
    } catch (err) {
      const text = failureText(err);
      const q = outputQuestion(text);
      if (q?.kind === 'exists') {
        setToken(q.token);
        setChanged(false);
      } else if (q?.kind === 'changed') {
        setToken(q.token);
        setChanged(true);
      } else if (q?.kind === 'askBackup') {
        setError(translateUi('舊檔有 {0},要不要先備份請勾選後再按一次。', sizeText(q.size)));
      } else {
        setError(translateUi(text));
      }
    } finally {
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={title}
      sub={sub}
      onClose={onClose}
      busy={busy}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-pdf-run"
            type="button"
            data-default="true"
            disabled={busy || !canRun || out.trim() === ''}
            onClick={() => void start()}
          >
            {busy ? translateUi('處理中…') : token !== null ? translateUi('取代舊檔') : runLabel}
          </button>
        </>
      }
    >
      {children}
      <label className="dialog-field">
        {translateUi('存到')}
        <span className="pdf-merge-add">
          <input
            id="tw-pdf-out"
            className="tw-input"
            value={out}
            spellCheck={false}
            onChange={(e) => {
              setOut(e.target.value);
              setToken(null);
            }}
            onKeyDown={onEnter(() => void start())}
          />
          <button
            type="button"
            onClick={() =>
              void api.pickSave(translateUi('選擇要存成的檔案'), out, [fileKind]).then(
                (chosen) => {
                  if (typeof chosen === 'string' && chosen !== '') {
                    setOut(chosen);
                    setToken(null);
                  }
                },
                () => undefined,
              )
            }
          >
            {translateUi('瀏覽…')}
          </button>
        </span>
      </label>
      {losses.length > 0 && (
        <p className="pdf-losses">
          {translateUi('新檔不會保留:')}
          {losses.join('、')}
        </p>
      )}
      {token !== null && (
        <div className="pdf-replace" role="alert">
          <p>
            {changed
              ? translateUi('目的地檔案已變更，請重新確認是否取代。')
              : translateUi('這個位置已經有同名檔案。要取代嗎？')}
          </p>
          <CheckRow
            id="tw-pdf-backup"
            label={translateUi('取代前先把舊檔壓縮備份成同資料夾的 .zip')}
            checked={backup}
            onChange={setBackup}
          />
          {!backup && (
            <p className="pdf-warn">
              {translateUi('舊檔會移到資源回收筒（網路磁碟沒有回收筒，會直接消失）。')}
            </p>
          )}
        </div>
      )}
      {error && (
        <p id="tw-pdf-error" className="pdf-warn" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

interface MergeRow {
  path: string;
  password: string;
  info: PdfInfo | null;
  problem: 'needs' | 'wrong' | null;
  error: string | null;
}

function MergeDialog({
  first,
  firstInfo,
  firstPassword,
  onDone,
  onClose,
}: {
  first: string;
  firstInfo: PdfInfo;
  firstPassword: string;
  onDone: (out: PdfOutput) => void;
  onClose: () => void;
}) {
  const [rows, setRows] = useState<MergeRow[]>([
    { path: first, password: firstPassword, info: firstInfo, problem: null, error: null },
  ]);
  const [adding, setAdding] = useState('');
  const check = async (path: string, password: string) => {
    try {
      const info = await api.pdfInfo(path, password === '' ? null : password);
      setRows((rs) =>
        rs.map((r) => (r.path === path ? { ...r, info, problem: null, error: null } : r)),
      );
    } catch (err) {
      const text = failureText(err);
      const problem = passwordProblem(text);
      setRows((rs) =>
        rs.map((r) =>
          r.path === path
            ? { ...r, info: null, problem, error: problem ? null : translateUi(text) }
            : r,
        ),
      );
    }
  };
  const add = () => {
    const path = adding.trim().replace(/^"(.*)"$/, '$1');
    if (!/\.pdf$/i.test(path)) return;
    setRows((rs) => [...rs, { path, password: '', info: null, problem: null, error: null }]);
    setAdding('');
    void check(path, '');
  };
  const move = (i: number, step: -1 | 1) =>
    setRows((rs) => {
      const j = i + step;
      if (j < 0 || j >= rs.length) return rs;
      const out = [...rs];
      [out[i], out[j]] = [out[j], out[i]];
      return out;
    });
  const total = rows.reduce((sum, r) => sum + (r.info?.pages ?? 0), 0);
  const ready = rows.length >= 2 && rows.every((r) => r.info && !r.problem && !r.error);
  const sources: PdfSource[] = rows.map((r) => ({
    path: r.path,
    password: r.password === '' ? null : r.password,
    sourceVersion: r.info?.sourceVersion ?? null,
  }));
  return (
    <OutputDialog
      title={translateUi('合併 PDF')}
      sub={translateUi('依清單順序接起來 · 原檔不會被改動')}
      initialOut={besidePath(first, 'merged')}
      losses={[translateUi('各檔的書籤、表單欄位、數位簽章與附件')]}
      canRun={ready}
      run={(out, replace, backup) => api.pdfMerge(sources, out, replace, backup ?? null)}
      onDone={onDone}
      onClose={onClose}
    >
      <ol id="tw-pdf-merge-rows" className="pdf-merge-rows">
        {rows.length === 0 && (
          <li>{translateUi('把 PDF 檔拖進這個視窗,或按下面的「瀏覽…」選擇')}</li>
        )}
        {rows.map((r, i) => (
          <li key={`${r.path}-${i}`}>
            <span className="pdf-merge-name">{r.path.slice(r.path.lastIndexOf('/') + 1)}</span>
            <span className="pdf-merge-state">
              {r.info && translateUi('{0} 頁', String(r.info.pages))}
              {r.problem === 'wrong' && translateUi('密碼不對')}
              {r.error}
            </span>
            {r.problem && (
              <input
                className="tw-input"
                type="password"
                placeholder={translateUi('輸入開啟密碼')}
                value={r.password}
                onChange={(e) =>
                  setRows((rs) =>
                    rs.map((x, k) => (k === i ? { ...x, password: e.target.value } : x)),
                  )
                }
                onKeyDown={onEnter(() => void check(r.path, r.password))}
                onBlur={() => r.password !== '' && void check(r.path, r.password)}
              />
            )}
            <button type="button" onClick={() => move(i, -1)}>
              {translateUi('上移')}
            </button>
            <button type="button" onClick={() => move(i, 1)}>
              {translateUi('下移')}
            </button>
            <button type="button" onClick={() => setRows((rs) => rs.filter((_, k) => k !== i))}>
              {translateUi('移除')}
            </button>
          </li>
        ))}
      </ol>
      {total > 0 && <p id="tw-pdf-merge-total">{translateUi('合計 {0} 頁', String(total))}</p>}
      <div className="pdf-merge-add">
        <input
          id="tw-pdf-merge-path"
          className="tw-input"
          value={adding}
          spellCheck={false}
          onChange={(e) => setAdding(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              e.stopPropagation();
              add();
            }
          }}
        />
        <button type="button" onClick={add}>
          {translateUi('加入')}
        </button>
      </div>
    </OutputDialog>
  );
}

const NUMBER_FORMATS = ['{n}', '{n} / {N}', '- {n} -', 'Page {n}', 'Page {n} of {N}'];

type SplitModeName = 'ranges' | 'every' | 'each';

type Tool =
  | 'info'
  | 'merge'
  | 'split'
  | 'number'
  | 'protect'
  | 'unlock'
  | 'optimize'
  | 'pageimages'
  | 'markdown'
  | 'save'
  | 'extract'
  | 'position'
  | 'password'
  | 'stamp'
  | 'fill'
  | 'images';

export function PdfView({
  path,
  onStatus,
  onUnsaved,
}: {
  path: string;
  onStatus: (text: string) => void;
  onUnsaved?: (unsaved: boolean) => void;
}) {
  const [info, setInfo] = useState<PdfInfo | null>(null);
  const [password, setPassword] = useState('');
  const [history, setHistory] = useState<History>(historyOf([]));
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [tool, setTool] = useState<Tool | null>(null);
  const [passwordWrong, setPasswordWrong] = useState(false);
  const [current, setCurrent] = useState(path);
  const grid = useRef<HTMLDivElement>(null);
  const dragged = useRef<number | null>(null);
  // The open file in the PDF reader, for drawing the cards; the cards show their sizes without it.
  const [drawn, setDrawn] = useState<PDFDocumentProxy | null>(null);

  useEffect(() => {
    if (!info) return;
    let live = true;
    let destroy: (() => void) | null = null;
    openCheckedPdf(current, password === '' ? undefined : password, () => live).then(
      (opened) => {
        destroy = opened.destroy;
        if (live) setDrawn(opened.doc);
        else opened.destroy();
      },
      () => undefined,
    );
    return () => {
      live = false;
      setDrawn(null);
      destroy?.();
    };
  }, [info, current, password]);

  const load = useCallback(
    async (file: string, pass: string) => {
      try {
        const facts = await api.pdfInfo(file, pass === '' ? null : pass);
        setCurrent(file);
        setPassword(pass);
        setInfo(facts);
        setHistory(historyOf(initialPages(facts.pages)));
        setSelected(new Set());
        setTool(null);
        requestAnimationFrame(() => grid.current?.focus());
      } catch (err) {
        const text = failureText(err);
        const problem = passwordProblem(text);
        if (problem) {
          setCurrent(file);
          setPasswordWrong(problem === 'wrong');
          setTool('password');
        } else {
          onStatus(translateUi(text));
        }
      }
    },
    [onStatus],
  );

  useEffect(() => {
    void load(path, '');
  }, [path, load]);

  const items = history.present;
  const changed = info ? isChanged(items, info.pages) : false;
  const change = (next: PageItem[]) => setHistory((h) => edit(h, next));
  const source: PdfSource = {
    path: current,
    password: password === '' ? null : password,
    sourceVersion: info?.sourceVersion ?? null,
  };
  const allSelected = items.length > 0 && items.every((it) => selected.has(it.id));
  const done = (out: PdfOutput, suffix = '') => {
    setTool(null);
    onStatus(doneText(out.path, out.pages, out.bytes, suffix));
    requestAnimationFrame(() => grid.current?.focus());
  };

  const keys = useRef({ items, selected, changed, tool, allSelected });
  keys.current = { items, selected, changed, tool, allSelected };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { items, selected, changed, tool, allSelected } = keys.current;
      if (tool !== null || event.isComposing) return;
      const inField = event.target instanceof HTMLInputElement;
      if (inField) return;
      const key = event.key.toLowerCase();
      if (event.ctrlKey && key === 's') {
        event.preventDefault();
        if (changed) setTool('save');
      } else if (event.ctrlKey && key === 'z') {
        event.preventDefault();
        setHistory(undo);
      } else if (event.ctrlKey && key === 'y') {
        event.preventDefault();
        setHistory(redo);
      } else if (event.ctrlKey && key === 'a') {
        event.preventDefault();
        setSelected(new Set(items.map((it) => it.id)));
      } else if (event.key === 'Escape') {
        setSelected(new Set());
      } else if (!event.ctrlKey && !event.altKey && key === 'l' && selected.size > 0) {
        setHistory((h) => edit(h, rotateItems(h.present, selected, 270)));
      } else if (!event.ctrlKey && !event.altKey && key === 'r' && selected.size > 0) {
        setHistory((h) => edit(h, rotateItems(h.present, selected, 90)));
      } else if (event.key === 'Delete' && selected.size > 0 && !allSelected) {
        setHistory((h) => edit(h, deleteItems(h.present, selected)));
        setSelected(new Set());
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const pick = (id: number, event: { ctrlKey: boolean; shiftKey: boolean }) => {
    setSelected((sel) => {
      if (event.ctrlKey) {
        const next = new Set(sel);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }
      if (event.shiftKey && sel.size > 0) {
        const ids = items.map((it) => it.id);
        const last = ids.findIndex((x) => sel.has(x));
        const here = ids.indexOf(id);
        const [a, b] = last < here ? [last, here] : [here, last];
        return new Set(ids.slice(a, b + 1));
      }
      return new Set([id]);
    });
  };

  const dropBefore = (targetId: number) => {
    const from = dragged.current;
    dragged.current = null;
    if (from === null) return;
    const moving = selected.has(from) ? selected : new Set([from]);
    const positions = items.flatMap((it, i) => (moving.has(it.id) ? [i + 1] : []));
    const target = items.findIndex((it) => it.id === targetId) + 1;
    change(moveToPosition(items, positions, target));
  };

  const selectedItems = items.filter((it) => selected.has(it.id));
  const toolsHint = changed ? translateUi('先儲存頁面變更,或復原到原狀') : undefined;
  const extras = info?.extras ?? {
    bookmarks: false,
    forms: false,
    signed: false,
    attachments: false,
  };
  const signedOnly = extras.signed ? [translateUi('數位簽章(會失效)')] : [];
  const unsaved = useCallback((u: boolean) => onUnsaved?.(u), [onUnsaved]);

  return (
    <section className="pdf-view">
      <div className="pdf-bar" role="toolbar">
        <button
          type="button"
          disabled={!selected.size}
          onClick={() => change(rotateItems(items, selected, 270))}
        >
          {translateUi('↺ 左轉')}
        </button>
        <button
          type="button"
          disabled={!selected.size}
          onClick={() => change(rotateItems(items, selected, 90))}
        >
          {translateUi('↻ 右轉')}
        </button>
        <button
          type="button"
          disabled={!selected.size}
          onClick={() => change(duplicateItems(items, selected))}
        >
          {translateUi('⧉ 複製頁')}
        </button>
        <button
          type="button"
          disabled={!selected.size || allSelected}
          onClick={() => {
            change(deleteItems(items, selected));
            setSelected(new Set());
          }}
        >
          {translateUi('🗑 刪除頁')}
        </button>
        <button
          type="button"
          disabled={!selected.size}
          onClick={() => change(moveItems(items, selected, -1))}
        >
          ◀
        </button>
        <button
          type="button"
          disabled={!selected.size}
          onClick={() => change(moveItems(items, selected, 1))}
        >
          ▶
        </button>
        <button type="button" onClick={() => setTool('position')}>
          {translateUi('依頁面位置選取或移動…')}
        </button>
        <button type="button" disabled={!history.past.length} onClick={() => setHistory(undo)}>
          {translateUi('復原')}
        </button>
        <button type="button" disabled={!history.future.length} onClick={() => setHistory(redo)}>
          {translateUi('重做')}
        </button>
        <button
          id="tw-pdf-save-pages"
          type="button"
          disabled={!changed}
          onClick={() => setTool('save')}
        >
          {translateUi('另存頁面變更')}
        </button>
        <button type="button" disabled={!selected.size} onClick={() => setTool('extract')}>
          {translateUi('抽出選取頁')}
        </button>
      </div>
      <div className="pdf-bar" role="toolbar">
        {(
          [
            ['info', translateUi('文件資訊')],
            ['merge', translateUi('合併 PDF')],
            ['split', translateUi('分割 PDF')],
            ['number', translateUi('加頁碼')],
            ['protect', translateUi('設定密碼')],
            ['unlock', translateUi('移除密碼')],
            ['optimize', translateUi('縮小檔案')],
            ['stamp', translateUi('蓋字 / 蓋圖…'), translateUi('浮水印、印章、簽名圖')],
            [
              'fill',
              translateUi('✎ 填寫 / 加註…'),
              translateUi('直接在頁面上點一下打字、打勾、簽名,方便填表格'),
            ],
            ['images', translateUi('圖片轉 PDF')],
            ['pageimages', translateUi('PDF 轉圖片')],
            ['markdown', translateUi('PDF 轉 Markdown')],
          ] as [Tool, string, string?][]
        ).map(([t, label, hint]) => (
          <button
            key={t}
            id={`tw-pdf-tool-${t}`}
            type="button"
            disabled={!info || changed}
            title={toolsHint ?? hint}
            onClick={() => setTool(t)}
          >
            {label}
          </button>
        ))}
      </div>
      {changed && <p className="pdf-changed">{translateUi('頁面已變更,尚未儲存')}</p>}
      {tool === 'fill' && info && (
        <FillSignView
          info={info}
          path={current}
          source={source}
          signed={signedOnly}
          drawn={drawn}
          onUnsaved={unsaved}
          onDone={done}
          onBack={() => {
            unsaved(false);
            setTool(null);
          }}
        />
      )}
      <div id="tw-pdf-pages" className="pdf-pages" ref={grid} tabIndex={0} hidden={tool === 'fill'}>
        {items.map((it, i) => {
          const size = info?.sizes[it.page - 1];
          // The sizes are as the page shows itself; a quarter turn here swaps them again.
          const quarter = it.rotate % 180 !== 0;
          const w = size ? (quarter ? size.h : size.w) : 1;
          const h = size ? (quarter ? size.w : size.h) : 1.4;
          return (
            <button
              key={it.id}
              type="button"
              className={`pdf-card${selected.has(it.id) ? ' selected' : ''}`}
              data-page={it.page}
              data-rotate={it.rotate}
              aria-pressed={selected.has(it.id)}
              draggable
              onDragStart={() => (dragged.current = it.id)}
              onDragOver={(e) => e.preventDefault()}
              onDrop={() => dropBefore(it.id)}
              onClick={(e) => pick(it.id, e)}
            >
              {drawn ? (
                <PageThumb doc={drawn} page={it.page} rotate={it.rotate} />
              ) : (
                <span className="pdf-sheet" style={{ aspectRatio: `${w} / ${h}` }} />
              )}
              <span>
                {i + 1}. {translateUi('第 {0} 頁', String(it.page))}
                {it.rotate ? ` ↻${it.rotate}°` : ''}
              </span>
            </button>
          );
        })}
      </div>
      {tool === 'password' && (
        <PasswordAsk
          wrong={passwordWrong}
          onDone={(p) => void load(current, p)}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'position' && info && (
        <PositionDialog
          items={items}
          selected={selected}
          onSelect={(ids) => {
            setSelected(ids);
            setTool(null);
          }}
          onMove={(next, ids) => {
            change(next);
            setSelected(ids);
            setTool(null);
          }}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'save' && info && (
        <OutputDialog
          title={translateUi('另存頁面變更')}
          sub={translateUi('原檔不會被改動')}
          initialOut={besidePath(current, 'edited')}
          losses={rebuiltLosses(extras)}
          run={(out, replace, backup) =>
            api.pdfAssemble([source], asPageItems(items), null, out, replace, backup ?? null)
          }
          onDone={(out) => {
            done(out);
            void load(out.path, '');
          }}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'extract' && info && (
        <OutputDialog
          title={translateUi('抽出選取頁')}
          sub={translateUi(
            '{0} 頁:{1}',
            String(selectedItems.length),
            rangesText(selectedItems.map((it) => it.page)),
          )}
          initialOut={besidePath(current, 'extract')}
          losses={rebuiltLosses(extras)}
          run={(out, replace, backup) =>
            api.pdfAssemble(
              [source],
              asPageItems(selectedItems),
              null,
              out,
              replace,
              backup ?? null,
            )
          }
          onDone={(out) => done(out)}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'info' && info && (
        <InfoDialog
          info={info}
          path={current}
          source={source}
          signed={signedOnly}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'merge' && info && (
        <MergeDialog
          first={current}
          firstInfo={info}
          firstPassword={password}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'split' && info && (
        <SplitDialog
          info={info}
          path={current}
          source={source}
          onDone={(count, dir) => {
            setTool(null);
            onStatus(translateUi('已分成 {0} 個檔案,放在 {1}', String(count), dir));
          }}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'number' && info && (
        <NumberDialog
          info={info}
          path={current}
          source={source}
          signed={signedOnly}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'protect' && info && (
        <ProtectDialog
          path={current}
          source={source}
          signed={signedOnly}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'unlock' && info && (
        <OutputDialog
          title={translateUi('移除密碼')}
          sub={translateUi('原檔不會被改動')}
          initialOut={besidePath(current, 'unlocked')}
          losses={signedOnly}
          run={(out, replace, backup) => api.pdfUnlock(source, out, replace, backup ?? null)}
          onDone={(out) => done(out)}
          onClose={() => setTool(null)}
        >
          <p>{translateUi('新檔不需要密碼就能開啟。')}</p>
        </OutputDialog>
      )}
      {tool === 'stamp' && info && (
        <StampDialog
          info={info}
          path={current}
          source={source}
          signed={signedOnly}
          drawn={drawn}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
      {tool === 'images' && (
        <ImagesDialog
          folder={current.slice(0, current.lastIndexOf('/') + 1)}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
      {(tool === 'pageimages' || tool === 'markdown') && info && (
        <PictureTool
          tool={tool}
          doc={drawn}
          path={current}
          total={info.pages}
          pages={[...new Set(selectedItems.map((it) => it.page))]}
          onClose={() => {
            setTool(null);
            requestAnimationFrame(() => grid.current?.focus());
          }}
        />
      )}
      {tool === 'optimize' && info && (
        <OptimizeDialog
          info={info}
          path={current}
          source={source}
          signed={signedOnly}
          onDone={done}
          onClose={() => setTool(null)}
        />
      )}
    </section>
  );
}

/** The picture and text tools over the open document's chosen pages (all when none is chosen). */
function PictureTool({
  tool,
  ...props
}: {
  tool: 'pageimages' | 'markdown';
  doc: PDFDocumentProxy | null;
  path: string;
  total: number;
  pages: number[];
  onClose: () => void;
}) {
  return tool === 'pageimages' ? <PdfImagesDialog {...props} /> : <PdfMarkdownDialog {...props} />;
}

function PasswordAsk({
  wrong,
  onDone,
  onClose,
}: {
  wrong: boolean;
  onDone: (password: string) => void;
  onClose: () => void;
}) {
  const [value, setValue] = useState('');
  return (
    <DialogFrame
      title={translateUi('這個 PDF 需要密碼')}
      onClose={onClose}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            type="button"
            data-default="true"
            disabled={value === ''}
            onClick={() => onDone(value)}
          >
            {translateUi('開啟')}
          </button>
        </>
      }
    >
      <input
        id="tw-pdf-open-password"
        className="tw-input"
        type="password"
        placeholder={translateUi('輸入開啟密碼')}
        value={value}
        onChange={(e) => setValue(e.target.value)}
      />
      {wrong && <p className="pdf-warn">{translateUi('密碼不對')}</p>}
    </DialogFrame>
  );
}

function PositionDialog({
  items,
  selected,
  onSelect,
  onMove,
  onClose,
}: {
  items: PageItem[];
  selected: Set<number>;
  onSelect: (ids: Set<number>) => void;
  onMove: (next: PageItem[], ids: Set<number>) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(
    rangesText(items.flatMap((it, i) => (selected.has(it.id) ? [i + 1] : []))),
  );
  const [target, setTarget] = useState(String(items.length + 1));
  const positions = parsePositions(text, items.length);
  const targetNumber = Number(target);
  const targetOk =
    Number.isInteger(targetNumber) && targetNumber >= 1 && targetNumber <= items.length + 1;
  const ids = new Set((positions ?? []).map((p) => items[p - 1].id));
  return (
    <DialogFrame
      title={translateUi('依頁面位置選取或移動…')}
      sub={translateUi('依目前排列順序計算位置，範例：2, 5-7。')}
      onClose={onClose}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button type="button" disabled={!positions} onClick={() => onSelect(ids)}>
            {translateUi('選取')}
          </button>
          <button
            type="button"
            data-default="true"
            disabled={!positions || !targetOk}
            onClick={() => positions && onMove(moveToPosition(items, positions, targetNumber), ids)}
          >
            {translateUi('移動')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('要處理的頁面位置')}
        <input
          id="tw-pdf-positions"
          className="tw-input"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      <label className="dialog-field">
        {translateUi('移到第幾個位置之前（{0} 為最後）', String(items.length + 1))}
        <input
          className="tw-input"
          type="number"
          min={1}
          max={items.length + 1}
          value={target}
          onChange={(e) => setTarget(e.target.value)}
        />
      </label>
    </DialogFrame>
  );
}

function InfoDialog({
  info,
  path,
  source,
  signed,
  onDone,
  onClose,
}: {
  info: PdfInfo;
  path: string;
  source: PdfSource;
  signed: string[];
  onDone: (out: PdfOutput) => void;
  onClose: () => void;
}) {
  const [meta, setMeta] = useState(info.meta);
  const field = (key: keyof typeof meta, label: string, id?: string) => (
    <label className="dialog-field">
      {label}
      <input
        id={id}
        className="tw-input"
        value={meta[key]}
        onChange={(e) => setMeta({ ...meta, [key]: e.target.value })}
      />
    </label>
  );
  return (
    <OutputDialog
      title={translateUi('文件資訊')}
      sub={translateUi('原檔不會被改動')}
      initialOut={besidePath(path, 'info')}
      losses={signed}
      run={(out, replace, backup) => api.pdfSetInfo(source, meta, out, replace, backup ?? null)}
      onDone={onDone}
      onClose={onClose}
    >
      {field('title', translateUi('標題'), 'tw-pdf-title')}
      {field('author', translateUi('作者'))}
      {field('subject', translateUi('主旨'))}
      {field('keywords', translateUi('關鍵字'))}
    </OutputDialog>
  );
}

function SplitDialog({
  info,
  path,
  source,
  onDone,
  onClose,
}: {
  info: PdfInfo;
  path: string;
  source: PdfSource;
  onDone: (count: number, dir: string) => void;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<SplitModeName>('ranges');
  const [spec, setSpec] = useState('');
  const [n, setN] = useState('1');
  const [dir, setDir] = useState(besidePath(path, 'split'));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const every = Math.max(1, Number.parseInt(n, 10) || 1);
  const ready = !busy && dir.trim() !== '' && (mode !== 'ranges' || spec.trim() !== '');
  const start = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      const modeArg =
        mode === 'ranges'
          ? { t: 'ranges' as const, spec }
          : mode === 'every'
            ? { t: 'every' as const, n: every }
            : { t: 'each' as const };
      const written = await api.pdfSplit(source, modeArg, dir.trim());
      onDone(written.length, dir.trim());
    } catch (err) {
      setError(translateUi(failureText(err)));
    } finally {
      setBusy(false);
    }
  };
  const modes: [SplitModeName, string][] = [
    ['ranges', translateUi('依頁碼範圍')],
    ['every', translateUi('每 N 頁一份')],
    ['each', translateUi('每頁一份')],
  ];
  return (
    <DialogFrame
      title={translateUi('分割 PDF')}
      sub={translateUi('共 {0} 頁 · 原檔不會被改動', String(info.pages))}
      onClose={onClose}
      busy={busy}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-pdf-run"
            type="button"
            data-default="true"
            disabled={!ready}
            onClick={() => void start()}
          >
            {busy ? translateUi('處理中…') : translateUi('開始分割')}
          </button>
        </>
      }
    >
      <div className="pdf-modes" role="radiogroup">
        {modes.map(([m, label]) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={mode === m}
            onClick={() => setMode(m)}
          >
            {label}
          </button>
        ))}
      </div>
      {mode === 'ranges' && (
        <label className="dialog-field">
          {translateUi('每個範圍分成一個檔案,用逗號隔開')}
          <input
            id="tw-pdf-ranges"
            className="tw-input"
            placeholder="1-3, 5, 8-"
            value={spec}
            onChange={(e) => setSpec(e.target.value)}
          />
          <span className="pdf-hint">
            {translateUi('例如 1-3, 5, 8- 會分成三個檔案:第 1–3 頁、第 5 頁、第 8 頁到最後。')}
          </span>
        </label>
      )}
      {mode === 'every' && (
        <label className="dialog-field">
          {translateUi('每份頁數')}
          <input
            className="tw-input"
            type="number"
            min={1}
            value={n}
            onChange={(e) => setN(e.target.value)}
          />
        </label>
      )}
      {mode === 'each' && <p>{translateUi('會產生 {0} 個檔案。', String(info.pages))}</p>}
      <label className="dialog-field">
        {translateUi('存到資料夾')}
        <span className="pdf-merge-add">
          <input
            className="tw-input"
            value={dir}
            spellCheck={false}
            onChange={(e) => setDir(e.target.value)}
          />
          <button
            type="button"
            onClick={() =>
              void api.pickFolder(translateUi('選擇要存到哪個資料夾'), dir).then(
                (chosen) => {
                  if (typeof chosen === 'string' && chosen !== '') setDir(chosen);
                },
                () => undefined,
              )
            }
          >
            {translateUi('瀏覽…')}
          </button>
        </span>
      </label>
      <p className="pdf-hint">{translateUi('已有同名檔案時,新檔會自動加上編號,不會蓋掉。')}</p>
      {error && (
        <p id="tw-pdf-error" className="pdf-warn" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

function NumberDialog({
  info,
  path,
  source,
  signed,
  onDone,
  onClose,
}: {
  info: PdfInfo;
  path: string;
  source: PdfSource;
  signed: string[];
  onDone: (out: PdfOutput) => void;
  onClose: () => void;
}) {
  const [format, setFormat] = useState('{n} / {N}');
  const [place, setPlace] = useState({ h: 1, top: false });
  const [start, setStart] = useState('1');
  const [size, setSize] = useState('10');
  const [margin, setMargin] = useState('28');
  const [pages, setPages] = useState('');
  const startNumber = Math.max(0, Number.parseInt(start, 10) || 0);
  const sample = (f: string, first: number) =>
    f.replaceAll('{n}', String(first)).replaceAll('{N}', String(first + info.pages - 1));
  const places: { h: number; top: boolean; label: string }[] = [
    { h: 0, top: true, label: translateUi('左上') },
    { h: 1, top: true, label: translateUi('中上') },
    { h: 2, top: true, label: translateUi('右上') },
    { h: 0, top: false, label: translateUi('左下') },
    { h: 1, top: false, label: translateUi('中下') },
    { h: 2, top: false, label: translateUi('右下') },
  ];
  return (
    <OutputDialog
      title={translateUi('加頁碼')}
      sub={translateUi('原檔不會被改動')}
      initialOut={besidePath(path, 'numbered')}
      losses={signed}
      run={(out, replace, backup) =>
        api.pdfNumber(
          source,
          {
            format,
            h: place.h,
            top: place.top,
            start: startNumber,
            size: Math.min(48, Math.max(6, Number(size) || 10)),
            margin: Math.min(200, Math.max(0, Number(margin) || 0)),
            pages,
          },
          out,
          replace,
          backup ?? null,
        )
      }
      onDone={onDone}
      onClose={onClose}
    >
      <label className="dialog-field">
        {translateUi('格式')}
        <select
          id="tw-pdf-number-format"
          value={format}
          onChange={(e) => setFormat(e.target.value)}
        >
          {NUMBER_FORMATS.map((f) => (
            <option key={f} value={f}>
              {sample(f, 1)}
            </option>
          ))}
        </select>
      </label>
      <div className="pdf-places" role="radiogroup">
        {places.map((p) => (
          <button
            key={p.label}
            type="button"
            role="radio"
            aria-checked={place.h === p.h && place.top === p.top}
            onClick={() => setPlace({ h: p.h, top: p.top })}
          >
            {p.label}
          </button>
        ))}
      </div>
      <label className="dialog-field">
        {translateUi('起始號碼')}
        <input
          className="tw-input"
          type="number"
          min={0}
          value={start}
          onChange={(e) => setStart(e.target.value)}
        />
      </label>
      <label className="dialog-field">
        {translateUi('字級')}
        <input
          className="tw-input"
          type="number"
          min={6}
          max={48}
          value={size}
          onChange={(e) => setSize(e.target.value)}
        />
      </label>
      <label className="dialog-field">
        {translateUi('邊距(點)')}
        <input
          className="tw-input"
          type="number"
          min={0}
          max={200}
          value={margin}
          onChange={(e) => setMargin(e.target.value)}
        />
      </label>
      <label className="dialog-field">
        {translateUi('哪幾頁(空白 = 全部,例如 2-)')}
        <input className="tw-input" value={pages} onChange={(e) => setPages(e.target.value)} />
      </label>
      <p className="pdf-hint">{translateUi('範例:{0}', sample(format, startNumber))}</p>
    </OutputDialog>
  );
}

function ProtectDialog({
  path,
  source,
  signed,
  onDone,
  onClose,
}: {
  path: string;
  source: PdfSource;
  signed: string[];
  onDone: (out: PdfOutput) => void;
  onClose: () => void;
}) {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const differ = first !== '' && second !== '' && first !== second;
  return (
    <OutputDialog
      title={translateUi('設定密碼')}
      sub={translateUi('原檔不會被改動')}
      initialOut={besidePath(path, 'protected')}
      losses={signed}
      canRun={first !== '' && first === second}
      run={(out, replace, backup) =>
        api.pdfProtect(source, first, null, out, replace, backup ?? null)
      }
      onDone={onDone}
      onClose={onClose}
    >
      <label className="dialog-field">
        {translateUi('開啟密碼')}
        <input
          id="tw-pdf-user"
          className="tw-input"
          type="password"
          value={first}
          onChange={(e) => setFirst(e.target.value)}
        />
      </label>
      <label className="dialog-field">
        {translateUi('再輸入一次')}
        <input
          className="tw-input"
          type="password"
          value={second}
          onChange={(e) => setSecond(e.target.value)}
        />
      </label>
      {differ && <p className="pdf-warn">{translateUi('兩次輸入不一樣')}</p>}
      <p className="pdf-hint">
        {translateUi('使用 AES-256 加密。密碼不會存在任何地方,忘記了就打不開,請自己記好。')}
      </p>
    </OutputDialog>
  );
}

function OptimizeDialog({
  info,
  path,
  source,
  signed,
  onDone,
  onClose,
}: {
  info: PdfInfo;
  path: string;
  source: PdfSource;
  signed: string[];
  onDone: (out: PdfOutput, suffix: string) => void;
  onClose: () => void;
}) {
  const [pictures, setPictures] = useState<'' | 'good' | 'small'>('');
  return (
    <OutputDialog
      title={translateUi('縮小檔案')}
      initialOut={besidePath(path, 'small')}
      runLabel={translateUi('開始')}
      losses={signed}
      run={(out, replace, backup) =>
        api.pdfOptimize(source, out, replace, backup ?? null, pictures === '' ? null : pictures)
      }
      onDone={(out) =>
        onDone(out, translateUi(';原本 {0},現在 {1}', sizeText(info.bytes), sizeText(out.bytes)))
      }
      onClose={onClose}
    >
      <label className="dialog-field">
        {translateUi('頁面裡的圖片')}
        <select
          value={pictures}
          onChange={(e) => setPictures(e.target.value as '' | 'good' | 'small')}
        >
          <option value="">{translateUi('不改動(無損)')}</option>
          <option value="good">{translateUi('重新壓縮:一般畫質')}</option>
          <option value="small">{translateUi('重新壓縮:最小檔案')}</option>
        </select>
      </label>
      <p className="pdf-hint">
        {pictures
          ? translateUi('照片和掃描頁會縮小像素並重新壓成 JPEG,畫質會下降;原檔不會被改動。')
          : translateUi(
              '只做無損最佳化:去掉用不到的內容、壓縮資料,圖片不會被改動。掃描檔或圖片很多的 PDF 通常縮不了多少。',
            )}
      </p>
    </OutputDialog>
  );
}
