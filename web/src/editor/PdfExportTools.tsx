// The PDF mode's picture and text tools: pages saved as pictures ("PDF 轉圖片"), the pages' text
// turned into Markdown and saved ("PDF 轉 Markdown") with OCR for pages without text, and the
// single-page OCR dialog. Pages are drawn by the PDF reader in this page itself (as the viewer
// does); the back end writes the files.

import { useEffect, useRef, useState, type PointerEvent } from 'react';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { api } from '../core/api';
import type { PdfOcrCapabilities } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { DialogFrame } from '../components/DialogFrame';
import { onEnter } from '../components/fields';
import {
  IMAGE_DPIS,
  base64OfDataUrl,
  canvasSize,
  exportPageImages,
  folderOf,
  outcomeText,
  pageImageScale,
  stemOf,
  type ImageFormatName,
  type PageImagesOutcome,
} from './pdfImages';
import {
  assembleDocument,
  convertPage,
  mergeOcrText,
  visualMarkdown,
  withEdit,
  type FigureDefinition,
  type PageMarkdown,
} from './pdfMarkdown';
import {
  STRIP_SOURCE_SIDE,
  WHOLE_PAGE,
  cleanOcrText,
  horizontalIsCertain,
  inkMask,
  isOcrUnavailable,
  letterCount,
  luminanceOf,
  normalisedCell,
  ocrLinesToMarkdown,
  ocrScale,
  regionLinesText,
  selectOcrPages,
  stripCellPlace,
  stripLayout,
  textColumns,
  turnRegion,
  type OcrLayout,
  type Region,
} from './pdfOcr';
import { readPageText, type OpNumbers } from './pdfPageText';
import { OcrCorrectionReview, type Correction } from './OcrCorrectionReview';

const messageOf = (err: unknown) =>
  err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);

interface DrawOptions {
  scale: number;
  type: 'image/png' | 'image/jpeg';
  quality?: number;
  rotation?: number;
  region?: Region | null;
  largest?: number;
}

/** One page drawn on a white canvas and encoded: its data URL and the canvas size. */
async function drawPage(doc: PDFDocumentProxy, pageNo: number, o: DrawOptions) {
  const page = await doc.getPage(pageNo);
  const rotation = (page.rotate + (o.rotation ?? 0)) % 360;
  const viewport = page.getViewport({ scale: o.scale, rotation });
  const region = o.region ? turnRegion(o.region, o.rotation ?? 0) : WHOLE_PAGE;
  let [w, h] = canvasSize(viewport.width * region.width, viewport.height * region.height, 1);
  if (o.largest) [w, h] = [Math.min(w, o.largest), Math.min(h, o.largest)];
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, w, h);
  const shift = [1, 0, 0, 1, -region.x * viewport.width, -region.y * viewport.height];
  await page.render({
    canvas,
    canvasContext: ctx,
    viewport,
    transform: shift,
    background: 'rgb(255,255,255)',
    annotationMode: 0,
  }).promise;
  const url = canvas.toDataURL(o.type, o.quality);
  canvas.width = 0;
  canvas.height = 0;
  return { url, width: w, height: h };
}

/** The "編輯 Markdown 文字" box: one page's Markdown as the document will hold it, edited. */
function PageTextEditor({
  pages,
  onApply,
  onClose,
}: {
  pages: PageMarkdown[];
  onApply: (page: number, text: string) => void;
  onClose: () => void;
}) {
  const [page, setPage] = useState(pages[0].page);
  const textOf = (n: number) => pages.find((p) => p.page === n)?.markdown ?? '';
  const [text, setText] = useState(() => textOf(pages[0].page));
  return (
    <DialogFrame
      title={translateUi('編輯 Markdown 文字')}
      sub={translateUi('第 {0} 頁', String(page))}
      size="large"
      onClose={onClose}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-md-edit-apply"
            type="button"
            data-default="true"
            onClick={() => {
              onApply(page, text);
              onClose();
            }}
          >
            {translateUi('套用')}
          </button>
        </>
      }
    >
      {pages.length > 1 && (
        <select
          id="tw-md-edit-page"
          className="tw-input"
          value={page}
          onChange={(e) => {
            const n = Number(e.target.value);
            setPage(n);
            setText(textOf(n));
          }}
        >
          {pages.map((p) => (
            <option key={p.page} value={p.page}>
              {translateUi('第 {0} 頁', String(p.page))}
            </option>
          ))}
        </select>
      )}
      <textarea
        id="tw-md-edit-text"
        className="tw-input pdf-md-edit"
        value={text}
        spellCheck={false}
        rows={18}
        onChange={(e) => setText(e.target.value)}
      />
    </DialogFrame>
  );
}

/** "PDF 轉圖片": the chosen pages as numbered pictures in a new folder. */
export function PdfImagesDialog({
  doc,
  path,
  total,
  pages,
  folder: preset,
  onClose,
}: {
  doc: PDFDocumentProxy | null;
  path: string;
  total: number;
  pages: number[];
  /** The proposed folder; the PDF's own folder when not given. */
  folder?: string;
  onClose: () => void;
}) {
  const [format, setFormat] = useState<ImageFormatName>('png');
  const [dpi, setDpi] = useState<number>(150);
  const [folder, setFolder] = useState(preset ?? folderOf(path));
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<[number, number] | null>(null);
  const [outcome, setOutcome] = useState<PageImagesOutcome | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stop = useRef(false);
  useEffect(
    () => () => {
      stop.current = true;
    },
    [],
  );
  const chosen = pages.length > 0 ? pages : Array.from({ length: total }, (_, i) => i + 1);
  const every = chosen.length === total;
  const canRun = !busy && !!doc && folder.trim() !== '' && chosen.length > 0;
  const run = async () => {
    if (!canRun || !doc) return;
    stop.current = false;
    setBusy(true);
    setError(null);
    setOutcome(null);
    try {
      const done = await exportPageImages(
        {
          begin: (parent, stem, n, f) => api.pdfImagesBegin(parent, stem, n, f),
          page: (batch, page, data) => api.pdfImagesPage(batch, page, data),
          finish: (batch) => api.pdfImagesFinish(batch),
        },
        {
          parent: folder,
          stem: stemOf(path),
          total,
          format,
          pages: chosen,
          render: async (pageNo) => {
            const page = await doc.getPage(pageNo);
            const base = page.getViewport({ scale: 1 });
            const scale = pageImageScale(base.width, base.height, dpi);
            const { url } = await drawPage(doc, pageNo, {
              scale,
              type: format === 'png' ? 'image/png' : 'image/jpeg',
              quality: format === 'png' ? undefined : 0.92,
            });
            return base64OfDataUrl(url);
          },
          onProgress: (d, of) => setProgress([d, of]),
          cancelled: () => stop.current,
        },
      );
      setOutcome(done);
    } catch (err) {
      setError(translateUi(messageOf(err)));
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };
  return (
    <DialogFrame
      title={translateUi('PDF 轉圖片')}
      sub={stemOf(path)}
      onClose={() => {
        stop.current = true;
        onClose();
      }}
      footer={
        <>
          {busy && (
            <button type="button" onClick={() => (stop.current = true)}>
              {translateUi('取消')}
            </button>
          )}
          {outcome && outcome.count > 0 && (
            <button type="button" onClick={() => void api.revealPath(outcome.dir)}>
              {translateUi('開啟資料夾')}
            </button>
          )}
          <button
            id="tw-pdf-images-run"
            type="button"
            data-default="true"
            disabled={!canRun}
            onClick={() => void run()}
          >
            {translateUi('轉成圖片')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('格式')}
        <select
          id="tw-pdf-images-format"
          className="tw-input"
          value={format}
          onChange={(e) => setFormat(e.target.value as ImageFormatName)}
        >
          <option value="png">PNG</option>
          <option value="jpeg">JPEG</option>
        </select>
      </label>
      <label className="dialog-field">
        {translateUi('解析度')}
        <select
          id="tw-pdf-images-dpi"
          className="tw-input"
          value={dpi}
          onChange={(e) => setDpi(Number(e.target.value))}
        >
          {IMAGE_DPIS.map((d) => (
            <option key={d} value={d}>
              {translateUi('{0} dpi', String(d))}
            </option>
          ))}
        </select>
      </label>
      <label className="dialog-field">
        {translateUi('存到資料夾')}
        <span className="pdf-merge-add">
          <input
            id="tw-pdf-images-folder"
            className="tw-input"
            value={folder}
            spellCheck={false}
            onChange={(e) => setFolder(e.target.value)}
            onKeyDown={onEnter(() => void run())}
          />
          <button
            type="button"
            onClick={() =>
              void api.pickFolder(translateUi('選擇存放圖片的資料夾'), folder || null).then(
                (dir) => typeof dir === 'string' && dir !== '' && setFolder(dir),
                () => undefined,
              )
            }
          >
            {translateUi('瀏覽…')}
          </button>
        </span>
      </label>
      <p>
        {every
          ? translateUi('全部 {0} 頁，每頁存成一張圖片。', String(total))
          : translateUi('第 {0} 頁，共 {1} 張圖片。', chosen.join(', '), String(chosen.length))}
      </p>
      <p>
        {translateUi(
          '會在這裡建立新資料夾「{0} pages」，不會覆寫既有檔案。完成後可用 Ctrl+Z 復原。',
          stemOf(path),
        )}
      </p>
      {progress && (
        <p id="tw-pdf-images-progress">
          {translateUi('轉換中 · {0} / {1} 頁', String(progress[0]), String(progress[1]))}
        </p>
      )}
      {outcome && (
        <p id="tw-pdf-images-outcome" role="status">
          {outcomeText(outcome)}
        </p>
      )}
      {error && (
        <p className="pdf-warn" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

// The data URLs of one conversion's figures share this many characters.
const FIGURE_BUDGET = 1_310_720;

/** Cuts the page's figures out of one render as JPEG pictures while the budget lasts. */
async function embedFigures(
  doc: PDFDocumentProxy,
  p: PageMarkdown,
  budget: { left: number },
): Promise<{ names: (string | null)[]; definitions: FigureDefinition[] }> {
  const figures = p.figures ?? [];
  if (figures.length === 0) return { names: [], definitions: [] };
  const page = await doc.getPage(p.page);
  const base = page.getViewport({ scale: 1, rotation: 0 });
  const scale = Math.min(2, 1800 / Math.max(base.width, base.height));
  const viewport = page.getViewport({ scale, rotation: 0 });
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const ctx = canvas.getContext('2d');
  if (!ctx) return { names: figures.map(() => null), definitions: [] };
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvas, canvasContext: ctx, viewport, annotationMode: 0 }).promise;
  const names: (string | null)[] = [];
  const definitions: FigureDefinition[] = [];
  for (const [i, f] of figures.entries()) {
    const cut = document.createElement('canvas');
    cut.width = Math.max(1, Math.round(f.width * scale));
    cut.height = Math.max(1, Math.round(f.height * scale));
    cut
      .getContext('2d')
      ?.drawImage(
        canvas,
        f.x * scale,
        f.y * scale,
        cut.width,
        cut.height,
        0,
        0,
        cut.width,
        cut.height,
      );
    const url = cut.toDataURL('image/jpeg', 0.82);
    if (url.length > budget.left) {
      names.push(null);
      continue;
    }
    budget.left -= url.length;
    const name = `tw-figure-${p.page}-${i + 1}`;
    names.push(name);
    definitions.push({ name, dataUrl: url });
  }
  canvas.width = 0;
  return { names, definitions };
}

/** The reader's operator numbers, from its own module. */
async function opNumbers(): Promise<OpNumbers> {
  const { OPS } = await import('../viewer/pdfjs');
  return OPS as unknown as OpNumbers;
}

/** The OCR worker's answer as the dialogs use it: the languages and the largest side, or why not. */
type Capabilities =
  { state: 'checking' } | { state: 'none' } | { state: 'ready'; caps: PdfOcrCapabilities };

function useOcrCapabilities(enabled: boolean): Capabilities {
  const [caps, setCaps] = useState<Capabilities>({ state: 'checking' });
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    api.pdfOcrCapabilities().then(
      (c) => {
        if (!live) return;
        const ok = c && Number.isFinite(c.maxDimension) && c.maxDimension >= 1;
        setCaps(ok ? { state: 'ready', caps: c } : { state: 'none' });
      },
      () => live && setCaps({ state: 'none' }),
    );
    return () => {
      live = false;
    };
  }, [enabled]);
  return caps;
}

// The language last chosen in the single-page dialog, preselected the next time.
let lastOcrLanguage = '';

/**
 * The vertical-strip picture of a page picture: its columns of vertical text found in a copy of
 * at most 1000 pixels a side, their character cells redrawn dark on white one column piece per
 * row, in reading order, so that the engine reads them as horizontal lines. Null when the picture
 * holds no such columns or the cells would come out too small. A JPEG data URL.
 */
async function stripPicture(
  url: string,
  largest: number,
  rightToLeft: boolean,
  strict: boolean,
  region: boolean,
): Promise<string | null> {
  const img = new Image();
  img.src = url;
  await img.decode();
  const fit = Math.min(1, STRIP_SOURCE_SIDE / Math.max(img.naturalWidth, img.naturalHeight));
  const width = Math.max(1, Math.round(img.naturalWidth * fit));
  const height = Math.max(1, Math.round(img.naturalHeight * fit));
  const source = document.createElement('canvas');
  source.width = width;
  source.height = height;
  const sctx = source.getContext('2d', { willReadFrequently: true });
  if (!sctx) return null;
  sctx.drawImage(img, 0, 0, width, height);
  const picture = luminanceOf(sctx.getImageData(0, 0, width, height).data, width, height);
  source.width = 0;
  const columns = textColumns(inkMask(picture), width, height, strict, region);
  const layout = stripLayout(columns, largest, rightToLeft);
  if (!layout) return null;
  const strip = document.createElement('canvas');
  strip.width = layout.width;
  strip.height = layout.height;
  const ctx = strip.getContext('2d');
  if (!ctx) return null;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, strip.width, strip.height);
  ctx.imageSmoothingQuality = 'high';
  const cell = document.createElement('canvas');
  const cctx = cell.getContext('2d');
  if (!cctx) return null;
  layout.rows.forEach((row, j) =>
    row.forEach((box, k) => {
      const grey = normalisedCell(picture, box);
      cell.width = box.x1 - box.x0;
      cell.height = box.y1 - box.y0;
      const pixels = cctx.createImageData(cell.width, cell.height);
      for (let i = 0; i < grey.length; i++) {
        pixels.data[4 * i] = pixels.data[4 * i + 1] = pixels.data[4 * i + 2] = grey[i];
        pixels.data[4 * i + 3] = 255;
      }
      cctx.putImageData(pixels, 0, 0);
      const at = stripCellPlace(layout, j, k, box);
      ctx.drawImage(cell, at.left, at.top, at.width, at.height);
    }),
  );
  const out = strip.toDataURL('image/jpeg', 0.92);
  strip.width = 0;
  cell.width = 0;
  return out;
}

/**
 * Recognises one page (or a region of it): its Markdown and whether its reading is doubtful.
 * Text that may be vertical (a CJK language with little read across) is read again from the
 * vertical-strip picture, whose text wins when it holds clearly more; a vertical layout the user
 * chose is read from the strips alone.
 */
async function ocrPage(
  doc: PDFDocumentProxy,
  pageNo: number,
  language: string,
  largest: number,
  region: Region | null,
  rotation: number,
  layout: OcrLayout = 'auto',
) {
  const page = await doc.getPage(pageNo);
  const base = page.getViewport({ scale: 1 });
  const scale = ocrScale(base.width, base.height, largest, region);
  const drawn = await drawPage(doc, pageNo, {
    scale,
    type: 'image/jpeg',
    quality: 0.92,
    rotation,
    region,
    largest,
  });
  const vertical = layout === 'vertical-rtl' || layout === 'vertical-ltr';
  let horizontal = '';
  if (!vertical) {
    const lines = await api.pdfOcrPage(base64OfDataUrl(drawn.url), language);
    horizontal = region
      ? regionLinesText(lines)
      : ocrLinesToMarkdown(lines, drawn.width, drawn.height);
    if (layout === 'horizontal' || horizontalIsCertain(language, cleanOcrText(horizontal)))
      return { text: horizontal, uncertain: false };
  }
  const strip = await stripPicture(
    drawn.url,
    largest,
    layout !== 'vertical-ltr',
    !vertical,
    region !== null,
  );
  if (!strip) return { text: horizontal, uncertain: true };
  let stripText: string;
  try {
    stripText = regionLinesText(await api.pdfOcrPage(base64OfDataUrl(strip), language));
  } catch (err) {
    if (vertical || horizontal === '') throw err;
    return { text: horizontal, uncertain: true };
  }
  if (vertical || letterCount(stripText) >= Math.max(6, letterCount(horizontal) + 4))
    return { text: stripText, uncertain: stripText === '' };
  return { text: horizontal, uncertain: true };
}

function languageLabel(l: { tag: string; name: string }) {
  return `${l.name} · ${l.tag}`;
}

const NO_OCR = '此環境無法使用內建 OCR。仍可預覽或匯出原本的轉換結果。';
const NO_LANGUAGE =
  '尚未安裝 OCR 語言。可安裝 Debian 套件 tesseract-ocr-chi-tra、tesseract-ocr-eng 等加入語言。';
const OCR_GONE = 'OCR 或所選語言目前無法使用，已保留原本的轉換結果。';

/** "單頁 OCR…": one page, or a region of it, read with chosen language and turn. */
function SinglePageOcrDialog({
  doc,
  pages,
  initialPage,
  caps,
  current,
  onAccept,
  onClose,
}: {
  doc: PDFDocumentProxy;
  pages: number[];
  initialPage: number;
  caps: PdfOcrCapabilities;
  current: (page: number) => string;
  onAccept: (page: number, text: string) => void;
  onClose: () => void;
}) {
  const [pageNo, setPageNo] = useState(initialPage);
  const tags = caps.languages.map((l) => l.tag);
  const [language, setLanguage] = useState(
    tags.includes(lastOcrLanguage) ? lastOcrLanguage : (tags[0] ?? ''),
  );
  const [rotation, setRotation] = useState(0);
  const [layout, setLayout] = useState<OcrLayout>('auto');
  const [region, setRegion] = useState<Region | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [result, setResult] = useState<{ text: string; uncertain: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const drag = useRef<{ x: number; y: number } | null>(null);
  useEffect(() => {
    lastOcrLanguage = language;
  }, [language]);
  useEffect(() => {
    let live = true;
    (async () => {
      const page = await doc.getPage(pageNo);
      const base = page.getViewport({ scale: 1, rotation: (page.rotate + rotation) % 360 });
      const drawn = await drawPage(doc, pageNo, {
        scale: 850 / Math.max(base.width, base.height),
        type: 'image/jpeg',
        quality: 0.85,
        rotation,
      });
      if (live) setPreview(drawn.url);
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, [doc, pageNo, rotation]);
  const big = !region || (region.width >= 0.009 && region.height >= 0.009);
  const run = async () => {
    if (busy || !big || language === '') return;
    setBusy(true);
    setError(null);
    try {
      setResult(await ocrPage(doc, pageNo, language, caps.maxDimension, region, rotation, layout));
    } catch (err) {
      const text = messageOf(err);
      setError(
        translateUi(
          isOcrUnavailable(text) ? OCR_GONE : '此頁 OCR 失敗。可調整方向、語言或選取範圍後重試。',
        ),
      );
    } finally {
      setBusy(false);
    }
  };
  const at = (e: PointerEvent<HTMLElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    return {
      x: clamp((e.clientX - box.left) / box.width),
      y: clamp((e.clientY - box.top) / box.height),
    };
  };
  const percent = (key: 'left' | 'top' | 'right' | 'bottom', value: number) => {
    const r = region ?? WHOLE_PAGE;
    let [l, t, rr, b] = [r.x, r.y, r.x + r.width, r.y + r.height];
    const v = Math.min(1, Math.max(0, value / 100));
    if (key === 'left') l = Math.min(v, rr - 0.01);
    if (key === 'top') t = Math.min(v, b - 0.01);
    if (key === 'right') rr = Math.max(v, l + 0.01);
    if (key === 'bottom') b = Math.max(v, t + 0.01);
    setRegion({ x: l, y: t, width: rr - l, height: b - t });
  };
  const r = region ?? WHOLE_PAGE;
  return (
    <DialogFrame
      title={translateUi('單頁 OCR…')}
      sub={translateUi('第 {0} 頁', String(pageNo))}
      onClose={onClose}
      busy={busy}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          {result && (
            <button
              id="tw-ocr-accept"
              type="button"
              onClick={() => {
                onAccept(pageNo, result.text);
                onClose();
              }}
            >
              {translateUi('採用此頁 OCR')}
            </button>
          )}
          <button
            id="tw-ocr-run"
            type="button"
            data-default="true"
            disabled={busy || !big || language === ''}
            onClick={() => void run()}
          >
            {translateUi('辨識此頁並預覽')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('頁碼')}
        <select
          id="tw-ocr-page"
          className="tw-input"
          value={pageNo}
          onChange={(e) => {
            setPageNo(Number(e.target.value));
            setResult(null);
          }}
        >
          {pages.map((p) => (
            <option key={p} value={p}>
              {translateUi('第 {0} 頁', String(p))}
            </option>
          ))}
        </select>
      </label>
      <label className="dialog-field">
        {translateUi('OCR 語言')}
        <select
          id="tw-ocr-language"
          className="tw-input"
          value={language}
          onChange={(e) => setLanguage(e.target.value)}
        >
          {caps.languages.map((l) => (
            <option key={l.tag} value={l.tag}>
              {languageLabel(l)}
            </option>
          ))}
        </select>
      </label>
      <label className="dialog-field">
        {translateUi('文字排法')}
        <select
          id="tw-ocr-layout"
          className="tw-input"
          value={layout}
          onChange={(e) => setLayout(e.target.value as OcrLayout)}
        >
          <option value="auto">{translateUi('自動判斷')}</option>
          <option value="horizontal">{translateUi('橫排（由左至右）')}</option>
          <option value="vertical-rtl">{translateUi('直排（欄序由右至左）')}</option>
          <option value="vertical-ltr">{translateUi('直排（欄序由左至右）')}</option>
        </select>
      </label>
      <label className="dialog-field">
        {translateUi('掃描旋轉')}
        <select
          id="tw-ocr-rotation"
          className="tw-input"
          value={rotation}
          onChange={(e) => setRotation(Number(e.target.value))}
        >
          <option value={0}>{translateUi('原始方向')}</option>
          <option value={90}>{translateUi('右轉 90°')}</option>
          <option value={270}>{translateUi('左轉 90°')}</option>
          <option value={180}>{translateUi('旋轉 180°')}</option>
        </select>
      </label>
      <div
        className="pdf-ocr-preview"
        style={{ position: 'relative', display: 'inline-block', cursor: 'crosshair' }}
        onPointerDown={(e) => (drag.current = at(e))}
        onPointerUp={(e) => {
          const from = drag.current;
          drag.current = null;
          if (!from) return;
          const to = at(e);
          const w = Math.abs(to.x - from.x);
          const h = Math.abs(to.y - from.y);
          if (w < 0.01 || h < 0.01) return;
          setRegion({ x: Math.min(from.x, to.x), y: Math.min(from.y, to.y), width: w, height: h });
        }}
      >
        {preview && (
          <img src={preview} alt="" draggable={false} style={{ maxWidth: 420, display: 'block' }} />
        )}
        {region && (
          <span
            style={{
              position: 'absolute',
              left: `${r.x * 100}%`,
              top: `${r.y * 100}%`,
              width: `${r.width * 100}%`,
              height: `${r.height * 100}%`,
              outline: '2px solid #2a7de1',
            }}
          />
        )}
      </div>
      <fieldset>
        <legend>{translateUi('以百分比設定範圍')}</legend>
        {(
          [
            ['left', r.x],
            ['top', r.y],
            ['right', r.x + r.width],
            ['bottom', r.y + r.height],
          ] as const
        ).map(([key, value]) => (
          <input
            key={key}
            className="tw-input"
            type="number"
            min={0}
            max={100}
            aria-label={key}
            value={Math.round(value * 100)}
            onChange={(e) => percent(key, Number(e.target.value))}
          />
        ))}
        <button type="button" onClick={() => setRegion(null)}>
          {translateUi('恢復全頁')}
        </button>
      </fieldset>
      {region && <p>{translateUi('採用後，此頁的 OCR 文字會改成框選範圍的辨識結果。')}</p>}
      {result?.uncertain && (
        <p>{translateUi('方向或文字辨識不確定。可框選一欄並指定方向重試。')}</p>
      )}
      {result && (
        <div className="pdf-ocr-compare">
          <div>
            <h4>{translateUi('原始 OCR')}</h4>
            <pre>{current(pageNo)}</pre>
          </div>
          <div>
            <h4>{translateUi('重跑結果')}</h4>
            <pre id="tw-ocr-result">{result.text}</pre>
          </div>
        </div>
      )}
      {error && (
        <p className="pdf-warn" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

/** "PDF 轉 Markdown": the chosen pages converted, previewed, read by OCR where needed and saved. */
export function PdfMarkdownDialog({
  doc,
  path,
  total,
  pages,
  onClose,
}: {
  doc: PDFDocumentProxy | null;
  path: string;
  total: number;
  pages: number[];
  onClose: () => void;
}) {
  const chosen = pages.length > 0 ? pages : Array.from({ length: total }, (_, i) => i + 1);
  const [converted, setConverted] = useState<PageMarkdown[] | null>(null);
  const [figures, setFigures] = useState<{
    names: Record<number, (string | null)[]>;
    definitions: FigureDefinition[];
  }>({ names: {}, definitions: [] });
  const [progress, setProgress] = useState<[number, number] | null>(null);
  const [ocrRead, setOcrRead] = useState<Record<number, string>>({});
  // The AI's corrections by page; an accepted one stands in for the page's OCR text.
  const [corrections, setCorrections] = useState<Record<number, Correction>>({});
  const [reviewing, setReviewing] = useState(false);
  // New OCR text for a page discards its correction and its acceptance.
  const setOcr = (change: (old: Record<number, string>) => Record<number, string>) =>
    setOcrRead((old) => {
      const next = change(old);
      setCorrections((c) => {
        const kept = { ...c };
        for (const p of Object.keys(next))
          if (next[Number(p)] !== old[Number(p)]) delete kept[Number(p)];
        return kept;
      });
      return next;
    });
  const ocr: Record<number, string> = { ...ocrRead };
  for (const [p, c] of Object.entries(corrections)) if (c.accepted) ocr[Number(p)] = c.text;
  const [uncertain, setUncertain] = useState<number[]>([]);
  const [failed, setFailed] = useState<number[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [out, setOut] = useState(path.replace(/\.pdf$/i, '') + '.md');
  const [saving, setSaving] = useState(false);
  const [panel, setPanel] = useState(false);
  const [range, setRange] = useState('');
  const [language, setLanguage] = useState('');
  const [running, setRunning] = useState<[number, number, number] | null>(null);
  const [single, setSingle] = useState(false);
  // The user's own text of a page, which replaces its converted and recognised text.
  const [edits, setEdits] = useState<Record<number, string>>({});
  const [editing, setEditing] = useState(false);
  const stop = useRef(false);
  const caps = useOcrCapabilities(panel);
  const key = chosen.join(',');

  useEffect(() => {
    if (!doc) return;
    let live = true;
    const list = key.split(',').map(Number);
    (async () => {
      const ops = await opNumbers();
      const done: PageMarkdown[] = [];
      const names: Record<number, (string | null)[]> = {};
      const definitions: FigureDefinition[] = [];
      const budget = { left: FIGURE_BUDGET };
      for (const [i, n] of list.entries()) {
        if (!live) return;
        setProgress([i + 1, list.length]);
        let input;
        try {
          input = await readPageText(await doc.getPage(n), ops);
        } catch (err) {
          throw new Error(translateUi('無法擷取 PDF 文字 · {0}', messageOf(err)), { cause: err });
        }
        const converted = convertPage(n, input);
        done.push(converted);
        // The figures are a refinement: a page whose pictures cannot be cut keeps its text.
        const cut = await embedFigures(doc, converted, budget).catch(() => null);
        if (cut) {
          names[n] = cut.names;
          definitions.push(...cut.definitions);
        }
      }
      if (live) {
        setConverted(done);
        setFigures({ names, definitions });
      }
    })().then(
      () => live && setProgress(null),
      (err) => {
        if (!live) return;
        setProgress(null);
        setError(messageOf(err));
      },
    );
    return () => {
      live = false;
    };
  }, [doc, key]);

  useEffect(
    () => () => {
      stop.current = true;
    },
    [],
  );
  useEffect(() => {
    if (caps.state === 'ready' && language === '') {
      const tags = caps.caps.languages.map((l) => l.tag);
      setLanguage(tags.includes(lastOcrLanguage) ? lastOcrLanguage : (tags[0] ?? ''));
    }
  }, [caps, language]);

  const shown = (converted ?? []).map((p) => {
    const visual = { ...p, markdown: visualMarkdown(p, figures.names[p.page] ?? []) };
    const merged = ocr[p.page] !== undefined ? mergeOcrText(visual, ocr[p.page]) : visual;
    return withEdit(merged, edits[p.page]);
  });
  // Sparse pages are pending for OCR as well, until they have OCR text.
  const sparse = shown.filter((p) => p.sparse && ocr[p.page] === undefined).map((p) => p.page);
  const pending = shown
    .filter((p) => p.missing || (p.sparse && ocr[p.page] === undefined))
    .map((p) => p.page);
  const notEmbedded = Object.entries(figures.names)
    .filter(([, names]) => names.some((n) => n === null))
    .map(([page]) => page);
  const hasText = shown.some((p) => !p.missing) || figures.definitions.length > 0;
  const markdown = assembleDocument(shown, figures.definitions);
  const selectedOcr = selectOcrPages(range, pending);

  const save = async () => {
    if (saving || !hasText || out.trim() === '') return;
    let target = out.trim();
    if (!/\.md$/i.test(target)) target += '.md';
    setSaving(true);
    setError(null);
    try {
      await api.pdfSaveMarkdown(target, markdown);
      setNote(translateUi('已儲存 · {0}', target));
    } catch (err) {
      setError(translateUi(messageOf(err)));
    } finally {
      setSaving(false);
    }
  };
  const runOcr = async () => {
    if (!doc || caps.state !== 'ready' || !selectedOcr || selectedOcr.length === 0 || running)
      return;
    stop.current = false;
    const got: Record<number, string> = {};
    const notRead: number[] = [];
    const doubtful: number[] = [];
    let gone = false;
    for (const [i, n] of selectedOcr.entries()) {
      if (stop.current) break;
      setRunning([n, i + 1, selectedOcr.length]);
      try {
        const r = await ocrPage(doc, n, language, caps.caps.maxDimension, null, 0);
        if (stop.current) break;
        if (r.text.trim() === '') notRead.push(n);
        else got[n] = r.text;
        if (r.uncertain) doubtful.push(n);
      } catch (err) {
        if (isOcrUnavailable(messageOf(err))) {
          gone = true;
          break;
        }
        notRead.push(n);
      }
    }
    setRunning(null);
    setOcr((o) => ({ ...o, ...got }));
    setFailed(notRead);
    setUncertain(doubtful);
    if (gone) setNote(translateUi(OCR_GONE));
    else if (stop.current) setNote(translateUi('已停止 OCR，已辨識的頁面仍可使用。'));
    else setNote(translateUi('OCR 已辨識 {0} 頁', String(Object.keys(got).length)));
  };
  const reviewAi = () => {
    setError(null);
    setReviewing(true);
  };
  const singleStart =
    selectedOcr?.length === 1
      ? selectedOcr[0]
      : (uncertain[0] ?? failed[0] ?? selectedOcr?.[0] ?? pending[0] ?? chosen[0]);

  return (
    <DialogFrame
      title={translateUi('PDF 轉 Markdown')}
      sub={stemOf(path)}
      size="large"
      onClose={() => {
        stop.current = true;
        onClose();
      }}
      footer={
        <>
          <button
            type="button"
            id="tw-md-ocr-open"
            disabled={!converted}
            onClick={() => setPanel(true)}
          >
            {translateUi('OCR…')}
          </button>
          {Object.keys(ocrRead).length > 0 && (
            <button type="button" id="tw-md-ai" onClick={reviewAi}>
              {translateUi('AI 校正 OCR')}
            </button>
          )}
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-md-save"
            type="button"
            data-default="true"
            disabled={!converted || !hasText || saving || out.trim() === ''}
            onClick={() => void save()}
          >
            {translateUi('另存 Markdown…')}
          </button>
        </>
      }
    >
      {progress && (
        <p id="tw-md-progress">
          {translateUi('擷取文字中 · {0} / {1} 頁', String(progress[0]), String(progress[1]))}
        </p>
      )}
      {converted && !hasText && (
        <p>{translateUi('這些頁面沒有可擷取的文字。掃描頁面需要 OCR。')}</p>
      )}
      {converted && hasText && shown.some((p) => p.missing) && (
        <p>
          {translateUi(
            '以下頁面沒有可擷取的文字 · {0}',
            shown
              .filter((p) => p.missing)
              .map((p) => p.page)
              .join(', '),
          )}
        </p>
      )}
      {sparse.length > 0 && (
        <p>
          {translateUi(
            '以下頁面只有少量可擷取的文字 · {0}。圖片內的文字需要 OCR。',
            sparse.join(', '),
          )}
        </p>
      )}
      {notEmbedded.length > 0 && (
        <p>{translateUi('以下頁面有未能嵌入的圖片 · {0}', notEmbedded.join(', '))}</p>
      )}
      <label className="dialog-field">
        {translateUi('存到')}
        <span className="pdf-merge-add">
          <input
            id="tw-md-out"
            className="tw-input"
            value={out}
            spellCheck={false}
            onChange={(e) => setOut(e.target.value)}
            onKeyDown={onEnter(() => void save())}
          />
          <button
            type="button"
            onClick={() =>
              void api.pickSave(translateUi('另存 Markdown…'), out, [['Markdown', ['md']]]).then(
                (chosenPath) =>
                  typeof chosenPath === 'string' && chosenPath !== '' && setOut(chosenPath),
                () => undefined,
              )
            }
          >
            {translateUi('瀏覽…')}
          </button>
        </span>
      </label>
      {panel && (
        <section id="tw-md-ocr" className="pdf-ocr-panel">
          {caps.state === 'checking' && <p>{translateUi('正在檢查 OCR…')}</p>}
          {caps.state === 'none' && <p>{translateUi(NO_OCR)}</p>}
          {caps.state === 'ready' && caps.caps.languages.length === 0 && (
            <p>{translateUi(NO_LANGUAGE)}</p>
          )}
          {caps.state === 'ready' && caps.caps.languages.length > 0 && (
            <>
              <label className="dialog-field">
                {translateUi('OCR 語言')}
                <select
                  id="tw-md-ocr-language"
                  className="tw-input"
                  value={language}
                  onChange={(e) => setLanguage(e.target.value)}
                >
                  {caps.caps.languages.map((l) => (
                    <option key={l.tag} value={l.tag}>
                      {languageLabel(l)}
                    </option>
                  ))}
                </select>
              </label>
              <label className="dialog-field">
                {translateUi('OCR 頁碼')}
                <input
                  id="tw-md-ocr-pages"
                  className="tw-input"
                  value={range}
                  placeholder={translateUi('留空辨識所有待處理頁面')}
                  onChange={(e) => setRange(e.target.value)}
                />
              </label>
              {selectedOcr === null && <p>{translateUi('請輸入待辨識的頁碼，例如 1-3,5。')}</p>}
              <p>
                {running ? (
                  <>
                    {translateUi(
                      '辨識第 {0} 頁 · {1} / {2}',
                      String(running[0]),
                      String(running[1]),
                      String(running[2]),
                    )}{' '}
                    <button type="button" onClick={() => (stop.current = true)}>
                      {translateUi('停止 OCR')}
                    </button>
                  </>
                ) : (
                  <button
                    id="tw-md-ocr-run"
                    type="button"
                    disabled={!selectedOcr || selectedOcr.length === 0}
                    onClick={() => void runOcr()}
                  >
                    {translateUi('使用 OCR ({0} 頁)', String(selectedOcr?.length ?? 0))}
                  </button>
                )}{' '}
                <button id="tw-md-ocr-single" type="button" onClick={() => setSingle(true)}>
                  {translateUi('單頁 OCR…')}
                </button>
              </p>
              {failed.length > 0 && (
                <p>{translateUi('以下頁面未能辨識出文字 · {0}', failed.join(', '))}</p>
              )}
              {uncertain.length > 0 && (
                <p>
                  {translateUi('以下頁面可用單頁 OCR 確認文字方向 · {0}', uncertain.join(', '))}
                </p>
              )}
            </>
          )}
        </section>
      )}
      {note && (
        <p id="tw-md-note" role="status">
          {note}
        </p>
      )}
      {error && (
        <p id="tw-md-error" className="pdf-warn" role="alert">
          {error}
        </p>
      )}
      {converted && converted.length > 0 && (
        <p>
          <button id="tw-md-edit" type="button" onClick={() => setEditing(true)}>
            {translateUi('編輯 Markdown 文字')}
          </button>
        </p>
      )}
      {converted && (
        <pre id="tw-md-preview" className="pdf-md-preview" tabIndex={0}>
          {markdown}
        </pre>
      )}
      {editing && shown.length > 0 && (
        <PageTextEditor
          pages={shown}
          onApply={(n, text) => setEdits((e) => ({ ...e, [n]: text }))}
          onClose={() => setEditing(false)}
        />
      )}
      {reviewing && (
        <OcrCorrectionReview
          ocr={ocrRead}
          corrections={corrections}
          onChange={(n, c) => setCorrections((old) => ({ ...old, [n]: c }))}
          onClose={() => setReviewing(false)}
        />
      )}
      {single && doc && caps.state === 'ready' && caps.caps.languages.length > 0 && (
        <SinglePageOcrDialog
          doc={doc}
          pages={pending.length > 0 ? pending : chosen}
          initialPage={singleStart}
          caps={caps.caps}
          current={(n) => ocrRead[n] ?? ''}
          onAccept={(n, text) => setOcr((o) => ({ ...o, [n]: text }))}
          onClose={() => setSingle(false)}
        />
      )}
    </DialogFrame>
  );
}
