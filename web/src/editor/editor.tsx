// The editor window's page in its text mode: it opens the file the window was started with (or
// one the user names with Ctrl+O), edits its text, and saves it with Ctrl+S or under another
// name with Ctrl+Shift+S. A save the back end refuses because it would lose information, or
// because another program changed the file since it was opened, becomes a question; F11 shows
// the window full screen.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../core/api';
import type { TextDocument } from '../core/commands';
import { translateUi } from '../core/lang';
import { adoptBackendLanguage } from '../core/langStart';
import { DialogFrame } from '../components/DialogFrame';
import { onEnter } from '../components/fields';
import { mountPage } from '../page';
import { currentWindow } from '../shell';
import {
  encodingChoices,
  FORCED_BACKUP_LIMIT,
  isChangedAnswer,
  lineEndOf,
  lossyAnswer,
  windowTitle,
  type LineEnd,
  type LossyAnswer,
} from './document';
import { CompareView } from './CompareView';
import { HexView } from './HexView';
import { ImageView } from './ImageView';
import { isImagePath } from './image';
import { PdfView } from './PdfView';
import { WordView } from './officeWord/WordView';
import { SheetView } from './officeSheet/SheetView';
import { DeckView } from './officeDeck/DeckView';
import { MediaView } from './media/MediaView';
import { mediaKindOf } from './media/mediaEdit';
import { OLD_THEME_KEY, followTheme, windowThemeSources } from './theme';
import '../components/components.css';
import './editor.css';

/** The document views that replace the text area, by the kind of file they show. */
interface DocView {
  path: string;
  kind: 'word' | 'sheet' | 'deck' | 'audio' | 'video';
  load: number;
}

function docViewKind(path: string): DocView['kind'] | null {
  const media = mediaKindOf(path);
  if (media) return media;
  if (/\.pptx$/i.test(path)) return 'deck';
  if (/\.docx$/i.test(path)) return 'word';
  if (/\.xlsx$/i.test(path)) return 'sheet';
  return null;
}

interface Open {
  path: string;
  version: string | null;
  mtime: number;
}

type Question =
  | { type: 'path'; mode: 'open' | 'saveAs'; initial: string }
  | { type: 'lossy'; lossy: LossyAnswer }
  | { type: 'changed' };

/** Why a file shows no text: the hex view takes it. */
function noTextReason(doc: TextDocument): string | null {
  if (doc.tooBig) return translateUi('檔案超過 64 MB,以十六進位模式開啟');
  if (doc.binary) return translateUi('偵測到二進位內容,以十六進位模式開啟');
  return null;
}

function lossText(reason: string): string {
  switch (reason) {
    case 'binary':
      return translateUi('這個檔案不是純文字，用文字存回會破壞它。');
    case 'eol':
      return translateUi('這個檔案混用了不同的換行字元，存檔時會統一成一種。');
    case 'big':
      return translateUi('這個檔案太大，編輯器只載入了開頭，存回會失去其餘內容。');
    default:
      return translateUi('這個檔案有無法辨識的位元組（顯示成 �），存回後這些位元組會被取代。');
  }
}

function PathQuestion({
  mode,
  initial,
  onDone,
  onClose,
}: {
  mode: 'open' | 'saveAs';
  initial: string;
  onDone: (path: string) => void;
  onClose: () => void;
}) {
  const [path, setPath] = useState(initial);
  const ok = () => {
    if (path.trim() !== '') onDone(path.trim());
  };
  return (
    <DialogFrame
      title={mode === 'open' ? translateUi('開啟檔案') : translateUi('另存新檔')}
      onClose={onClose}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button id="tw-editor-path-ok" type="button" data-default="true" onClick={ok}>
            {mode === 'open' ? translateUi('開啟') : translateUi('儲存')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('檔案路徑')}
        <input
          id="tw-editor-path"
          className="tw-input"
          value={path}
          spellCheck={false}
          onChange={(e) => setPath(e.target.value)}
          onKeyDown={onEnter(ok)}
        />
      </label>
    </DialogFrame>
  );
}

function EditorPage() {
  const [open, setOpen] = useState<Open | null>(null);
  const [text, setText] = useState('');
  const [encoding, setEncoding] = useState('UTF-8');
  const [eol, setEol] = useState<LineEnd>('lf');
  const [dirty, setDirty] = useState(false);
  const [remoteTitle, setRemoteTitle] = useState<string | null>(null);
  const [readonlyCopy, setReadonlyCopy] = useState(false);
  const [saveAsTarget, setSaveAsTarget] = useState<string | null>(null);
  const [noText, setNoText] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);
  // A PDF file opens in the PDF mode: its pages and the PDF tools instead of its text.
  const [pdfPath, setPdfPath] = useState<string | null>(null);
  // A picture opens in the image view: the picture, its information and its EXIF data.
  const [imagePath, setImagePath] = useState<string | null>(null);
  // A Word document, workbook or presentation opens in its office view, a sound or video file
  // in the media view; each load starts the view afresh (also after a save over the same name).
  const [docView, setDocView] = useState<DocView | null>(null);
  const viewLoads = useRef(0);
  const area = useRef<HTMLTextAreaElement>(null);
  const started = useRef(false);

  // Opens `path` in the document view of its kind; the status line is left to the caller.
  const showDocView = useCallback((path: string, kind: DocView['kind']) => {
    setPdfPath(null);
    setDocView({ path, kind, load: ++viewLoads.current });
    setOpen({ path, version: null, mtime: 0 });
    setDirty(false);
  }, []);

  const load = useCallback(
    async (path: string) => {
      setImagePath(null);
      setDocView(null);
      const kind = docViewKind(path);
      if (kind) {
        showDocView(path, kind);
        setStatus(null);
        return;
      }
      if (/\.pdf$/i.test(path)) {
        setPdfPath(path);
        setOpen({ path, version: null, mtime: 0 });
        setStatus(null);
        return;
      }
      setPdfPath(null);
      if (isImagePath(path)) {
        setImagePath(path);
        setOpen({ path, version: null, mtime: 0 });
        setStatus(null);
        return;
      }
      try {
        const doc = await api.edOpen(path);
        setOpen({ path: doc.path, version: doc.version, mtime: doc.mtime });
        setEncoding(doc.encoding);
        setEol(lineEndOf(doc.text));
        setText(doc.text);
        setDirty(false);
        const reason = noTextReason(doc);
        setNoText(reason);
        setStatus(doc.loss && !reason ? lossText(doc.loss) : null);
        requestAnimationFrame(() => area.current?.focus());
      } catch (err) {
        setStatus(errorText(err));
        requestAnimationFrame(() => area.current?.focus());
      }
    },
    [showDocView],
  );

  const save = useCallback(
    async (
      path: string,
      how: { asNew?: boolean; force?: boolean; backup?: boolean } = {},
    ): Promise<void> => {
      const fresh = how.asNew || how.force || !open || open.path !== path;
      try {
        const saved = await api.edSave(
          path,
          text,
          encoding,
          eol,
          fresh ? 0 : open.mtime,
          fresh ? null : open.version,
          how.backup,
        );
        setOpen({ path, version: saved.version, mtime: saved.mtime });
        setDirty(false);
        setStatus(
          saved.backup ? translateUi('已儲存,原檔備份在 {0}', saved.backup) : translateUi('已儲存'),
        );
      } catch (err) {
        const message = err instanceof Error ? err.message : String(err);
        const lossy = lossyAnswer(message);
        if (lossy) setQuestion({ type: 'lossy', lossy });
        else if (isChangedAnswer(message)) setQuestion({ type: 'changed' });
        else setStatus(errorText(err));
      }
    },
    [open, text, encoding, eol],
  );

  const saveNow = useCallback(() => {
    if (!open || readonlyCopy)
      setQuestion({ type: 'path', mode: 'saveAs', initial: saveAsTarget ?? open?.path ?? '' });
    else void save(open.path);
  }, [open, readonlyCopy, saveAsTarget, save]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      await adoptBackendLanguage();
      const [path, title] = await Promise.all([
        api.edArgs().catch(() => null),
        api.edRemoteTitle().catch(() => null),
      ]);
      setRemoteTitle(title);
      api.edRemoteInfo().then(
        (info) => {
          setReadonlyCopy(info.readonly);
          setSaveAsTarget(info.saveAs);
        },
        () => undefined,
      );
      if (path) await load(path);
      else setQuestion({ type: 'path', mode: 'open', initial: '' });
    })();
  }, [load]);

  useEffect(() => {
    const title = windowTitle(open?.path ?? null, dirty, remoteTitle);
    document.title = title;
    currentWindow.setTitle(title).catch(() => undefined);
  }, [open, dirty, remoteTitle]);

  // The keys read the state of the latest render: a listener made by an effect would still hold
  // the state of the render before it until the effect ran again, and the text area takes the
  // focus before that (a Ctrl+S typed at once would save as a document not yet open).
  const keyState = useRef({
    open,
    question,
    saveAsTarget,
    saveNow,
    noText,
    pdfPath,
    imagePath,
    docView,
  });
  keyState.current = {
    open,
    question,
    saveAsTarget,
    saveNow,
    noText,
    pdfPath,
    imagePath,
    docView,
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.repeat) return;
      const { open, question, saveAsTarget, saveNow, noText, pdfPath, imagePath, docView } =
        keyState.current;
      const key = event.key.toLowerCase();
      if (event.key === 'F11') {
        event.preventDefault();
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
        else void document.documentElement.requestFullscreen().catch(() => undefined);
      } else if (event.ctrlKey && !event.altKey && key === 'o' && !question) {
        event.preventDefault();
        setQuestion({ type: 'path', mode: 'open', initial: open?.path ?? '' });
      } else if (
        event.ctrlKey &&
        !event.altKey &&
        key === 's' &&
        !question &&
        noText === null &&
        pdfPath === null &&
        imagePath === null &&
        docView === null
      ) {
        event.preventDefault();
        if (event.shiftKey)
          setQuestion({ type: 'path', mode: 'saveAs', initial: saveAsTarget ?? open?.path ?? '' });
        else saveNow();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const close = () => {
    setQuestion(null);
    requestAnimationFrame(() => area.current?.focus());
  };

  return (
    <main className="tw-page editor-page">
      <header className="editor-bar">
        <h1 className="editor-name">{windowTitle(open?.path ?? null, dirty, remoteTitle)}</h1>
        {pdfPath === null && imagePath === null && docView === null && (
          <>
            <label>
              {translateUi('編碼')}
              <select
                id="tw-editor-encoding"
                value={encoding}
                onChange={(e) => {
                  setEncoding(e.target.value);
                  setDirty(true);
                }}
              >
                {encodingChoices(encoding).map((e) => (
                  <option key={e} value={e}>
                    {e}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {translateUi('換行')}
              <select
                id="tw-editor-eol"
                value={eol}
                onChange={(e) => {
                  setEol(e.target.value as LineEnd);
                  setDirty(true);
                }}
              >
                <option value="crlf">CR LF</option>
                <option value="lf">LF</option>
                <option value="cr">CR</option>
              </select>
            </label>
          </>
        )}
      </header>
      {docView?.kind === 'audio' || docView?.kind === 'video' ? (
        <MediaView
          key={docView.load}
          path={docView.path}
          kind={docView.kind}
          onStatus={setStatus}
          onSaved={(saved, note) => void load(saved).then(() => setStatus(note))}
        />
      ) : docView?.kind === 'deck' ? (
        <DeckView
          key={docView.load}
          path={docView.path}
          onStatus={setStatus}
          onUnsaved={setDirty}
          onSaved={(saved, note) => void load(saved).then(() => setStatus(note))}
        />
      ) : docView?.kind === 'word' ? (
        <WordView
          key={docView.load}
          path={docView.path}
          onStatus={setStatus}
          onUnsaved={setDirty}
          // The written file opens in its place; the note of the save stays.
          onSaved={(saved) => showDocView(saved, 'word')}
        />
      ) : docView?.kind === 'sheet' ? (
        <SheetView
          key={docView.load}
          path={docView.path}
          onStatus={setStatus}
          onUnsaved={setDirty}
        />
      ) : pdfPath !== null ? (
        // A new file starts a fresh view: the last file's pages are never shown, nor acted on, as
        // if they were the new one's while it loads.
        <PdfView key={pdfPath} path={pdfPath} onStatus={setStatus} onUnsaved={setDirty} />
      ) : imagePath !== null ? (
        <ImageView path={imagePath} />
      ) : noText !== null ? (
        <>
          <div className="editor-notext" role="status">
            {noText}
          </div>
          {open && <HexView path={open.path} />}
        </>
      ) : (
        <textarea
          id="tw-editor-text"
          ref={area}
          className="editor-text"
          value={text}
          spellCheck={false}
          onChange={(e) => {
            setText(e.target.value);
            setDirty(true);
          }}
        />
      )}
      <footer id="tw-editor-status" className="editor-status" role="status">
        {status}
      </footer>
      <div id="tw-computer-use-index" hidden>
        {[
          translateUi(
            'TWEDIT 檢視與編輯器。本索引在 tw-computer-use-index,畫面上看不到,隨時可讀。開哪一種介面由檔案格式決定;檔名與未儲存記號在標題列。',
          ),
          translateUi(
            '開啟與儲存:Ctrl+O 開啟(路徑欄 tw-editor-path,確定 tw-editor-path-ok),Ctrl+S 儲存,Ctrl+Shift+S 另存新檔,F11 全螢幕。',
          ),
          translateUi(
            '文字模式:內容 tw-editor-text,編碼 tw-editor-encoding,換行 tw-editor-eol,狀態 tw-editor-status。',
          ),
          translateUi(
            '簡報模式(.pptx):投影片清單 tw-deck-slides(上下鍵選投影片,Alt+上下鍵移動,Delete 刪除),文字方塊 tw-deck-box-b0、tw-deck-box-b1…,備忘稿 tw-deck-box-notes,預覽 tw-deck-picture;儲存對話框的路徑 tw-pdf-out,確定 tw-pdf-run。',
          ),
          translateUi(
            'Word 模式(.docx):段落欄位 input[data-para],工具列 tw-word-bold、tw-word-italic、tw-word-underline、tw-word-size、tw-word-color、tw-word-align;段落裡 Enter 插入段落,Ctrl+Shift+Delete 刪除段落。',
          ),
        ].join('\n\n')}
      </div>
      {question?.type === 'path' && (
        <PathQuestion
          mode={question.mode}
          initial={question.initial}
          onClose={close}
          onDone={(path) => {
            // The text takes the focus once the document is there, not while it loads: keys
            // typed before would go into the text it replaces.
            if (question.mode === 'open') {
              setQuestion(null);
              void load(path);
            } else {
              close();
              void save(path, { asNew: true });
            }
          }}
        />
      )}
      {question?.type === 'lossy' && open && (
        <DialogFrame
          title={translateUi('存回原檔會遺失資料')}
          onClose={close}
          footer={
            <>
              <button type="button" onClick={close}>
                {translateUi('取消')}
              </button>
              <button
                type="button"
                onClick={() =>
                  setQuestion({ type: 'path', mode: 'saveAs', initial: saveAsTarget ?? open.path })
                }
              >
                {translateUi('另存新檔')}
              </button>
              {question.lossy.size > FORCED_BACKUP_LIMIT && (
                <button
                  type="button"
                  className="danger"
                  onClick={() => {
                    close();
                    void save(open.path, { backup: false });
                  }}
                >
                  {translateUi('取代,不備份')}
                </button>
              )}
              <button
                id="tw-editor-lossy-replace"
                type="button"
                data-default="true"
                onClick={() => {
                  close();
                  void save(open.path, { backup: true });
                }}
              >
                {translateUi('備份後取代')}
              </button>
            </>
          }
        >
          <p>{lossText(question.lossy.reason)}</p>
        </DialogFrame>
      )}
      {question?.type === 'changed' && open && (
        <DialogFrame
          title={translateUi('檔案已被其他程式變更')}
          onClose={close}
          footer={
            <>
              <button
                id="tw-editor-changed-overwrite"
                type="button"
                className="danger"
                onClick={() => {
                  close();
                  void save(open.path, { force: true });
                }}
              >
                {translateUi('覆寫')}
              </button>
              <button type="button" data-default="true" onClick={close}>
                {translateUi('取消')}
              </button>
            </>
          }
        >
          <p>{translateUi('這個檔案在開啟後被其他程式修改了。要用編輯器的內容覆寫它嗎?')}</p>
        </DialogFrame>
      )}
    </main>
  );
}

// A "--compare" start shows its two files side by side instead of a document.
function EditorRoot() {
  const [pair, setPair] = useState<[string, string] | null | undefined>(undefined);
  useEffect(() => {
    api.edCompareArgs().then(
      (paths) => setPair(paths?.length === 2 ? [paths[0], paths[1]] : null),
      () => setPair(null),
    );
  }, []);
  const compare = pair === undefined ? undefined : pair !== null;
  useEffect(() => {
    if (compare === undefined) return;
    try {
      localStorage.removeItem(OLD_THEME_KEY);
    } catch {
      // A page without storage keeps no old choice either.
    }
    const sources = windowThemeSources(
      () => api.edTheme(),
      () => api.edArgTheme(),
    );
    return followTheme(sources, compare);
  }, [compare]);
  if (pair === undefined) return null;
  if (pair) return <CompareView left={pair[0]} right={pair[1]} />;
  return <EditorPage />;
}

mountPage(<EditorRoot />);
