// The viewer's built-in Office preview: the plain content of a Word, Excel or PowerPoint
// document, for Word its pages laid out as HTML in a sandboxed frame (no scripts, no channel to
// the back end) that the page paginates itself, and for a presentation each slide drawn as SVG.
// A worksheet is drawn by the back end as an HTML grid, shown in a frame of its own that runs no
// scripts; its plain texts are the fallback and the "純文字" mode.

import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { CommandFailure, api, errorText } from '../core/api';
import type { OfficeText, SheetHtml, SlideSvg, WordHtml } from '../core/contract.gen';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import type { MediaHandle } from './MediaViews';
import { SlideMediaButtons } from './SlideExtras';
import { playTransition } from './slideShow';
import {
  OFFICE_PREVIEW_LIMIT,
  hintNotes,
  hintsAfterPagination,
  paginateWordPages,
  wordFrameDocument,
  wordZoom,
} from './office';

type WordBlocks = Extract<OfficeText, { kind: 'word' }>['blocks'];
type Sheets = Extract<OfficeText, { kind: 'excel' }>['sheets'];

type Loaded =
  { state: 'loading' } | { state: 'failed'; text: string } | { state: 'shown'; text: OfficeText };

type WordPages = WordHtml;

function Blocks({ blocks }: { blocks: WordBlocks }) {
  return (
    <div id="tw-office-plain" className="office-plain">
      {blocks.map((b, i) =>
        b.kind === 'paragraph' ? (
          <p key={i}>{b.content}</p>
        ) : (
          <table key={i}>
            <tbody>
              {b.content.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, c) => (
                    <td key={c}>{cell}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        ),
      )}
    </div>
  );
}

function SheetRows({ sheet }: { sheet: Sheets[number] | undefined }) {
  if (!sheet) return null;
  return (
    <table id="tw-office-sheet" className="office-plain office-sheet">
      <tbody>
        {sheet.rows.map((row) => (
          <tr key={row.number}>
            <th>{formatNumber(row.number)}</th>
            {row.cells.map((cell, c) => (
              <td key={c}>{cell}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** The Word pages in their frame: paginated again by the page once loaded, zoomed to the width. */
function WordFrame({ pages, onCounted }: { pages: WordPages; onCounted: (count: number) => void }) {
  const holder = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = holder.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    setWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);
  const zoom = wordZoom(width, pages.widthPt);
  useEffect(() => {
    const doc = frame.current?.contentDocument;
    if (doc?.documentElement) doc.documentElement.style.zoom = String(zoom);
  }, [zoom]);
  const background = getComputedStyle(document.body).backgroundColor || '#0f1115';
  return (
    <div ref={holder} className="office-word">
      <iframe
        id="tw-office-frame"
        ref={frame}
        title={translateUi('Office 文件檢視')}
        sandbox="allow-same-origin"
        srcDoc={wordFrameDocument(pages.html, background)}
        onLoad={() => {
          const doc = frame.current?.contentDocument;
          if (!doc) return;
          doc.documentElement.style.zoom = String(zoom);
          onCounted(paginateWordPages(doc));
        }}
      />
    </div>
  );
}

/**
 * One worksheet as the back end draws it, in a frame that runs no scripts (its sandbox and its
 * policy both forbid them), as the Word pages are shown: its headers stay in place while the
 * grid scrolls inside the frame.
 */
function SheetFrame({ grid }: { grid: SheetHtml }) {
  const background = getComputedStyle(document.body).backgroundColor || '#0f1115';
  return (
    <iframe
      id="tw-office-sheet-frame"
      className="office-sheet-frame"
      title={translateUi('Office 文件檢視')}
      sandbox="allow-same-origin"
      srcDoc={wordFrameDocument(grid.html, background)}
    />
  );
}

type SheetLoad = { index: number; grid: SheetHtml | 'failed' };

type SlideLoad =
  { state: 'loading' } | { state: 'failed' } | { state: 'shown'; slide: SlideSvg; url: string };

/**
 * One slide drawn by the back end. The SVG is shown as a picture from a blob, never put into the
 * page: text in its foreignObject must not become live markup of a page that holds the command
 * channel. When it cannot be drawn, the slide's text is shown instead.
 */
function SlideShow({
  path,
  index,
  count,
  lines,
  fullScreen,
}: {
  path: string;
  index: number;
  count: number;
  lines: string[];
  fullScreen: boolean;
}) {
  const [load, setLoad] = useState<SlideLoad>({ state: 'loading' });
  // The slide shown before in this view, for the transition into the next one.
  const shownBefore = useRef<number | null>(null);
  useEffect(() => {
    let live = true;
    let url: string | null = null;
    api
      .officeSlide(path, index)
      .then((slide) => {
        if (!live) return;
        url = URL.createObjectURL(new Blob([slide.svg], { type: 'image/svg+xml' }));
        setLoad({ state: 'shown', slide, url });
      })
      .catch(() => {
        if (live) setLoad({ state: 'failed' });
      });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [path, index]);
  const slide = load.state === 'shown' ? load.slide : null;
  return (
    <div
      id="tw-office-slide"
      className={fullScreen ? 'office-slide full' : 'office-slide'}
      data-index={index}
    >
      {!fullScreen && (
        <p id="tw-office-slide-count" className="office-count">
          {translateUi('第 {0} / {1} 張', formatNumber(index + 1), formatNumber(count))}
        </p>
      )}
      {slide?.hidden && !fullScreen && (
        <p id="tw-office-slide-hidden" className="office-note">
          {translateUi('這張投影片在放映時隱藏。')}
        </p>
      )}
      {load.state === 'failed' && (
        <div className="office-plain">
          <p id="tw-office-slide-fallback" className="office-note">
            {translateUi('無法繪製這張投影片，改為顯示文字。')}
          </p>
          {lines.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
        </div>
      )}
      {load.state === 'shown' && (
        <div
          className="office-slide-frame"
          style={{ aspectRatio: `${load.slide.width} / ${load.slide.height}` }}
        >
          <img
            id="tw-office-slide-image"
            src={load.url}
            alt={translateUi('投影片 {0}', formatNumber(index + 1))}
            onLoad={(e) => {
              playTransition(e.currentTarget, load.slide.transition, shownBefore.current, index);
              shownBefore.current = index;
            }}
          />
          <SlideMediaButtons key={index} path={path} media={load.slide.media} />
        </div>
      )}
      {slide && slide.notes !== '' && !fullScreen && (
        <section id="tw-office-notes" className="office-notes">
          <h3>{translateUi('備忘稿')}</h3>
          <p>{slide.notes}</p>
        </section>
      )}
    </div>
  );
}

/** `fullScreen`: the viewer fills the screen, which leaves out what surrounds a slide. */
type OfficeViewProps = { path: string; fullScreen?: boolean };

export const OfficeView = forwardRef<MediaHandle, OfficeViewProps>(function OfficeView(
  { path, fullScreen = false },
  ref,
) {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [word, setWord] = useState<WordPages | 'failed' | null>(null);
  const [counted, setCounted] = useState<number | null>(null);
  const [plain, setPlain] = useState(false);
  const [sheet, setSheet] = useState(0);
  const [slide, setSlide] = useState(0);
  const [grid, setGrid] = useState<SheetLoad | null>(null);
  useEffect(() => {
    setLoaded({ state: 'loading' });
    setWord(null);
    setCounted(null);
    setSheet(0);
    setSlide(0);
    let live = true;
    (async () => {
      const text = await api.officeRead(path);
      if (!live) return;
      setLoaded({ state: 'shown', text });
      if (text.kind !== 'word') return;
      const pages = await api.officeWordHtml(path).catch(() => null);
      if (live) setWord(pages ?? 'failed');
    })().catch((err: unknown) => {
      if (!live) return;
      const limit = err instanceof CommandFailure && err.message === OFFICE_PREVIEW_LIMIT;
      setLoaded({
        state: 'failed',
        text: limit ? translateUi('這份文件超過內建預覽的解析範圍。') : errorText(err),
      });
    });
    return () => {
      live = false;
    };
  }, [path]);

  const text = loaded.state === 'shown' ? loaded.text : null;
  const isExcel = text?.kind === 'excel';
  useEffect(() => {
    if (!isExcel || plain) return;
    let live = true;
    api
      .officeSheetHtml(path, sheet)
      .then((g) => {
        if (live) setGrid({ index: sheet, grid: g });
      })
      .catch(() => {
        if (live) setGrid({ index: sheet, grid: 'failed' });
      });
    return () => {
      live = false;
    };
  }, [path, sheet, isExcel, plain]);
  const count =
    text?.kind === 'excel'
      ? text.sheets.length
      : text?.kind === 'powerPoint'
        ? text.slides.length
        : 0;
  useImperativeHandle(
    ref,
    () => ({
      // Only a presentation takes the page keys; elsewhere they step through the files.
      turnPage:
        text?.kind === 'powerPoint' && count > 0
          ? (by: number) => setSlide((s) => Math.min(count - 1, Math.max(0, s + by)))
          : undefined,
      turnSheet:
        text?.kind === 'excel' && count > 0
          ? (by: number) => setSheet((s) => Math.min(count - 1, Math.max(0, s + by)))
          : undefined,
    }),
    [text, count],
  );

  if (loaded.state === 'loading') return null;
  if (loaded.state === 'failed')
    return (
      <p id="tw-office-error" className="dialog-error">
        {loaded.text}
      </p>
    );
  const shown = loaded.text;
  const wordPages = word !== null && word !== 'failed' ? word : null;
  const sheetGrid = grid !== null && grid.index === sheet ? grid.grid : null;
  const sheetShown = sheetGrid !== null && sheetGrid !== 'failed' ? sheetGrid : null;
  const notes =
    shown.kind === 'excel' && sheetShown && !plain
      ? hintNotes({
          hints: sheetShown.hints,
          truncated: sheetShown.truncated,
          maxRows: sheetShown.maxRows,
          maxCols: sheetShown.maxCols,
          missingResults: sheetShown.missingResults,
        })
      : shown.kind === 'word' && wordPages && !plain
        ? hintNotes({
            hints:
              counted === null
                ? wordPages.hints
                : hintsAfterPagination(wordPages.hints, wordPages.savedPages, counted),
            truncated: wordPages.truncated,
            savedPages: wordPages.savedPages,
            pages: counted ?? wordPages.pages,
          })
        : hintNotes({ hints: [], truncated: shown.truncated });
  return (
    <div className="media-view office-view">
      {(shown.kind === 'word' || shown.kind === 'excel') && (
        <div className="office-bar">
          {shown.kind === 'excel' && (
            <select
              id="tw-office-sheets"
              className="tw-input"
              value={sheet}
              onChange={(e) => setSheet(Number(e.target.value))}
            >
              {shown.sheets.map((s, i) => (
                <option key={i} value={i}>
                  {s.name}
                </option>
              ))}
            </select>
          )}
          {(shown.kind === 'word' || shown.kind === 'excel') && (
            <label>
              <input
                id="tw-office-plain-mode"
                type="checkbox"
                checked={plain}
                onChange={(e) => setPlain(e.target.checked)}
              />
              {translateUi('純文字')}
            </label>
          )}
          {shown.kind === 'word' && wordPages && !plain && (
            <span id="tw-office-pages" className="office-count">
              {translateUi('{0} 頁', formatNumber(counted ?? wordPages.pages))}
            </span>
          )}
        </div>
      )}
      {notes.map((n) => (
        <p key={n} className="office-note">
          {n}
        </p>
      ))}
      {shown.kind === 'word' &&
        (plain || word === 'failed' ? (
          <>
            {!plain && (
              <p id="tw-office-fallback" className="office-note">
                {translateUi('無法排版這份內容，改為顯示文字。')}
              </p>
            )}
            <Blocks blocks={shown.blocks} />
          </>
        ) : wordPages ? (
          <WordFrame pages={wordPages} onCounted={setCounted} />
        ) : null)}
      {shown.kind === 'excel' &&
        (plain || sheetGrid === 'failed' ? (
          <>
            {!plain && (
              <p id="tw-office-sheet-fallback" className="office-note">
                {translateUi('無法繪製這張工作表，改為顯示文字。')}
              </p>
            )}
            <SheetRows sheet={shown.sheets[sheet]} />
          </>
        ) : sheetShown ? (
          <SheetFrame grid={sheetShown} />
        ) : null)}
      {shown.kind === 'powerPoint' && count > 0 && (
        <SlideShow
          path={path}
          index={slide}
          count={count}
          lines={shown.slides[slide] ?? []}
          fullScreen={fullScreen}
        />
      )}
    </div>
  );
});
