// The viewer's book view: the table of contents beside one chapter at a time. The chapter's HTML
// comes from the back end already reduced to safe markup; it is shown in a sandboxed frame that
// runs no script, under a policy that allows only inline styles and data pictures. Links between
// chapters carry data attributes, which this view follows itself; the reading position and the
// font size are kept in web storage.

import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { CommandFailure, api } from '../core/api';
import type { EpubBookInfo } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import {
  FONT_DEFAULT,
  FONT_KEY,
  POSITIONS_KEY,
  chapterDocument,
  pageStepOfClick,
  pageStepOfKey,
  readFontSize,
  startOf,
  steppedBookFont,
  tocLines,
  withPosition,
} from './epub';
import type { MediaHandle } from './MediaViews';

type BookState =
  { state: 'loading' } | { state: 'notice'; text: string } | { state: 'shown'; info: EpubBookInfo };

interface Shown {
  chapter: number;
  html: string;
  truncated: boolean;
  /** Where to go once the chapter is in its frame: an element's id or a share of its height. */
  to: { anchor: string } | { fraction: number };
}

const storage = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

export const EpubView = forwardRef<
  MediaHandle,
  {
    /** The local file read (a temporary copy for a file inside an archive or on a server). */
    path: string;
    /** The file the viewer was asked to show: positions are kept under it. */
    shownPath: string;
    /** The book cannot be shown here: the viewer shows the file its general way instead. */
    onFallback: () => void;
    onPage?: (text: string) => void;
  }
>(function EpubView({ path, shownPath, onFallback, onPage }, ref) {
  const [book, setBook] = useState<BookState>({ state: 'loading' });
  const [shown, setShown] = useState<Shown | null>(null);
  const [fontSize, setFontSize] = useState(() =>
    readFontSize(storage()?.getItem(FONT_KEY) ?? null),
  );
  const frame = useRef<HTMLIFrameElement>(null);
  const request = useRef(0);
  const info = book.state === 'shown' ? book.info : null;

  useEffect(() => {
    let live = true;
    setBook({ state: 'loading' });
    setShown(null);
    api.epubOpen(path).then(
      (answer) => live && setBook({ state: 'shown', info: answer }),
      (err: unknown) => {
        if (!live) return;
        const code = err instanceof CommandFailure ? err.message : '';
        if (code === 'EPUB_DRM')
          setBook({
            state: 'notice',
            text: translateUi('這本書有 DRM 保護(內容已加密),無法顯示。'),
          });
        else if (code === 'EPUB_LIMIT')
          setBook({ state: 'notice', text: translateUi('這本書超過內建閱讀的範圍。') });
        else onFallback();
      },
    );
    return () => {
      live = false;
    };
  }, [path, onFallback]);

  /** Shows chapter `chapter` (always below the book's count) and goes to `to` in it. */
  const open = useCallback(
    (chapter: number, to: Shown['to']) => {
      const mine = ++request.current;
      api.epubChapter(path, chapter).then(
        (c) => mine === request.current && setShown({ chapter, ...c, to }),
        (err: unknown) => {
          if (mine !== request.current) return;
          // A chapter past the limit shows as an empty page with the note; any other failure too.
          void err;
          setShown({ chapter, html: '', truncated: true, to: { fraction: 0 } });
        },
      );
    },
    [path],
  );

  useEffect(() => {
    if (!info) return;
    const start = startOf(storage()?.getItem(POSITIONS_KEY) ?? null, shownPath, info.chapters);
    open(start.chapter, { fraction: start.fraction });
  }, [info, shownPath, open]);

  useEffect(() => {
    if (info && shown) onPage?.(translateUi('第 {0} / {1} 節', shown.chapter + 1, info.chapters));
  }, [info, shown, onPage]);

  const scroller = () => frame.current?.contentDocument?.scrollingElement ?? null;

  const remember = useCallback(() => {
    const el = scroller();
    if (!shown || !el) return;
    const room = el.scrollHeight - el.clientHeight;
    const fraction = room > 0 ? Math.min(1, Math.max(0, el.scrollTop / room)) : 0;
    const store = storage();
    store?.setItem(
      POSITIONS_KEY,
      withPosition(store.getItem(POSITIONS_KEY), {
        path: shownPath,
        chapter: shown.chapter,
        fraction,
      }),
    );
  }, [shown, shownPath]);

  /** One screen on (1) or back (-1); past a chapter's end or start, the next or previous one. */
  const page = useCallback(
    (by: 1 | -1) => {
      const el = scroller();
      if (!info || !shown || !el) return;
      const screen = Math.max(40, el.clientHeight - 40);
      const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
      const atStart = el.scrollTop <= 0;
      if (by > 0 && atEnd) {
        if (shown.chapter + 1 < info.chapters) open(shown.chapter + 1, { fraction: 0 });
      } else if (by < 0 && atStart) {
        if (shown.chapter > 0) open(shown.chapter - 1, { fraction: 1 });
      } else {
        el.scrollTop += by * screen;
        remember();
      }
    },
    [info, shown, open, remember],
  );

  const setFont = useCallback((next: (f: number) => number) => {
    setFontSize((f) => {
      const size = next(f);
      storage()?.setItem(FONT_KEY, String(size));
      return size;
    });
  }, []);

  useImperativeHandle(
    ref,
    () => ({
      bookKey: (key: string, ctrl: boolean) => {
        if (ctrl || key === '+' || key === '=' || key === '-') {
          if (key === '+' || key === '=') setFont((f) => steppedBookFont(f, 1));
          else if (key === '-') setFont((f) => steppedBookFont(f, -1));
          else if (key === '0' && ctrl) setFont(() => FONT_DEFAULT);
          else return false;
          return true;
        }
        if (!info || !shown) return false;
        const by = pageStepOfKey(key, info.rtl);
        if (by !== null) page(by);
        else if (key === 'Home') open(0, { fraction: 0 });
        else if (key === 'End') open(info.chapters - 1, { fraction: 0 });
        else return false;
        return true;
      },
    }),
    [info, shown, page, open, setFont],
  );

  // Once the chapter is in its frame: the place asked for, and the frame's clicks and keys.
  const onLoad = () => {
    const doc = frame.current?.contentDocument;
    const el = scroller();
    if (!doc || !el || !shown) return;
    const to = shown.to;
    if ('anchor' in to) doc.getElementById(to.anchor)?.scrollIntoView();
    else el.scrollTop = to.fraction * (el.scrollHeight - el.clientHeight);
    remember();
    doc.addEventListener('click', (event) => {
      const target = event.target instanceof doc.defaultView!.Element ? event.target : null;
      const link = target?.closest('a[data-chapter]');
      if (link) {
        event.preventDefault();
        const chapter = Number(link.getAttribute('data-chapter'));
        const anchor = link.getAttribute('data-anchor');
        if (info && Number.isInteger(chapter) && chapter < info.chapters)
          open(chapter, anchor ? { anchor } : { fraction: 0 });
        return;
      }
      const by = info ? pageStepOfClick(event.clientX, el.clientWidth, info.rtl) : null;
      if (by !== null) page(by);
    });
    doc.addEventListener('scroll', remember, { passive: true });
    // Keys pressed in the frame go to the viewer as if pressed on the frame itself.
    doc.addEventListener('keydown', (event) => {
      const copy = new KeyboardEvent('keydown', {
        key: event.key,
        code: event.code,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        bubbles: true,
        cancelable: true,
      });
      if (!frame.current?.dispatchEvent(copy)) event.preventDefault();
    });
  };

  if (book.state === 'notice')
    return (
      <p id="tw-epub-notice" className="media-note">
        {book.text}
      </p>
    );
  if (!info) return null;
  const lines = tocLines(info.toc, info.chapters, (n) => translateUi('第 {0} 節', n));
  return (
    <div className="media-view media-epub">
      <nav id="tw-epub-toc" className="epub-toc" aria-label={translateUi('目錄')}>
        {lines.map((line, i) => (
          <button
            key={i}
            type="button"
            className={
              shown?.chapter === line.chapter ? 'epub-toc-entry epub-current' : 'epub-toc-entry'
            }
            data-chapter={line.chapter}
            onClick={() =>
              open(line.chapter, line.anchor ? { anchor: line.anchor } : { fraction: 0 })
            }
          >
            {line.text}
          </button>
        ))}
      </nav>
      <div className="epub-page">
        {shown && (
          <iframe
            id="tw-epub-frame"
            ref={frame}
            title={info.title}
            sandbox="allow-same-origin"
            srcDoc={chapterDocument(shown.html, info.language, fontSize)}
            data-chapter={shown.chapter}
            onLoad={onLoad}
          />
        )}
        {shown?.truncated && (
          <p id="tw-epub-truncated" className="media-note">
            {translateUi('這一節有部分內容未顯示(圖片過大或格式有誤)。')}
          </p>
        )}
      </div>
    </div>
  );
});
