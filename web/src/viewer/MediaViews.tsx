// The viewer's own views of pictures, audio, video and PDF documents. Each reads its file only
// through the media route's address of the checked file; the PDF reader asks for the size and
// version tag first and then for ranges of at most 1 MiB tied to that tag, so a file changed
// while it is read is noticed instead of being shown half old, half new.

import {
  forwardRef,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import type { PDFDocumentProxy, RenderTask } from 'pdfjs-dist';
import { formatNumber } from '../core/formats';
import { api, errorText } from '../core/api';
import { translateUi } from '../core/lang';
import { checkedUrl } from '../shell';
import { ExifPanel } from '../components/ExifPanel';
import {
  PdfSourceError,
  checkPdfRange,
  hdrPeakText,
  isJpegPath,
  pdfHeadOf,
  rangesOf,
} from './media';
import { VideoTracks } from './VideoTracks';
import { PdfImagesDialog } from '../editor/PdfExportTools';
import { presetFolderOf } from '../editor/pdfImages';

/** What the viewer's keys can ask of the view shown. */
export interface MediaHandle {
  /** Image: the picture information on or off. */
  toggleInfo?: () => void;
  /** Audio and video: play or pause. */
  togglePlay?: () => void;
  /** PDF: the page `by` pages on, or the first (-Infinity) or last (Infinity) page. */
  turnPage?: (by: number) => void;
  /** Office workbook: the sheet `by` sheets on. */
  turnSheet?: (by: number) => void;
  /** Book: a key of the book view (paging, chapters, font size); false when it is not one. */
  bookKey?: (key: string, ctrl: boolean) => boolean;
  /** Password database: any key of its view, before the viewer's own; false when not taken. */
  viewKey?: (event: KeyboardEvent) => boolean;
}

export const ImageView = forwardRef<MediaHandle, { path: string }>(function ImageView(
  { path },
  ref,
) {
  const [info, setInfo] = useState(false);
  const [dims, setDims] = useState<{ w: number; h: number } | null>(null);
  const [failed, setFailed] = useState(false);
  useImperativeHandle(ref, () => ({ toggleInfo: () => setInfo((v) => !v) }), []);
  const [gainMap, setGainMap] = useState(false);
  useEffect(() => {
    setDims(null);
    setFailed(false);
    setGainMap(false);
    if (!isJpegPath(path)) return;
    let live = true;
    api
      .hdrProbe(path)
      .then((found) => live && setGainMap(found))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path]);
  if (failed) return <p className="dialog-error">{translateUi('無法顯示這張圖片')}</p>;
  return (
    <div className="media-view media-image">
      <img
        id="tw-viewer-image"
        src={checkedUrl(path, 'image')}
        alt=""
        onLoad={(e) =>
          setDims({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })
        }
        onError={() => setFailed(true)}
      />
      {gainMap && (
        <div id="tw-viewer-hdr-badge" className="media-info">
          HDR
        </div>
      )}
      {info && dims && (
        <div
          id="tw-viewer-info"
          className="media-info"
          style={gainMap ? { top: '40px' } : undefined}
        >
          {translateUi('{0} × {1} 像素', formatNumber(dims.w), formatNumber(dims.h))}
          <ExifPanel id="tw-viewer-exif" path={path} />
        </div>
      )}
    </div>
  );
});

/**
 * A high-range still (or a JPEG with a gain map): the back end decodes it once into a PNG, which is
 * shown with an "HDR" badge unless the source is standard range, and its peak brightness.
 */
export const HdrView = forwardRef<MediaHandle, { path: string }>(function HdrView({ path }, ref) {
  const [info, setInfo] = useState(false);
  const [shown, setShown] = useState<{
    png: string;
    w: number;
    h: number;
    kind: string;
    peak: number | null;
  } | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useImperativeHandle(ref, () => ({ toggleInfo: () => setInfo((v) => !v) }), []);
  useEffect(() => {
    let live = true;
    setShown(null);
    setFailed(null);
    api
      .hdrPreview(path, false)
      .then(
        (r) =>
          live && setShown({ png: r.path, w: r.width, h: r.height, kind: r.kind, peak: r.peak }),
      )
      .catch((err: unknown) => live && setFailed(errorText(err)));
    return () => {
      live = false;
    };
  }, [path]);
  if (failed !== null)
    return (
      <p id="tw-viewer-hdr-error" className="dialog-error">
        {failed}
      </p>
    );
  if (!shown) return null;
  const hdr = shown.kind !== 'sdr';
  return (
    <div className="media-view media-image">
      <img id="tw-viewer-hdr" src={checkedUrl(shown.png, 'image')} alt="" />
      <div id="tw-viewer-hdr-badge" className="media-info">
        {hdr ? 'HDR' : 'SDR'}
        {hdr && shown.peak !== null && ` · ${hdrPeakText(shown.peak)}`}
      </div>
      {info && (
        <div id="tw-viewer-info" className="media-info" style={{ top: '40px' }}>
          {translateUi('{0} × {1} 像素', formatNumber(shown.w), formatNumber(shown.h))}
          <ExifPanel id="tw-viewer-exif" path={path} />
        </div>
      )}
    </div>
  );
});

export const PlayerView = forwardRef<MediaHandle, { path: string; kind: 'video' | 'audio' }>(
  function PlayerView({ path, kind }, ref) {
    const element = useRef<HTMLVideoElement & HTMLAudioElement>(null);
    const [failed, setFailed] = useState(false);
    useImperativeHandle(
      ref,
      () => ({
        togglePlay: () => {
          const el = element.current;
          if (!el) return;
          if (el.paused) el.play().catch(() => undefined);
          else el.pause();
        },
      }),
      [],
    );
    useEffect(() => setFailed(false), [path]);
    // A film the web view cannot play keeps its track menus: its subtitles can still be saved.
    if (failed)
      return (
        <>
          <p className="dialog-error">
            {translateUi(kind === 'video' ? '無法播放這個影片' : '無法播放這個音訊檔')}
          </p>
          {kind === 'video' && <VideoTracks path={path} video={element} />}
        </>
      );
    const props = {
      ref: element,
      id: `tw-viewer-${kind}`,
      src: checkedUrl(path, kind),
      controls: true,
      autoPlay: true,
      onError: () => setFailed(true),
    };
    return (
      <div className={`media-view media-${kind}`}>
        {kind === 'video' ? (
          <div className="video-frame">
            <video {...props} />
            <VideoTracks path={path} video={element} />
          </div>
        ) : (
          <audio {...props} />
        )}
      </div>
    );
  },
);

type PdfState =
  | { state: 'loading' }
  | { state: 'failed'; text: string }
  | { state: 'shown'; pages: number; page: number };

const pdfFailureText = (err: unknown) =>
  translateUi(
    err instanceof PdfSourceError && err.code === 'PDF_SOURCE_CHANGED'
      ? '讀取期間 PDF 檔案已變更,請重新開啟'
      : '無法開啟這個 PDF 檔案',
  );

/** Reads a range of the PDF through the media route, tied to the version tag of the HEAD answer. */
async function fetchRange(url: string, tag: string, first: number, last: number, size: number) {
  const res = await fetch(`${url}&version=${encodeURIComponent(tag)}`, {
    headers: { Range: `bytes=${first}-${last}` },
    cache: 'no-store',
  });
  const body = new Uint8Array(await res.arrayBuffer());
  checkPdfRange(res.status, res.headers.get('Content-Range'), body.length, first, last, size);
  return body;
}

/**
 * Opens the checked file `path` in the PDF reader, its bytes read in ranges through the media
 * route; `alive` tells whether the caller still wants it. Resolves with the open document and a
 * function that destroys it.
 */
export async function openCheckedPdf(
  path: string,
  password: string | undefined,
  alive: () => boolean,
) {
  const url = checkedUrl(path, 'pdf');
  const head = await fetch(url, { method: 'HEAD', cache: 'no-store' });
  const { size, tag } = pdfHeadOf(head.status, head.headers);
  const pdfjs = await import('./pdfjs');
  const transport = new pdfjs.PDFDataRangeTransport(size, null);
  transport.requestDataRange = (begin: number, end: number) => {
    void (async () => {
      const parts = [];
      for (const [first, last] of rangesOf(begin, end))
        parts.push(await fetchRange(url, tag, first, last, size));
      const chunk = new Uint8Array(end - begin);
      let at = 0;
      for (const p of parts) {
        chunk.set(p, at);
        at += p.length;
      }
      if (alive()) transport.onDataRange(begin, chunk);
    })().catch(() => undefined);
  };
  const task = pdfjs.openPdf(transport, password);
  return { doc: await task.promise, destroy: () => void task.destroy() };
}

export const PdfView = forwardRef<
  MediaHandle,
  {
    path: string;
    /** The file as the user named it (the read path may be a local copy or a stream). */
    source?: string;
    onPage?: (text: string) => void;
  }
>(function PdfView({ path, source, onPage }, ref) {
  const [shown, setShown] = useState<PdfState>({ state: 'loading' });
  const [imagesOpen, setImagesOpen] = useState(false);
  const doc = useRef<PDFDocumentProxy | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useImperativeHandle(
    ref,
    () => ({
      turnPage: (by: number) =>
        setShown((s) =>
          s.state === 'shown' ? { ...s, page: Math.min(s.pages, Math.max(1, s.page + by)) } : s,
        ),
    }),
    [],
  );

  useEffect(() => {
    let live = true;
    let destroy: (() => void) | null = null;
    setShown({ state: 'loading' });
    const fail = (err: unknown) => {
      if (!live) return;
      setShown({ state: 'failed', text: pdfFailureText(err) });
      destroy?.();
    };
    (async () => {
      const url = checkedUrl(path, 'pdf');
      const head = await fetch(url, { method: 'HEAD', cache: 'no-store' });
      const { size, tag } = pdfHeadOf(head.status, head.headers);
      const pdfjs = await import('./pdfjs');
      if (!live) return;
      const transport = new pdfjs.PDFDataRangeTransport(size, null);
      transport.requestDataRange = (begin: number, end: number) => {
        void (async () => {
          const parts = [];
          for (const [first, last] of rangesOf(begin, end))
            parts.push(await fetchRange(url, tag, first, last, size));
          const chunk = new Uint8Array(end - begin);
          let at = 0;
          for (const p of parts) {
            chunk.set(p, at);
            at += p.length;
          }
          if (live) transport.onDataRange(begin, chunk);
        })().catch(fail);
      };
      const task = pdfjs.openPdf(transport);
      destroy = () => void task.destroy();
      const opened = await task.promise;
      if (!live) {
        void opened.destroy();
        return;
      }
      doc.current = opened;
      setShown({ state: 'shown', pages: opened.numPages, page: 1 });
    })().catch(fail);
    return () => {
      live = false;
      doc.current = null;
      destroy?.();
    };
  }, [path]);

  const page = shown.state === 'shown' ? shown.page : 0;
  const pages = shown.state === 'shown' ? shown.pages : 0;
  useEffect(() => {
    if (page > 0) onPage?.(translateUi('第 {0} / {1} 頁', page, pages));
  }, [onPage, page, pages]);

  useEffect(() => {
    const pdf = doc.current;
    const target = canvas.current;
    if (!pdf || !target || page === 0) return;
    let task: RenderTask | null = null;
    let live = true;
    (async () => {
      const p = await pdf.getPage(page);
      if (!live) return;
      const scale = window.devicePixelRatio || 1;
      const viewport = p.getViewport({ scale: 1.5 * scale });
      target.width = Math.floor(viewport.width);
      target.height = Math.floor(viewport.height);
      target.style.width = `${Math.floor(viewport.width / scale)}px`;
      task = p.render({ canvas: target, viewport });
      await task.promise;
      if (live) target.dataset.page = String(page);
    })().catch((err: unknown) => {
      if (live && (err as { name?: string })?.name !== 'RenderingCancelledException')
        setShown({ state: 'failed', text: pdfFailureText(err) });
    });
    return () => {
      live = false;
      task?.cancel();
    };
  }, [page]);

  if (shown.state === 'failed')
    return (
      <p id="tw-viewer-pdf-error" className="dialog-error">
        {shown.text}
      </p>
    );
  return (
    <div className="media-view media-pdf">
      {shown.state === 'loading' && <p className="media-note">{translateUi('正在開啟…')}</p>}
      {shown.state === 'shown' && (
        <div className="media-pdf-tools">
          <button id="tw-viewer-pdf-images" type="button" onClick={() => setImagesOpen(true)}>
            {translateUi('PDF 轉圖片')}
          </button>
        </div>
      )}
      <canvas id="tw-viewer-pdf" ref={canvas} />
      {imagesOpen && shown.state === 'shown' && (
        <PdfImagesDialog
          doc={doc.current}
          path={source ?? path}
          total={shown.pages}
          pages={[]}
          folder={presetFolderOf(source ?? path)}
          onClose={() => setImagesOpen(false)}
        />
      )}
    </div>
  );
});
