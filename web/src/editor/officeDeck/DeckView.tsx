// The editor's presentation view: the slide list on the left (move with Alt+Up and Alt+Down,
// delete with Delete), the slide drawn as the changes will leave it, and its text boxes and
// speaker notes to edit. The picture follows the changes 350 ms after the last one; a save
// (Ctrl+S over the file, Ctrl+Shift+S under another name) writes a verified copy and opens it.

import { useEffect, useRef, useState } from 'react';
import { api } from '../../core/api';
import type { DeckTextBox, OfficeSaveResult, SlideSvg } from '../../core/contract.gen';
import { translateBackend, translateUi } from '../../core/lang';
import { CheckRow } from '../../components/fields';
import { OutputDialog } from '../PdfView';
import { failureText, sizeText } from '../pdfTools';
import { useSaveKeys } from '../officeSave';
import {
  boxKeyAt,
  boxText,
  changeKey,
  deckEdits,
  deleted,
  deleteRefusal,
  freshState,
  hasEdits,
  moved,
  slideLabel,
  withChange,
  type BoxChange,
  type DeckState,
} from './deck';

/** How long the picture waits after a change before it asks for the edited slide. */
export const PREVIEW_DELAY_MS = 350;

function kindLabel(box: DeckTextBox): string {
  switch (box.kind) {
    case 'title':
      return translateUi('標題');
    case 'body':
      return translateUi('內文');
    case 'cell':
      return translateUi('表格 第 {0} 列第 {1} 欄', String(box.row), String(box.col));
    case 'notes':
      return translateUi('備忘稿');
    default:
      return translateUi('文字方塊');
  }
}

function svgUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function BoxEditor({
  slide,
  box,
  change,
  onChange,
}: {
  slide: number;
  box: DeckTextBox;
  change: BoxChange | undefined;
  onChange: (change: BoxChange) => void;
}) {
  const id = `tw-deck-box-${box.key}`;
  const [sizeField, setSizeField] = useState(String(change?.size ?? box.size ?? ''));
  useEffect(() => setSizeField(String(change?.size ?? box.size ?? '')), [slide, box, change?.size]);
  return (
    <fieldset className="deck-box" data-key={box.key}>
      <legend>
        {kindLabel(box)}
        {box.name ? ` · ${box.name}` : ''}
      </legend>
      <textarea
        id={id}
        className="deck-box-text"
        aria-label={kindLabel(box)}
        value={change?.text ?? boxText(box)}
        readOnly={box.locked}
        spellCheck={false}
        rows={Math.max(2, box.paragraphs.length)}
        onChange={(e) => onChange({ text: e.target.value })}
      />
      {box.locked && (
        <p className="deck-box-note">
          {translateUi('這個方塊含有欄位或換行，只能改格式，不能改文字。')}
        </p>
      )}
      <div className="deck-box-format">
        <CheckRow
          id={`${id}-bold`}
          label={translateUi('粗體')}
          checked={change?.bold ?? box.bold}
          onChange={(on) => onChange({ bold: on })}
        />
        <CheckRow
          id={`${id}-italic`}
          label={translateUi('斜體')}
          checked={change?.italic ?? box.italic}
          onChange={(on) => onChange({ italic: on })}
        />
        <label>
          {translateUi('字級')}
          <input
            id={`${id}-size`}
            type="number"
            min={1}
            max={400}
            step="any"
            value={sizeField}
            onChange={(e) => {
              setSizeField(e.target.value);
              const n = Number(e.target.value);
              if (e.target.value !== '' && n >= 1 && n <= 400) onChange({ size: n });
            }}
          />
        </label>
        <label>
          {translateUi('顏色')}
          <input
            id={`${id}-color`}
            type="color"
            value={change?.color || box.color || '#000000'}
            onChange={(e) => onChange({ color: e.target.value })}
          />
        </label>
      </div>
    </fieldset>
  );
}

export function DeckView({
  path,
  onStatus,
  onUnsaved,
  onSaved,
}: {
  path: string;
  onStatus: (text: string | null) => void;
  onUnsaved: (dirty: boolean) => void;
  /** The written file, which the window opens next, and the note to show then. */
  onSaved: (path: string, note: string) => void;
}) {
  const [state, setState] = useState<DeckState | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [at, setAt] = useState(0);
  const [picture, setPicture] = useState<SlideSvg | null>(null);
  const [pictureError, setPictureError] = useState<string | null>(null);
  const list = useRef<HTMLOListElement>(null);

  useEffect(() => {
    let live = true;
    setState(null);
    setLoadError(null);
    setAt(0);
    api.officeDeck(path).then(
      (outline) => {
        if (!live) return;
        if (outline.slides.length === 0) setLoadError(translateUi('這份簡報沒有投影片。'));
        else setState(freshState(outline));
      },
      (err) => live && setLoadError(translateBackend(failureText(err))),
    );
    return () => {
      live = false;
    };
  }, [path]);

  // The slide list takes the keys once the deck is there.
  const loaded = state !== null;
  useEffect(() => {
    if (loaded) list.current?.focus();
  }, [loaded]);

  const edits = state ? deckEdits(state) : null;
  const editsText = JSON.stringify(edits);
  useEffect(() => onUnsaved(state !== null && hasEdits(state)), [state, onUnsaved]);

  // The picture: at once without changes, else after the changes rest for a moment; a newer
  // change or slide drops the pending request and any answer to an older one.
  const slides = state?.order.length ?? 0;
  useEffect(() => {
    if (slides === 0) return;
    let live = true;
    const index = Math.min(at, slides - 1);
    const ask = () =>
      api.officeDeckSlide(path, editsText === 'null' ? null : JSON.parse(editsText), index).then(
        (svg) => {
          if (!live) return;
          setPicture(svg);
          setPictureError(null);
        },
        (err) => {
          if (!live) return;
          setPicture(null);
          setPictureError(translateBackend(failureText(err)));
        },
      );
    if (editsText === 'null') {
      void ask();
      return () => {
        live = false;
      };
    }
    const timer = window.setTimeout(() => void ask(), PREVIEW_DELAY_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [path, editsText, at, slides]);

  const save = (out: string, replace: string | null, backup: boolean | undefined) => {
    const record = state ? deckEdits(state) : null;
    if (!record) return Promise.reject(new Error(translateUi('沒有要儲存的變更')));
    return api.officeDeckSave(path, record, out, replace, backup ?? null);
  };
  const done = (saved: OfficeSaveResult) => {
    setQuestion(null);
    onSaved(
      saved.path,
      saved.backup
        ? translateUi(
            '已儲存 {0}({1}),原檔備份在 {2}',
            saved.path,
            sizeText(saved.bytes),
            saved.backup,
          )
        : translateUi('已儲存 {0}({1})', saved.path, sizeText(saved.bytes)),
    );
  };
  const [question, setQuestion] = useSaveKeys({
    path,
    ready: () => state !== null,
    save,
    onDone: done,
    onFailed: onStatus,
  });

  if (loadError)
    return (
      <div className="editor-notext" role="alert">
        {loadError}
      </div>
    );
  if (!state) return <div className="editor-notext">{translateUi('載入中…')}</div>;

  const index = Math.min(at, state.order.length - 1);
  const slide = state.order[index];
  const outline = state.outline.slides[slide];
  const focusList = () => requestAnimationFrame(() => list.current?.focus());

  const onListKey = (event: React.KeyboardEvent) => {
    if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      const by = event.key === 'ArrowUp' ? -1 : 1;
      if (event.altKey) {
        if (state.outline.sections) {
          onStatus(translateUi('這份簡報有章節，內建編輯器不能調整投影片順序（可以刪除）。'));
          return;
        }
        const order = moved(state.order, index, by);
        if (order !== state.order) {
          setState({ ...state, order });
          setAt(index + by);
        }
      } else setAt(Math.max(0, Math.min(state.order.length - 1, index + by)));
    } else if (event.key === 'Delete') {
      event.preventDefault();
      const refusal = deleteRefusal(state, index);
      if (refusal === 'linked')
        onStatus(translateUi('其他投影片或自訂放映連到這張投影片，內建編輯器不能刪除它。'));
      else if (refusal === 'last') onStatus(translateUi('簡報至少要留一張投影片。'));
      else if (refusal === null) {
        setState(deleted(state, index));
        setAt(Math.min(index, state.order.length - 2));
      }
    }
  };

  return (
    <div className="deck-view">
      <ol
        id="tw-deck-slides"
        ref={list}
        className="deck-slides"
        tabIndex={0}
        aria-label={translateUi('投影片')}
        aria-activedescendant={`tw-deck-slide-${index}`}
        onKeyDown={onListKey}
      >
        {state.order.map((s, i) => (
          <li
            key={s}
            id={`tw-deck-slide-${i}`}
            className={i === index ? 'deck-slide is-current' : 'deck-slide'}
            aria-selected={i === index}
            data-slide={s}
            onClick={() => {
              setAt(i);
              focusList();
            }}
          >
            <span className="deck-slide-number">{i + 1}</span>
            <span className="deck-slide-label">{slideLabel(state, s)}</span>
            {state.outline.slides[s].hidden && (
              <span className="deck-slide-hidden">{translateUi('隱藏')}</span>
            )}
          </li>
        ))}
      </ol>
      <section className="deck-current">
        <div className="deck-picture">
          {picture ? (
            <div className="deck-picture-frame">
              <img
                id="tw-deck-picture"
                alt={translateUi('第 {0} 張投影片', String(index + 1))}
                src={svgUrl(picture.svg)}
              />
              {/* A click on a drawn text box puts the cursor into its field. */}
              {picture.boxes.map((area, i) => (
                <div
                  key={i}
                  className="deck-hit"
                  aria-hidden="true"
                  style={{
                    left: `${area.x * 100}%`,
                    top: `${area.y * 100}%`,
                    width: `${area.w * 100}%`,
                    height: `${area.h * 100}%`,
                  }}
                  onClick={(e) => {
                    const r = e.currentTarget.getBoundingClientRect();
                    const key = boxKeyAt(
                      outline.boxes,
                      area,
                      r.width > 0 ? (e.clientX - r.left) / r.width : 0,
                      r.height > 0 ? (e.clientY - r.top) / r.height : 0,
                    );
                    if (key) document.getElementById(`tw-deck-box-${key}`)?.focus();
                  }}
                />
              ))}
            </div>
          ) : pictureError ? (
            <p id="tw-deck-picture-error" className="pdf-warn" role="status">
              {translateUi('無法顯示預覽:{0}', pictureError)}
            </p>
          ) : null}
        </div>
        <div className="deck-boxes">
          {outline.boxes.length === 0 && (
            <p className="deck-box-note">{translateUi('這張投影片沒有可編輯的文字。')}</p>
          )}
          {outline.boxes.map((box) => (
            <BoxEditor
              key={`${slide}:${box.key}`}
              slide={slide}
              box={box}
              change={state.changes[changeKey(slide, box.key)]}
              onChange={(change) => setState((s) => (s ? withChange(s, slide, box, change) : s))}
            />
          ))}
        </div>
      </section>
      {question && (
        <OutputDialog<OfficeSaveResult>
          title={question.token === null ? translateUi('另存新檔') : translateUi('儲存簡報')}
          initialOut={question.out}
          initialToken={question.token}
          initialChanged={question.changed}
          fileKind={[translateUi('簡報'), ['pptx']]}
          runLabel={translateUi('儲存')}
          run={save}
          onDone={done}
          onClose={() => {
            setQuestion(null);
            focusList();
          }}
        />
      )}
    </div>
  );
}
