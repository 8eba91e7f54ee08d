// The editor's Word view: the document's paragraphs as one-line fields (tables as tables of
// them, content controls as placeholders), a tool bar for the focused paragraph's formats, and
// the save through the office save road. Keys in a paragraph: Enter adds a paragraph after it,
// Ctrl+Shift+Delete deletes it (again: keeps it), Ctrl+B / Ctrl+I / Ctrl+U switch bold, italic
// and underline, Ctrl+L / Ctrl+E / Ctrl+R / Ctrl+J align it. Ctrl+S saves over the document
// (after the replace question), Ctrl+Shift+S saves under another name.

import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { api, errorText } from '../../core/api';
import type { OfficeSaveResult, WordDoc } from '../../core/contract.gen';
import { translateUi } from '../../core/lang';
import { OutputDialog } from '../PdfView';
import { sizeText } from '../pdfTools';
import { useSaveKeys } from '../officeSave';
import {
  canDelete,
  lookOf,
  NO_CHANGE,
  type Align,
  type NewParaItem,
  type ParaChange,
  type ParaLook,
  type WordPara,
  wordEdits,
} from './wordEdits';
import './word.css';

type Focus = { id: number; key: number | null };

const ALIGN_KEYS: Record<string, Align> = { l: 'left', e: 'center', r: 'right', j: 'both' };

function lookStyle(look: ParaLook, heading: number): CSSProperties {
  const size = look.size ?? (heading > 0 ? Math.max(12, 24 - heading * 2) : null);
  return {
    fontWeight: look.bold || heading > 0 ? 'bold' : undefined,
    fontStyle: look.italic ? 'italic' : undefined,
    textDecoration: look.underline ? 'underline' : undefined,
    fontSize: size !== null ? `${Math.min(Math.max(size, 6), 48)}pt` : undefined,
    color: look.color ?? undefined,
    textAlign:
      look.align === 'both' ? 'justify' : look.align === '' ? undefined : (look.align as 'left'),
  };
}

export function WordView({
  path,
  onStatus,
  onUnsaved,
  onSaved,
}: {
  path: string;
  onStatus: (text: string | null) => void;
  onUnsaved: (dirty: boolean) => void;
  onSaved: (path: string) => void;
}) {
  const [doc, setDoc] = useState<WordDoc | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [changes, setChanges] = useState<Map<number, ParaChange>>(new Map());
  const [focus, setFocus] = useState<Focus | null>(null);
  const nextKey = useRef(1);
  const fields = useRef(new Map<string, HTMLInputElement>());
  const pendingFocus = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    setDoc(null);
    setFailed(null);
    setChanges(new Map());
    setFocus(null);
    api.officeWord(path).then(
      (d) => {
        if (!live) return;
        setDoc(d);
        onUnsaved(false);
        const first = d.blocks.find((b) => b.type === 'para');
        if (first && first.type === 'para') pendingFocus.current = `${first.id}:`;
      },
      (err) => live && setFailed(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [path, onUnsaved]);

  // A field made by the last change takes the focus once it is there.
  useEffect(() => {
    const want = pendingFocus.current;
    if (want === null) return;
    const field = fields.current.get(want);
    if (field) {
      pendingFocus.current = null;
      field.focus();
    }
  });

  const paras = useRef(new Map<number, WordPara>());
  paras.current = new Map();
  if (doc)
    for (const block of doc.blocks) {
      if (block.type === 'para') paras.current.set(block.id, block);
      else if (block.type === 'table')
        for (const row of block.rows)
          for (const cell of row) for (const p of cell) paras.current.set(p.id, p);
    }

  const change = useCallback(
    (id: number, update: (c: ParaChange) => ParaChange) => {
      setChanges((old) => {
        const next = new Map(old);
        next.set(id, update(old.get(id) ?? NO_CHANGE));
        return next;
      });
      onUnsaved(true);
    },
    [onUnsaved],
  );

  const lookAt = (f: Focus): ParaLook | null => {
    const para = paras.current.get(f.id);
    if (!para) return null;
    const c = changes.get(f.id) ?? NO_CHANGE;
    if (f.key === null) return { ...lookOf(para), ...c.look };
    const added = c.after.find((n) => n.key === f.key);
    if (!added) return null;
    return {
      bold: false,
      italic: false,
      underline: false,
      size: null,
      color: null,
      align: '',
      ...added.look,
    };
  };

  const setLook = (f: Focus, look: Partial<ParaLook>) =>
    change(f.id, (c) =>
      f.key === null
        ? { ...c, look: { ...c.look, ...look } }
        : {
            ...c,
            after: c.after.map((n) =>
              n.key === f.key ? { ...n, look: { ...n.look, ...look } } : n,
            ),
          },
    );

  const insertAfter = (f: Focus) => {
    const key = nextKey.current++;
    const item: NewParaItem = { key, text: '', look: {} };
    change(f.id, (c) => {
      const at = f.key === null ? 0 : c.after.findIndex((n) => n.key === f.key) + 1;
      const after = [...c.after];
      after.splice(at, 0, item);
      return { ...c, after };
    });
    pendingFocus.current = `${f.id}:${key}`;
    setFocus({ id: f.id, key });
  };

  const toggleDelete = (f: Focus) => {
    if (!doc) return;
    if (f.key !== null) {
      change(f.id, (c) => ({ ...c, after: c.after.filter((n) => n.key !== f.key) }));
      pendingFocus.current = `${f.id}:`;
      setFocus({ id: f.id, key: null });
      return;
    }
    const removed = changes.get(f.id)?.remove ?? false;
    if (!removed && !canDelete(doc, changes, f.id)) {
      onStatus(translateUi('這個段落不能刪除'));
      return;
    }
    change(f.id, (c) => ({ ...c, remove: !removed }));
  };

  const onFieldKey = (f: Focus) => (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    const key = event.key.toLowerCase();
    const look = lookAt(f);
    if (event.key === 'Enter' && !event.ctrlKey && !event.altKey) {
      event.preventDefault();
      insertAfter(f);
    } else if (event.ctrlKey && event.shiftKey && event.key === 'Delete') {
      event.preventDefault();
      toggleDelete(f);
    } else if (event.ctrlKey && !event.shiftKey && !event.altKey && look) {
      if (key === 'b' || key === 'i' || key === 'u') {
        event.preventDefault();
        const name = key === 'b' ? 'bold' : key === 'i' ? 'italic' : 'underline';
        setLook(f, { [name]: !look[name] });
      } else if (key in ALIGN_KEYS) {
        event.preventDefault();
        setLook(f, { align: ALIGN_KEYS[key] });
      }
    }
  };

  const edits = () =>
    doc ? (wordEdits(doc, changes) ?? { version: doc.version, paras: [] }) : null;

  const run = (out: string, replace: string | null, backup: boolean | undefined) => {
    const e = edits();
    if (!e) return Promise.reject(new Error(translateUi('文件還沒有載入')));
    return api.officeWordSave(path, e, out, replace, backup ?? null);
  };

  const done = (saved: OfficeSaveResult) => {
    setDialog(null);
    onStatus(
      saved.backup
        ? translateUi('已儲存,原檔備份在 {0}', saved.backup)
        : translateUi('已儲存 {0}({1})', saved.path, sizeText(saved.bytes)),
    );
    onSaved(saved.path);
  };

  const [dialog, setDialog] = useSaveKeys({
    path,
    ready: () => doc !== null,
    save: run,
    onDone: done,
    onFailed: onStatus,
  });

  const field = (f: Focus, text: string, look: ParaLook, para: WordPara, removed: boolean) => {
    const id = `${f.id}:${f.key ?? ''}`;
    const locked = f.key === null && para.locked;
    return (
      <div
        key={id}
        className={`word-para${removed ? ' word-removed' : ''}${para.list && f.key === null ? ' word-list' : ''}`}
      >
        <input
          ref={(el) => {
            if (el) fields.current.set(id, el);
            else fields.current.delete(id);
          }}
          className="word-text"
          data-para={id}
          value={text}
          readOnly={locked || removed}
          title={locked ? translateUi('這個段落含連結、欄位或圖片，只能改格式') : undefined}
          spellCheck={false}
          style={lookStyle(look, f.key === null ? para.heading : 0)}
          onFocus={() => setFocus(f)}
          onKeyDown={onFieldKey(f)}
          onChange={(e) => {
            const value = e.target.value;
            change(f.id, (c) =>
              f.key === null
                ? { ...c, text: value }
                : {
                    ...c,
                    after: c.after.map((n) => (n.key === f.key ? { ...n, text: value } : n)),
                  },
            );
          }}
        />
      </div>
    );
  };

  const paragraph = (para: WordPara) => {
    const c = changes.get(para.id) ?? NO_CHANGE;
    const own = { id: para.id, key: null };
    return [
      field(own, c.text ?? para.text, { ...lookOf(para), ...c.look }, para, c.remove),
      ...c.after.map((n) =>
        field(
          { id: para.id, key: n.key },
          n.text,
          lookAt({ id: para.id, key: n.key })!,
          para,
          false,
        ),
      ),
    ];
  };

  if (failed)
    return (
      <div className="word-view" role="alert">
        {translateUi(failed)}
      </div>
    );
  if (!doc) return <div className="word-view">{translateUi('載入中…')}</div>;
  const look = focus ? lookAt(focus) : null;
  return (
    <div className="word-view">
      <div className="word-bar" role="toolbar">
        {(
          [
            ['bold', 'B', '粗體 (Ctrl+B)'],
            ['italic', 'I', '斜體 (Ctrl+I)'],
            ['underline', 'U', '底線 (Ctrl+U)'],
          ] as const
        ).map(([name, label, tip]) => (
          <button
            key={name}
            id={`tw-word-${name}`}
            type="button"
            aria-pressed={look?.[name] ?? false}
            title={translateUi(tip)}
            disabled={!look}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => focus && look && setLook(focus, { [name]: !look[name] })}
          >
            {label}
          </button>
        ))}
        <label>
          {translateUi('字級')}
          <input
            id="tw-word-size"
            type="number"
            min={1}
            max={400}
            step={0.5}
            disabled={!look}
            value={look?.size ?? ''}
            onChange={(e) => {
              const v = Number(e.target.value);
              if (focus && e.target.value !== '' && v >= 1 && v <= 400) setLook(focus, { size: v });
            }}
          />
        </label>
        <label>
          {translateUi('顏色')}
          <input
            id="tw-word-color"
            type="color"
            disabled={!look}
            value={look?.color ?? '#000000'}
            onChange={(e) => focus && setLook(focus, { color: e.target.value })}
          />
        </label>
        <button
          id="tw-word-color-auto"
          type="button"
          disabled={!look}
          onClick={() => focus && setLook(focus, { color: null })}
        >
          {translateUi('自動色彩')}
        </button>
        <label>
          {translateUi('對齊')}
          <select
            id="tw-word-align"
            disabled={!look}
            value={look?.align ?? ''}
            onChange={(e) => focus && setLook(focus, { align: e.target.value })}
          >
            <option value="">{translateUi('依樣式')}</option>
            <option value="left">{translateUi('靠左')}</option>
            <option value="center">{translateUi('置中')}</option>
            <option value="right">{translateUi('靠右')}</option>
            <option value="both">{translateUi('左右對齊')}</option>
          </select>
        </label>
        <button
          id="tw-word-insert"
          type="button"
          disabled={!focus}
          onClick={() => focus && insertAfter(focus)}
        >
          {translateUi('插入段落 (Enter)')}
        </button>
        <button
          id="tw-word-delete"
          type="button"
          disabled={!focus}
          onClick={() => focus && toggleDelete(focus)}
        >
          {translateUi('刪除段落 (Ctrl+Shift+Delete)')}
        </button>
      </div>
      {doc.truncated && (
        <p className="word-note">
          {translateUi('文件太長，只顯示前 20,000 個段落，其餘部分存檔時不變。')}
        </p>
      )}
      <div id="tw-word-blocks" className="word-blocks">
        {doc.blocks.map((block, n) =>
          block.type === 'para' ? (
            paragraph(block)
          ) : block.type === 'table' ? (
            <table key={`t${n}`} className="word-table">
              <tbody>
                {block.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, k) => (
                      <td key={k}>{cell.map(paragraph)}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          ) : (
            <div key={`o${n}`} className="word-other">
              {block.label !== '' ? block.label : translateUi('(內容控制項，這裡不能編輯)')}
            </div>
          ),
        )}
      </div>
      {dialog && (
        <OutputDialog<OfficeSaveResult>
          title={translateUi('儲存文件')}
          initialOut={dialog.out}
          initialToken={dialog.token}
          initialChanged={dialog.changed}
          fileKind={['Word', ['docx']]}
          runLabel={translateUi('儲存')}
          run={run}
          onDone={done}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
