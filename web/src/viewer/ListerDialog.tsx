// The F3 lister inside the main window: a file of any size as text (windows of decoded text
// paged on demand), as rows of 80 bytes, or as hex rows with one cell a byte; encodings by key;
// a find that walks the whole file in steps when the loaded text has no further match, and in
// hex a find of bytes (a hex entry or a text's UTF-8 bytes) through the file on disk. A file
// whose checked kind has a view of its own (a picture, audio, video, a PDF) opens in that view.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { currentWindow } from '../shell';
import { itemName, pathKind } from '../core/paths';
import type { TextWindow } from '../core/records';
import {
  BINARY_WIDTH,
  ENCODING_KEYS,
  FIND_BUDGET,
  FONT_SIZE,
  HEX_WIDTH,
  PIECE_BYTES,
  PIECE_LINES,
  WHOLE_LIMIT,
  findBytesAround,
  findInFile,
  findMatches,
  findPattern,
  findStretches,
  formatHintOf,
  parseOffset,
  percentOf,
  splitHexRow,
  steppedFontSize,
  windowLines,
  type FormatHint,
  type Match,
} from './lister';
import { BUILT_VIEWS, OWN_VIEW_NAMES, ownViewOf, steppedIndex, type OwnView } from './media';
import { EpubView } from './EpubView';
import { KdbxView } from './KdbxView';
import { HdrView, ImageView, PdfView, PlayerView, type MediaHandle } from './MediaViews';
import { NativeOfficeFirst } from './NativeOffice';
import { OfficeView } from './OfficeView';
import { officeSlideKey } from './office';
import { printOut } from './print';
import { PreviewView } from './PreviewView';
import './lister.css';

// 'own': the file's own view (picture, player, PDF, ...), when its checked kind has one;
// 'preview': the rendered page of a markdown or HTML file.
type Mode = 'text' | 'binary' | 'hex' | 'own' | 'preview';
type PreviewKind = 'markdown' | 'html';
const ROWS_SHOWN = 40;
// The position bar's steps from the start of the file to its end.
const POSITION_STEPS = 1000;
const MODE_NAMES: Record<Exclude<Mode, 'own' | 'preview'>, string> = {
  text: '文字',
  binary: '二進位',
  hex: '十六進位',
};

interface Piece extends TextWindow {
  /** The number of its first line, when known. */
  line0: number | null;
}

/**
 * The file the lister reads for `path`: a remote view when the back end streams the server file
 * (told to `opened`, so that it is closed again), else a temporary local copy of a server file
 * or of a member inside an archive, else the path itself.
 */
async function readableOf(path: string, opened: (stream: string) => void): Promise<string> {
  const kind = pathKind(path);
  if (kind === 'remote') {
    const stream = await api.remoteStreamOpen(path);
    if (stream) {
      opened(stream);
      return stream;
    }
    return api.remoteViewFetch(path);
  }
  return kind === 'archive' ? api.archiveViewFetch(path) : path;
}

export function ListerDialog({
  dialog,
  onPath,
}: {
  dialog: DialogOf<'viewer'>;
  /** Told of every file the lister shows, the first one too (a viewer window's title). */
  onPath?: (path: string) => void;
}) {
  const [path, setPath] = useState(dialog.path);
  useEffect(() => onPath?.(path), [onPath, path]);
  // What is read: the path itself, a remote view the back end streams, or for a member inside
  // an archive or a file on a server a temporary copy of it; set once the open gate has said
  // which view of its own the file has, if any.
  const [readable, setReadable] = useState<string | null>(null);
  const [own, setOwn] = useState<OwnView | null>(null);
  // A markdown or HTML file has a rendered preview beside its text.
  const [preview, setPreview] = useState<PreviewKind | null>(null);
  const [mode, setMode] = useState<Mode>('text');
  useEffect(() => {
    setReadable(null);
    setOwn(null);
    setPreview(null);
    setError(null);
    let live = true;
    // The remote view opened for this path, closed again when the path is left.
    let stream: string | null = null;
    (async () => {
      const copy = await readableOf(path, (token) => {
        stream = token;
        if (!live) void api.remoteStreamClose(token).catch(() => undefined);
      });
      // A file the gate refuses is shown as text, as any file without a view of its own.
      const kind = await api.checkedOpen(copy).catch(() => null);
      const view = ownViewOf(kind);
      const rendered = kind === 'markdown' || kind === 'html' ? kind : null;
      if (!live) return;
      setOwn(view);
      setPreview(rendered);
      // Markdown opens rendered; HTML as its text, its rendered page one key away.
      if (!modeChosen.current) setMode(view ? 'own' : rendered === 'markdown' ? 'preview' : 'text');
      setReadable(copy);
    })().catch((err: unknown) => live && setError(errorText(err)));
    return () => {
      live = false;
      if (stream !== null) void api.remoteStreamClose(stream).catch(() => undefined);
    };
  }, [path]);
  const [encoding, setEncoding] = useState<string | null>(null);
  const [piece, setPiece] = useState<Piece | null>(null);
  const [rows, setRows] = useState<{ offset: number; rows: string[] } | null>(null);
  const [topRow, setTopRow] = useState(0);
  const [facts, setFacts] = useState({ size: 0, label: '', dataStart: 0 });
  const [error, setError] = useState<string | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  // The hex view's "go to offset" bar (Ctrl+G), its entry and what it says about the entry.
  const [gotoOpen, setGotoOpen] = useState(false);
  const [gotoText, setGotoText] = useState('');
  const [gotoNote, setGotoNote] = useState<string | null>(null);
  const gotoInput = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [matchCase, setMatchCase] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [current, setCurrent] = useState<Match | null>(null);
  const [note, setNote] = useState<string | null>(null);
  // The hex view's find: a hex entry or a text, and the bytes last found.
  const [hexEntry, setHexEntry] = useState(true);
  const [byteHit, setByteHit] = useState<{ at: number; len: number } | null>(null);
  const view = useRef<HTMLDivElement>(null);
  const findInput = useRef<HTMLInputElement>(null);
  // Answers of older loads and searches are dropped.
  const request = useRef(0);
  const loading = useRef(false);
  // Answers of older byte finds are dropped; they never drop a load of rows.
  const byteRequest = useRef(0);
  // A file whose head looks binary opens in hex, unless the user picked a mode for it.
  const modeChosen = useRef(false);
  const scrollTo = useRef<'top' | 'bottom' | 'match' | null>('top');
  const media = useRef<MediaHandle>(null);
  const fullScreen = useRef(false);
  const [pageText, setPageText] = useState<string | null>(null);
  // The text view's word wrap and font size, kept from file to file.
  const [wrap, setWrap] = useState(false);
  const [fontSize, setFontSize] = useState(FONT_SIZE);
  // The text a preview renders (read whole up to the whole-file limit).
  const [previewText, setPreviewText] = useState<string | null>(null);
  // What the first bytes of a file without an extension look like.
  const [hint, setHint] = useState<FormatHint | null>(null);
  useEffect(() => {
    setHint(null);
    if (readable === null || itemName(path).includes('.')) return;
    let live = true;
    api.binRead(readable, 0, 16).then(
      (bytes) => live && setHint(formatHintOf(bytes)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [readable, path]);

  const takeWindow = useCallback((w: TextWindow, line0: number | null) => {
    const dataStart = w.bom ? (w.encoding.startsWith('UTF-16') ? 2 : 3) : 0;
    setFacts({ size: w.size, label: w.encoding, dataStart });
    setPiece({ ...w, line0: w.start <= dataStart ? 0 : line0 });
    setError(null);
  }, []);

  /** Loads one window of text; a jump replaces what is shown. */
  const loadText = useCallback(
    async (offset: number, before: boolean, exact: boolean, line0: number | null = null) => {
      const mine = ++request.current;
      loading.current = true;
      try {
        if (readable === null) return null;
        let w = await api.viewText(
          readable,
          offset,
          PIECE_BYTES,
          PIECE_LINES,
          encoding,
          before,
          exact,
        );
        if (w.size <= WHOLE_LIMIT && (w.start > (w.bom ? 2 : 0) || w.end < w.size))
          w = await api.viewText(readable, 0, WHOLE_LIMIT, 0, encoding);
        if (mine !== request.current) return null;
        if (w.binary && !modeChosen.current) {
          modeChosen.current = true;
          setMode('hex');
          return null;
        }
        modeChosen.current = true;
        takeWindow(w, line0);
        return w;
      } catch (err) {
        if (mine === request.current) setError(errorText(err));
        return null;
      } finally {
        loading.current = false;
      }
    },
    [readable, encoding, takeWindow],
  );

  const loadRows = useCallback(
    async (top: number) => {
      const width = mode === 'hex' ? HEX_WIDTH : BINARY_WIDTH;
      const mine = ++request.current;
      if (readable === null) return;
      try {
        const page = await api.viewRows(
          readable,
          top * width,
          ROWS_SHOWN + 1,
          width,
          mode === 'hex',
          encoding,
        );
        if (mine !== request.current) return;
        setFacts((f) => ({ ...f, size: page.size, label: page.encoding }));
        setRows({ offset: page.offset, rows: page.rows });
        setError(null);
      } catch (err) {
        if (mine === request.current) setError(errorText(err));
      }
    },
    [readable, mode, encoding],
  );

  // A new file, mode or encoding starts over.
  useEffect(() => {
    if (readable === null) return;
    setCurrent(null);
    setByteHit(null);
    byteRequest.current++;
    setNote(null);
    setPageText(null);
    setPreviewText(null);
    if (mode === 'own') {
      setError(null);
      // A view that put the focus on a field of its own (the password form) keeps it there.
      setTimeout(() => {
        if (!view.current?.contains(document.activeElement)) view.current?.focus();
      }, 0);
    } else if (mode === 'preview') {
      setError(null);
      const mine = ++request.current;
      api.readText(readable, WHOLE_LIMIT).then(
        (head) => {
          if (mine !== request.current) return;
          setPreviewText(head.text);
          setTimeout(() => view.current?.focus(), 0);
        },
        (err: unknown) => mine === request.current && setError(errorText(err)),
      );
    } else if (mode === 'text') {
      scrollTo.current = 'top';
      void loadText(0, false, false);
    } else {
      setTopRow(0);
      void loadRows(0);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readable, mode, encoding]);

  useEffect(() => {
    if (mode === 'binary' || mode === 'hex') void loadRows(topRow);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [topRow]);

  // After a load, the view goes where the load wanted it.
  useEffect(() => {
    const el = view.current;
    if (!el || !piece) return;
    const to = scrollTo.current;
    scrollTo.current = null;
    if (to === 'top') el.scrollTop = 0;
    else if (to === 'bottom') el.scrollTop = el.scrollHeight;
    else if (to === 'match') el.querySelector('mark')?.scrollIntoView({ block: 'center' });
  }, [piece, current]);

  const whole = piece !== null && piece.start <= facts.dataStart && piece.end >= piece.size;
  const { matches, more } = piece
    ? findMatches(piece.text, query, matchCase, wholeWord)
    : { matches: [], more: false };

  const nextPiece = async () => {
    if (!piece || loading.current || piece.end >= piece.size) return;
    const line0 = piece.line0 === null ? null : piece.line0 + windowLines(piece.text).length;
    scrollTo.current = 'top';
    await loadText(piece.end, false, true, line0);
  };
  const previousPiece = async () => {
    if (!piece || loading.current || piece.start <= facts.dataStart) return;
    scrollTo.current = 'bottom';
    const w = await loadText(piece.start, true, true);
    if (w && piece.line0 !== null) {
      const line0 = piece.line0 - windowLines(w.text).length;
      if (line0 >= 0) setPiece((p) => (p ? { ...p, line0 } : p));
    }
  };
  const jumpHome = () => {
    scrollTo.current = 'top';
    void loadText(0, false, false);
  };
  const jumpEnd = () => {
    scrollTo.current = 'bottom';
    void loadText(facts.size, true, true);
  };

  /** The next (or previous) match: in the loaded text, else through the whole file. */
  const step = async (backward: boolean) => {
    if (!piece || query === '') return;
    setNote(null);
    const at = current ? current.at : backward ? Infinity : -1;
    const inText = backward
      ? [...matches].reverse().find((m) => m.at < at)
      : matches.find((m) => m.at > at);
    if (inText) {
      scrollTo.current = 'match';
      setCurrent(inText);
      return;
    }
    if (whole) {
      const wrap = backward ? matches[matches.length - 1] : matches[0];
      if (wrap) {
        scrollTo.current = 'match';
        setCurrent(wrap);
      } else setNote(translateUi('整個檔案都找不到'));
      return;
    }
    const mine = ++request.current;
    const source = readable ?? path;
    try {
      const hit = await findInFile(
        (origin, limit, back) =>
          api.viewFind(
            source,
            query,
            matchCase,
            wholeWord,
            origin,
            limit,
            back,
            FIND_BUDGET,
            encoding,
          ),
        findStretches(facts.size, facts.dataStart, piece.start, piece.end, backward),
        backward,
        (pct) => mine === request.current && setNote(translateUi('搜尋整個檔案… {0}%', pct)),
        () => mine !== request.current,
      );
      if (mine !== request.current) return;
      if (!hit) {
        setNote(translateUi('整個檔案都找不到'));
        return;
      }
      const w = await api.viewText(
        source,
        hit.lineStart,
        PIECE_BYTES,
        PIECE_LINES,
        encoding,
        false,
        true,
      );
      if (mine !== request.current) return;
      scrollTo.current = 'match';
      takeWindow(w, null);
      setCurrent({ at: hit.col, len: hit.len });
      setNote(
        hit.wrapped ? translateUi(backward ? '已到檔頭,從檔尾繼續' : '已到檔尾,從頭繼續') : null,
      );
    } catch (err) {
      if (mine === request.current) setNote(errorText(err));
    }
  };

  /** The next (or previous) place of the entry's bytes; the hex view moves to show it. */
  const stepBytes = async (backward: boolean) => {
    if (query === '') return;
    const pattern = findPattern(query, hexEntry);
    if (pattern === null) {
      setNote(translateUi('十六進位內容不正確,請輸入成對的 0-9 或 a-f'));
      return;
    }
    const mine = ++byteRequest.current;
    const source = readable ?? path;
    setNote(null);
    try {
      const hit = await findBytesAround(
        (from, back) => api.binFind(source, pattern, from, back),
        byteHit?.at ?? null,
        topRow * HEX_WIDTH,
        facts.size,
        backward,
      );
      if (mine !== byteRequest.current) return;
      if (!hit) {
        setNote(translateUi('整個檔案都找不到'));
        return;
      }
      setByteHit({ at: hit.at, len: pattern.length });
      const row = Math.floor(hit.at / HEX_WIDTH);
      const seen = Math.ceil((hit.at + pattern.length) / HEX_WIDTH);
      if (row < topRow || seen > topRow + ROWS_SHOWN) setTopRow(Math.min(maxTop, row));
      setNote(
        hit.wrapped ? translateUi(backward ? '已到檔頭,從檔尾繼續' : '已到檔尾,從頭繼續') : null,
      );
    } catch (err) {
      if (mine === byteRequest.current) setNote(errorText(err));
    }
  };

  const openFind = () => {
    if (mode === 'binary' || mode === 'own' || mode === 'preview') return;
    setFindOpen(true);
    setTimeout(() => findInput.current?.select(), 0);
  };
  const stepFile = (by: number) => {
    const list = dialog.list;
    const next = steppedIndex(list.length, list.indexOf(path), by, dialog.labels !== undefined);
    if (next === null) return;
    // Nothing of this file is read any more: its loads are void, and no view of it shows.
    request.current++;
    modeChosen.current = false;
    setReadable(null);
    setMode('text');
    setPath(list[next]);
  };
  // A book the book view cannot show is shown as any file without a view of its own.
  const bookFallback = useCallback(() => {
    setOwn(null);
    setMode('text');
  }, []);
  const [inFullScreen, setInFullScreen] = useState(false);
  const setFullScreen = (on: boolean) => {
    fullScreen.current = on;
    setInFullScreen(on);
    currentWindow.setFullscreen(on).catch(() => undefined);
  };
  // A viewer closed in full screen (F3, the close button) leaves its window as it found it.
  useEffect(
    () => () => {
      if (fullScreen.current) currentWindow.setFullscreen(false).catch(() => undefined);
    },
    [],
  );
  const maxTop = Math.max(
    0,
    Math.ceil(facts.size / (mode === 'hex' ? HEX_WIDTH : BINARY_WIDTH)) - ROWS_SHOWN,
  );

  const openGoto = () => {
    setGotoOpen(true);
    setGotoNote(null);
    setTimeout(() => gotoInput.current?.select(), 0);
  };
  /** Enter in the "go to offset" bar: the hex view shows that byte, marked. */
  const goTo = () => {
    const offset = parseOffset(gotoText);
    if (offset === null) {
      setGotoNote(translateUi('位移不正確,請輸入十進位數字,或 0x 開頭的十六進位數字'));
      return;
    }
    const at = Math.min(offset, Math.max(0, facts.size - 1));
    setGotoNote(null);
    setByteHit({ at, len: 1 });
    setTopRow(Math.min(maxTop, Math.floor(at / HEX_WIDTH)));
  };

  /** Ctrl+A: the whole text of the lister view (not its line numbers) is selected. */
  const selectAll = () => {
    const el = view.current;
    if (!el) return;
    const range = document.createRange();
    range.selectNodeContents(el.querySelector('.lister-text') ?? el);
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  };

  /** Ctrl+P: the selected text, else the loaded text or rows; in a picture's view the picture. */
  const printView = () => {
    if (mode === 'own') {
      const image = document.querySelector<HTMLImageElement>('#tw-viewer-image');
      if (own === 'image' && image?.src) printOut({ image: image.src });
      return;
    }
    const el = view.current;
    const selection = window.getSelection();
    const selected =
      el && selection && !selection.isCollapsed && el.contains(selection.anchorNode)
        ? selection.toString()
        : '';
    const loaded =
      mode === 'text'
        ? (piece?.text ?? '')
        : mode === 'preview'
          ? (el?.innerText ?? '')
          : (rows?.rows.join('\n') ?? '');
    printOut({ text: selected || loaded });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const inField = (event.target as HTMLElement).tagName === 'INPUT';
    const key = event.key;
    const done = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    // The password database's view takes its keys first (its search field among them).
    if (mode === 'own' && own === 'kdbx' && media.current?.viewKey?.(event)) {
      done();
      return;
    }
    // Its unlock form's fields keep their keys, Escape aside.
    if (mode === 'own' && own === 'kdbx' && inField && key !== 'Escape') return;
    if (key === 'Escape') {
      done();
      if (fullScreen.current) setFullScreen(false);
      else if (gotoOpen && mode === 'hex') {
        setGotoOpen(false);
        view.current?.focus();
      } else if (findOpen) {
        setFindOpen(false);
        view.current?.focus();
      } else panelStore.setDialog(dialog.back ?? null);
      return;
    }
    if (key === 'F11') {
      done();
      setFullScreen(!fullScreen.current);
      return;
    }
    if (key === 'F3') {
      done();
      if (mode === 'text' && query !== '') void step(event.shiftKey);
      else panelStore.setDialog(dialog.back ?? null);
      return;
    }
    if (inField) {
      if (key === 'Enter') {
        done();
        if ((event.target as HTMLElement).id === 'tw-lister-goto') goTo();
        else void (mode === 'hex' ? stepBytes(event.shiftKey) : step(event.shiftKey));
      }
      return;
    }
    if (
      (event.ctrlKey && key.toLowerCase() === 'f') ||
      key === 'F7' ||
      (key === '/' && mode === 'text')
    ) {
      done();
      openFind();
      return;
    }
    if (mode === 'own' && own === 'epub' && !event.altKey && !event.metaKey) {
      if (media.current?.bookKey?.(key, event.ctrlKey)) {
        done();
        return;
      }
    }
    if (event.ctrlKey || event.altKey || event.metaKey) {
      const lower = key.toLowerCase();
      const textMode = mode === 'text';
      if (event.ctrlKey && key === 'Home') jumpHome();
      else if (event.ctrlKey && key === 'End') jumpEnd();
      else if (event.ctrlKey && lower === 'p') printView();
      else if (event.ctrlKey && lower === 'g' && mode === 'hex') openGoto();
      else if (event.ctrlKey && lower === 'a' && mode !== 'own') selectAll();
      else if (event.ctrlKey && (key === '=' || key === '+') && textMode)
        setFontSize((f) => steppedFontSize(f, 1));
      else if (event.ctrlKey && key === '-' && textMode) setFontSize((f) => steppedFontSize(f, -1));
      else if (event.ctrlKey && key === '0' && textMode) setFontSize(FONT_SIZE);
      else if (event.ctrlKey && (key === 'PageUp' || key === 'PageDown') && mode === 'own')
        media.current?.turnSheet?.(key === 'PageUp' ? -1 : 1);
      else if (event.altKey && event.code === 'KeyZ' && textMode) setWrap((w) => !w);
      else if (event.altKey && event.code === 'KeyM' && preview === 'markdown') {
        modeChosen.current = true;
        setMode(mode === 'preview' ? 'text' : 'preview');
      } else return;
      done();
      return;
    }
    const lower = key.toLowerCase();
    // The file's own view, or the rendered page of markdown and HTML.
    const special: Mode | null = own ? 'own' : preview ? 'preview' : null;
    const chosen: Mode | null =
      key === '1' || key === 'F4'
        ? 'text'
        : key === '2'
          ? 'binary'
          : key === '3'
            ? 'hex'
            : key === '4' && special
              ? special
              : lower === 'v' && special
                ? mode === special
                  ? 'text'
                  : special
                : null;
    if (chosen) {
      modeChosen.current = true;
      setMode(chosen);
    } else if (mode === 'own') {
      if (!ownKey(key)) return;
    } else if (mode === 'preview') {
      // The preview scrolls by itself; only the steps through the files are taken here.
      if (lower === 'n' || key === 'ArrowRight') stepFile(1);
      else if (lower === 'p' || key === 'ArrowLeft') stepFile(-1);
      else return;
    } else if (lower in ENCODING_KEYS && mode !== 'hex')
      setEncoding((e) => (e === ENCODING_KEYS[lower] ? null : ENCODING_KEYS[lower]));
    else if (lower === 'n' || key === 'ArrowRight') stepFile(1);
    else if (lower === 'p' || key === 'ArrowLeft') stepFile(-1);
    else if (lower === 'w' && mode === 'text') setWrap((w) => !w);
    else if (mode === 'text') {
      const el = view.current;
      if (!el) return;
      const atBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
      const atTop = el.scrollTop <= 0;
      const screen = Math.max(40, el.clientHeight - 40);
      if (key === 'Home') jumpHome();
      else if (key === 'End') jumpEnd();
      else if (key === 'ArrowDown' || key === 'PageDown') {
        if (atBottom) void nextPiece();
        else el.scrollTop += key === 'ArrowDown' ? 40 : screen;
      } else if (key === 'ArrowUp' || key === 'PageUp') {
        if (atTop) void previousPiece();
        else el.scrollTop -= key === 'ArrowUp' ? 40 : screen;
      } else return;
    } else {
      const page = Math.max(1, ROWS_SHOWN - 1);
      const moves: Record<string, number> = {
        ArrowDown: 1,
        ArrowUp: -1,
        PageDown: page,
        PageUp: -page,
      };
      if (key === 'Home') setTopRow(0);
      else if (key === 'End') setTopRow(maxTop);
      else if (key in moves) setTopRow((t) => Math.min(maxTop, Math.max(0, t + moves[key])));
      else return;
    }
    done();
  };

  /** The keys of a file's own view; false for a key it leaves alone. */
  const ownKey = (key: string): boolean => {
    const lower = key.toLowerCase();
    const player = own === 'video' || own === 'audio';
    if (lower === 'n') stepFile(1);
    else if (lower === 'p') stepFile(-1);
    else if (lower === 'f' && (own === 'image' || own === 'hdr' || own === 'video'))
      setFullScreen(!fullScreen.current);
    else if (lower === 'i' && (own === 'image' || own === 'hdr')) media.current?.toggleInfo?.();
    else if (key === ' ' && player) media.current?.togglePlay?.();
    else if (own === 'office' && media.current?.turnPage && officeSlideKey(key) !== null)
      media.current.turnPage(officeSlideKey(key) ?? 0);
    else if (own === 'pdf') {
      const turns: Record<string, number> = {
        PageDown: 1,
        ArrowDown: 1,
        PageUp: -1,
        ArrowUp: -1,
        Home: -Infinity,
        End: Infinity,
      };
      if (key in turns) media.current?.turnPage?.(turns[key]);
      else if (key === 'ArrowRight') stepFile(1);
      else if (key === 'ArrowLeft') stepFile(-1);
      else return false;
    } else if (key === 'PageDown' || (key === 'ArrowRight' && !player)) stepFile(1);
    else if (key === 'PageUp' || (key === 'ArrowLeft' && !player)) stepFile(-1);
    else return false;
    return true;
  };

  const offset = mode === 'text' ? (piece?.start ?? 0) : (rows?.offset ?? 0);
  // The position bar: where the view is in the file; none when the whole file is in view.
  const positionBar =
    mode === 'text'
      ? piece === null || whole || facts.size === 0
        ? null
        : Math.round((piece.start / facts.size) * POSITION_STEPS)
      : (mode === 'binary' || mode === 'hex') && maxTop > 0
        ? Math.round((topRow / maxTop) * POSITION_STEPS)
        : null;
  /** The position bar moved: text from that share of the file (at its line), or those rows. */
  const goToFraction = (fraction: number) => {
    if (mode === 'text') {
      scrollTo.current = 'top';
      void loadText(Math.floor(fraction * facts.size), false, false);
    } else setTopRow(Math.round(fraction * maxTop));
  };
  const shownEncoding = encoding ?? translateUi('自動({0})', facts.label);
  const status =
    mode === 'own'
      ? [translateUi(own ? OWN_VIEW_NAMES[own] : ''), pageText].filter(Boolean).join(' · ')
      : mode === 'preview'
        ? translateUi('預覽')
        : translateUi(
            '{0} · {1} · {2}% · 位移 {3}',
            translateUi(MODE_NAMES[mode]),
            shownEncoding,
            percentOf(offset, facts.size),
            formatNumber(offset),
          );

  return (
    <DialogFrame
      title={dialog.names?.[dialog.list.indexOf(path)] ?? itemName(path)}
      sub={status}
      size="large"
      workspace
      maximizable
      onKeyDown={onKeyDown}
      onClose={() => panelStore.setDialog(dialog.back ?? null)}
    >
      <div className="lister">
        {findOpen && mode !== 'binary' && (
          <div className="lister-find">
            <input
              id="tw-lister-find"
              ref={findInput}
              className="tw-input"
              value={query}
              spellCheck={false}
              placeholder={translateUi(
                mode === 'hex' && hexEntry ? '要找的位元組,例如 4d 5a' : '要找的文字',
              )}
              onChange={(e) => {
                setQuery(e.target.value);
                if (mode === 'text') setCurrent(null);
                setNote(null);
              }}
            />
            {mode === 'hex' ? (
              <label className="lister-check">
                <input
                  id="tw-lister-hex-entry"
                  type="checkbox"
                  checked={hexEntry}
                  onChange={(e) => {
                    setHexEntry(e.target.checked);
                    setNote(null);
                  }}
                />
                {translateUi('十六進位')}
              </label>
            ) : (
              <>
                <label className="lister-check">
                  <input
                    id="tw-lister-case"
                    type="checkbox"
                    checked={matchCase}
                    onChange={(e) => setMatchCase(e.target.checked)}
                  />
                  {translateUi('區分大小寫')}
                </label>
                <label className="lister-check">
                  <input
                    id="tw-lister-word"
                    type="checkbox"
                    checked={wholeWord}
                    onChange={(e) => setWholeWord(e.target.checked)}
                  />
                  {translateUi('整個字')}
                </label>
                <span id="tw-lister-count" className="lister-count">
                  {formatNumber(matches.length)}
                  {more ? '+' : ''}
                </span>
              </>
            )}
            <span id="tw-lister-note" className="lister-note">
              {note ?? ''}
            </span>
          </div>
        )}
        {gotoOpen && mode === 'hex' && (
          <div className="lister-find">
            <input
              id="tw-lister-goto"
              ref={gotoInput}
              className="tw-input"
              value={gotoText}
              spellCheck={false}
              placeholder={translateUi('位移(十進位,或 0x 開頭的十六進位)')}
              onChange={(e) => {
                setGotoText(e.target.value);
                setGotoNote(null);
              }}
            />
            <span id="tw-lister-goto-note" className="lister-note">
              {gotoNote ?? ''}
            </span>
          </div>
        )}
        {hint !== null && (
          <p id="tw-lister-hint" className="lister-hint">
            {translateUi(
              '這個檔案沒有副檔名;開頭的內容看起來是 {0}。改名加上 .{1} 就能照那個格式開啟。',
              hint.format,
              hint.ext,
            )}
          </p>
        )}
        {error !== null ? (
          <p id="tw-lister-error" className="dialog-error">
            {error}
          </p>
        ) : mode === 'own' ? (
          <div id="tw-viewer-own" className="lister-view media-frame" ref={view} tabIndex={0}>
            {readable === null || own === null ? null : !BUILT_VIEWS.has(own) ? (
              <p className="media-note">
                {translateUi('「{0}」在這個版本還不能用', translateUi(OWN_VIEW_NAMES[own]))}
              </p>
            ) : own === 'pdf' ? (
              <PdfView ref={media} path={readable} source={path} onPage={setPageText} />
            ) : own === 'kdbx' ? (
              <KdbxView ref={media} path={readable} />
            ) : own === 'epub' ? (
              <EpubView
                ref={media}
                path={readable}
                shownPath={path}
                onFallback={bookFallback}
                onPage={setPageText}
              />
            ) : own === 'image' ? (
              <ImageView ref={media} path={readable} />
            ) : own === 'hdr' ? (
              <HdrView ref={media} path={readable} />
            ) : own === 'office' ? (
              <NativeOfficeFirst
                path={readable}
                tryNative={readable === path}
                onClosed={() => panelStore.setDialog(dialog.back ?? null)}
              >
                <OfficeView ref={media} path={readable} fullScreen={inFullScreen} />
              </NativeOfficeFirst>
            ) : (
              <PlayerView ref={media} path={readable} kind={own === 'video' ? 'video' : 'audio'} />
            )}
          </div>
        ) : mode === 'preview' ? (
          <div id="tw-lister-preview" className="lister-view" ref={view} tabIndex={0}>
            {previewText !== null && preview !== null && (
              <PreviewView text={previewText} kind={preview} />
            )}
          </div>
        ) : mode === 'text' ? (
          <div
            id="tw-lister-text"
            className={wrap ? 'lister-view wrap' : 'lister-view'}
            style={{ fontSize, lineHeight: `${Math.round((fontSize * 10) / 7)}px` }}
            ref={view}
            tabIndex={0}
          >
            <TextLines piece={piece} mark={current} />
          </div>
        ) : (
          <div
            id="tw-lister-rows"
            className="lister-view rows"
            ref={view}
            tabIndex={0}
            onWheel={(e) => {
              // Three rows a notch of the wheel.
              if (e.deltaY === 0) return;
              const by = Math.sign(e.deltaY) * 3;
              setTopRow((t) => Math.min(maxTop, Math.max(0, t + by)));
            }}
          >
            {mode === 'hex' ? (
              <HexRows rows={rows?.rows ?? []} hit={byteHit} />
            ) : (
              <pre>{rows?.rows.join('\n') ?? ''}</pre>
            )}
          </div>
        )}
        {positionBar !== null && (
          <input
            id="tw-lister-position"
            className="lister-position"
            type="range"
            min={0}
            max={POSITION_STEPS}
            value={positionBar}
            aria-label={translateUi('檔案中的位置')}
            onChange={(e) => goToFraction(Number(e.target.value) / POSITION_STEPS)}
          />
        )}
        <div id="tw-lister-status" className="lister-status">
          {status}
        </div>
      </div>
    </DialogFrame>
  );
}

/**
 * Hex rows with a fixed-width cell for every byte in the digits, and in the character column a
 * cell per character as wide as the byte columns it covers (two for a wide character), so the
 * columns stay in line whatever the font; the bytes of the last match are marked.
 */
function HexRows({ rows, hit }: { rows: string[]; hit: { at: number; len: number } | null }) {
  const marked = (offset: number) => hit !== null && offset >= hit.at && offset < hit.at + hit.len;
  return (
    <div className="lister-hex">
      {rows.map((text) => {
        const row = splitHexRow(text, HEX_WIDTH);
        const pad = 3 * (HEX_WIDTH - row.hex.length);
        return (
          <div key={row.label} className="lister-hexrow" data-offset={row.offset}>
            <span className="lister-offset">{row.label}</span>
            {'  '}
            {row.hex.map((h, i) => (
              <span key={i}>
                {i > 0 && ' '}
                <span className={marked(row.offset + i) ? 'lister-byte lister-hit' : 'lister-byte'}>
                  {h}
                </span>
              </span>
            ))}
            {' '.repeat(pad) + '  '}
            <span className="lister-cells">
              {row.cells.map((c) => (
                <span
                  key={c.at}
                  data-col={c.at}
                  className={[
                    'lister-cell',
                    c.span === 2 ? 'lister-wide' : '',
                    marked(row.offset + c.at) || (c.span === 2 && marked(row.offset + c.at + 1))
                      ? 'lister-hit'
                      : '',
                  ]
                    .filter(Boolean)
                    .join(' ')}
                >
                  {c.text}
                </span>
              ))}
            </span>
          </div>
        );
      })}
    </div>
  );
}

/** The window's lines, numbered when their numbers are known, with the current match marked. */
function TextLines({ piece, mark }: { piece: Piece | null; mark: Match | null }) {
  if (!piece) return null;
  const text = piece.text;
  const body =
    mark && mark.at + mark.len <= text.length ? (
      <>
        {text.slice(0, mark.at)}
        <mark id="tw-lister-mark">{text.slice(mark.at, mark.at + mark.len)}</mark>
        {text.slice(mark.at + mark.len)}
      </>
    ) : (
      text
    );
  const numbers =
    piece.line0 === null
      ? null
      : windowLines(text)
          .map((_, i) => String(piece.line0! + i + 1))
          .join('\n');
  return (
    <div className="lister-lines">
      {numbers !== null && <pre className="lister-gutter">{numbers}</pre>}
      <pre className="lister-text">{body}</pre>
    </div>
  );
}
