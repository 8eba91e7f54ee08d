// The PDF tools that put pictures on pages: the stamp dialog (a rendered text or a picture file
// on chosen pages, with presets, a position grid and a preview to drag on), the fill-and-sign
// view (texts, ticks, crosses, dates and pictures placed on the pages by clicking), and the
// dialog that joins picture files into a new PDF. Texts and pictures become PNG bytes here; the
// back end only ever receives those.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { PDFDocumentProxy, RenderTask } from 'pdfjs-dist';
import { api } from '../core/api';
import type { PdfImageFit, PdfInfo, PdfOutput, PdfSource } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { DialogFrame } from '../components/DialogFrame';
import { CheckRow, onEnter } from '../components/fields';
import { checkedUrl } from '../shell';
import { OutputDialog } from './PdfView';
import { besidePath } from './pdfTools';
import {
  dateText,
  dragCentre,
  imagesOutput,
  isListedPicture,
  pageDrawsPicture,
  overlayItems,
  pictureItemPlace,
  reducedSize,
  sizeLabel,
  STAMP_FONTS,
  STAMP_GRID,
  STAMP_PRESETS,
  STAMP_START,
  stampArgument,
  stepTextSize,
  stepZoom,
  TEXT_SIZE_MAX,
  TEXT_SIZE_MIN,
  textCanvasSize,
  textFont,
  textItemPlace,
  typedPath,
  type FillItem,
  type Rendered,
  type StampLook,
} from './pdfStamp';

const PICTURE_FILTER: [string, string[]][] = [
  [translateUi('圖片'), ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif']],
];
/** Pictures joined into a PDF: besides the ordinary ones, OpenEXR stills (tone-mapped). */
const IMAGES_TO_PDF_FILTER: [string, string[]][] = [
  [translateUi('圖片'), ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'exr']],
];

async function canvasPng(canvas: HTMLCanvasElement): Promise<number[]> {
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, 'image/png'));
  if (!blob) throw new Error('PNG');
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}

/** A text rendered as the stamp and the view draw it: 160-pixel lines on a transparent canvas. */
export async function renderTextPng(
  text: string,
  stack: string,
  color: string,
  bold: boolean,
  italic: boolean,
): Promise<Rendered | null> {
  const lines = text.split('\n');
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const font = textFont(stack, bold, italic);
  ctx.font = font;
  const size = textCanvasSize(
    lines,
    lines.map((l) => ctx.measureText(l).width),
  );
  if (!size) return null;
  canvas.width = size.width;
  canvas.height = size.height;
  ctx.font = font;
  ctx.fillStyle = color;
  ctx.textBaseline = 'middle';
  lines.forEach((line, i) => ctx.fillText(line, 24, 12 + 200 * i + 100));
  return { png: await canvasPng(canvas), pw: size.width, ph: size.height };
}

/** A picture file loaded through the media responder, its longer side at most 1400 pixels. */
export async function loadPicturePng(path: string): Promise<Rendered> {
  const img = new Image();
  img.src = checkedUrl(path, 'image');
  await img.decode();
  const size = reducedSize(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext('2d')?.drawImage(img, 0, 0, size.width, size.height);
  return { png: await canvasPng(canvas), pw: size.width, ph: size.height };
}

/** One page drawn `width` pixels wide by the PDF reader. */
function PagePicture({
  doc,
  page,
  width,
  height,
}: {
  doc: PDFDocumentProxy | null;
  page: number;
  width: number;
  height: number;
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
      const base = p.getViewport({ scale: 1 });
      const viewport = p.getViewport({ scale: width / base.width });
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
  }, [doc, page, width]);
  return <canvas ref={canvas} className="pdf-page-picture" style={{ width, height }} />;
}

function pct(v: number) {
  return `${Math.round(v * 100)}`;
}

export function StampDialog({
  info,
  path,
  source,
  signed,
  drawn,
  onDone,
  onClose,
}: {
  info: PdfInfo;
  path: string;
  source: PdfSource;
  signed: string[];
  drawn: PDFDocumentProxy | null;
  onDone: (out: PdfOutput) => void;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<'text' | 'picture'>('text');
  const [text, setText] = useState('CONFIDENTIAL');
  const [font, setFont] = useState(0);
  const [color, setColor] = useState('#d32f2f');
  const [bold, setBold] = useState(true);
  const [italic, setItalic] = useState(false);
  const [file, setFile] = useState('');
  const [look, setLook] = useState<StampLook>(STAMP_START);
  const [pages, setPages] = useState('');
  const [picture, setPicture] = useState<(Rendered & { url: string }) | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const preview = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);

  // The picture is made again 150 ms after the last change of what it shows.
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      const made =
        mode === 'text'
          ? renderTextPng(text, STAMP_FONTS[font][1], color, bold, italic)
          : file.trim() === ''
            ? Promise.resolve(null)
            : loadPicturePng(typedPath(file));
      made.then(
        (r) => {
          if (!live) return;
          setProblem(null);
          setPicture(
            r
              ? {
                  ...r,
                  url: URL.createObjectURL(
                    new Blob([new Uint8Array(r.png)], { type: 'image/png' }),
                  ),
                }
              : null,
          );
        },
        () => {
          if (!live) return;
          setPicture(null);
          setProblem(translateUi('無法讀取這張圖片'));
        },
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [mode, text, font, color, bold, italic, file]);
  useEffect(() => () => void (picture && URL.revokeObjectURL(picture.url)), [picture]);

  const size = info.sizes[0] ?? { w: 595, h: 842 };
  const previewWidth = 260;
  const previewHeight = (previewWidth * size.h) / size.w;
  const moveTo = (e: ReactPointerEvent) => {
    const box = preview.current?.getBoundingClientRect();
    if (!box) return;
    const c = dragCentre(e.clientX, e.clientY, box);
    setLook((l) => ({ ...l, ...c }));
  };
  const slider = (
    id: string,
    label: string,
    value: number,
    min: number,
    max: number,
    set: (v: number) => void,
  ) => (
    <label className="dialog-field">
      {label}
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        value={value}
        onChange={(e) => set(Number(e.target.value))}
      />
    </label>
  );

  return (
    <OutputDialog
      title={translateUi('蓋字 / 蓋圖')}
      sub={translateUi('原檔不會被改動')}
      initialOut={besidePath(path, 'stamped')}
      losses={signed}
      canRun={picture !== null}
      run={(out, replace, backup) =>
        api.pdfStamp(
          source,
          stampArgument(picture?.png ?? [], pages, look),
          out,
          replace,
          backup ?? null,
        )
      }
      onDone={onDone}
      onClose={onClose}
    >
      <div className="pdf-stamp">
        <div className="pdf-stamp-fields">
          <div className="pdf-places" role="radiogroup">
            {(
              [
                ['text', translateUi('文字')],
                ['picture', translateUi('圖片')],
              ] as const
            ).map(([m, label]) => (
              <button
                key={m}
                id={`tw-stamp-mode-${m}`}
                type="button"
                role="radio"
                aria-checked={mode === m}
                onClick={() => setMode(m)}
              >
                {label}
              </button>
            ))}
          </div>
          {mode === 'text' ? (
            <>
              <label className="dialog-field">
                {translateUi('文字(可多行)')}
                <textarea
                  id="tw-stamp-text"
                  className="tw-input"
                  rows={2}
                  value={text}
                  onChange={(e) => setText(e.target.value)}
                />
              </label>
              <label className="dialog-field">
                {translateUi('字型')}
                <select value={font} onChange={(e) => setFont(Number(e.target.value))}>
                  {STAMP_FONTS.map(([label], i) => (
                    <option key={label} value={i}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              <span className="pdf-merge-add">
                <input
                  type="color"
                  aria-label={translateUi('顏色')}
                  value={color}
                  onChange={(e) => setColor(e.target.value)}
                />
                <CheckRow
                  id="tw-stamp-bold"
                  label={translateUi('粗體')}
                  checked={bold}
                  onChange={setBold}
                />
                <CheckRow
                  id="tw-stamp-italic"
                  label={translateUi('斜體')}
                  checked={italic}
                  onChange={setItalic}
                />
              </span>
            </>
          ) : (
            <label className="dialog-field">
              {translateUi('圖片檔路徑(PNG 可透明)')}
              <span className="pdf-merge-add">
                <input
                  id="tw-stamp-file"
                  className="tw-input"
                  value={file}
                  spellCheck={false}
                  onChange={(e) => setFile(e.target.value)}
                />
                <button
                  type="button"
                  onClick={() =>
                    void api.pickFile(translateUi('選擇圖片'), null, PICTURE_FILTER).then(
                      (chosen) => {
                        if (typeof chosen === 'string' && chosen !== '') setFile(chosen);
                      },
                      () => undefined,
                    )
                  }
                >
                  {translateUi('瀏覽…')}
                </button>
              </span>
            </label>
          )}
          {problem && <p className="pdf-warn">{problem}</p>}
          <div className="pdf-places">
            {STAMP_PRESETS.map(([label, preset]) => (
              <button
                key={label}
                id={label === '斜放浮水印' ? 'tw-stamp-watermark' : 'tw-stamp-corner'}
                type="button"
                onClick={() => setLook(preset)}
              >
                {translateUi(label)}
              </button>
            ))}
          </div>
          <div className="pdf-stamp-grid" role="radiogroup" aria-label={translateUi('位置')}>
            {STAMP_GRID.map((p) => (
              <button
                key={`${p.cx},${p.cy}`}
                type="button"
                role="radio"
                aria-label={`${pct(p.cx)}%, ${pct(p.cy)}%`}
                aria-checked={look.cx === p.cx && look.cy === p.cy}
                onClick={() => setLook((l) => ({ ...l, ...p }))}
              />
            ))}
          </div>
          {slider(
            'tw-stamp-size',
            translateUi('大小 {0}%', pct(look.width)),
            Math.round(look.width * 100),
            5,
            100,
            (v) => setLook((l) => ({ ...l, width: v / 100 })),
          )}
          {slider(
            'tw-stamp-opacity',
            translateUi('透明度 {0}%', pct(look.opacity)),
            Math.round(look.opacity * 100),
            5,
            100,
            (v) => setLook((l) => ({ ...l, opacity: v / 100 })),
          )}
          {slider(
            'tw-stamp-angle',
            translateUi('旋轉 {0}°', String(Math.round(look.angle))),
            Math.round(look.angle),
            -180,
            180,
            (v) => setLook((l) => ({ ...l, angle: v })),
          )}
          <label className="dialog-field">
            {translateUi('哪幾頁(空白 = 全部,例如 1, 3-5)')}
            <input
              id="tw-stamp-pages"
              className="tw-input"
              value={pages}
              onChange={(e) => setPages(e.target.value)}
            />
          </label>
        </div>
        <div className="pdf-stamp-preview">
          <div
            ref={preview}
            id="tw-stamp-preview"
            className="pdf-stamp-page"
            style={{ width: previewWidth, height: previewHeight }}
            onPointerDown={(e) => {
              dragging.current = true;
              e.currentTarget.setPointerCapture(e.pointerId);
              moveTo(e);
            }}
            onPointerMove={(e) => dragging.current && moveTo(e)}
            onPointerUp={() => (dragging.current = false)}
          >
            <PagePicture doc={drawn} page={1} width={previewWidth} height={previewHeight} />
            {picture && (
              <img
                alt=""
                src={picture.url}
                draggable={false}
                style={{
                  position: 'absolute',
                  left: look.cx * previewWidth,
                  top: look.cy * previewHeight,
                  width: look.width * previewWidth,
                  opacity: look.opacity,
                  transform: `translate(-50%, -50%) rotate(${-look.angle}deg)`,
                  pointerEvents: 'none',
                }}
              />
            )}
          </div>
          <p className="pdf-hint">
            {translateUi('預覽第 {0} / {1} 頁 · 拖曳圖樣可調位置', '1', String(info.pages))}
          </p>
        </div>
      </div>
    </OutputDialog>
  );
}

type FillTool = 'select' | 'text' | 'tick' | 'cross' | 'date' | 'picture';

const PAGE_PIXELS = 760;

/** The fill-and-sign view: items placed on the pages by clicking, saved into a new file. */
export function FillSignView({
  info,
  path,
  source,
  signed,
  drawn,
  onUnsaved,
  onDone,
  onBack,
}: {
  info: PdfInfo;
  path: string;
  source: PdfSource;
  signed: string[];
  drawn: PDFDocumentProxy | null;
  onUnsaved: (unsaved: boolean) => void;
  onDone: (out: PdfOutput) => void;
  onBack: () => void;
}) {
  const [tool, setTool] = useState<FillTool>('text');
  const [items, setItems] = useState<FillItem[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const [size, setSize] = useState(0.022);
  const [font, setFont] = useState(0);
  const [bold, setBold] = useState(false);
  const [color, setColor] = useState('#111111');
  const [zoom, setZoom] = useState(1);
  const [pictureFile, setPictureFile] = useState('');
  const [loaded, setLoaded] = useState<Rendered | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState<{ items: ReturnType<typeof overlayItems> } | null>(null);
  const nextId = useRef(1);
  const drag = useRef<{ id: number; dx: number; dy: number; box: DOMRect } | null>(null);
  const grip = useRef<{ id: number; x: number; start: number; across: number } | null>(null);
  const [placing, setPlacing] = useState(false);

  const ratio = (page: number) => {
    const s = info.sizes[page - 1] ?? { w: 595, h: 842 };
    return s.w / s.h;
  };
  const content = items.filter((it) => it.kind === 'picture' || it.text.trim() !== '');
  useEffect(() => onUnsaved(content.length > 0), [content.length, onUnsaved]);

  const update = (id: number, change: Partial<FillItem>) =>
    setItems((all) => all.map((it) => (it.id === id ? { ...it, ...change } : it)));
  const place = (page: number, e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget && tool === 'select') return;
    const box = e.currentTarget.getBoundingClientRect();
    placeAt(page, (e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height);
  };
  const placeAt = (page: number, x: number, y: number) => {
    const base = {
      id: nextId.current++,
      page,
      color,
      bold,
      font,
      width: 0.22,
      png: null,
      pw: 0,
      ph: 0,
    };
    if (tool === 'select') {
      setSelected(null);
      setEditing(null);
      return;
    }
    if (tool === 'picture') {
      if (!loaded) return;
      const at = pictureItemPlace(x, y, loaded.pw, loaded.ph, ratio(page));
      const it: FillItem = {
        ...base,
        kind: 'picture',
        ...at,
        size,
        text: '',
        png: loaded.png,
        pw: loaded.pw,
        ph: loaded.ph,
      };
      setItems((all) => [...all, it]);
      setSelected(it.id);
      return;
    }
    const mark = tool === 'tick' || tool === 'cross';
    const itemSize = mark ? size * 1.5 : size;
    const text =
      tool === 'tick' ? '✓' : tool === 'cross' ? '✗' : tool === 'date' ? dateText(new Date()) : '';
    const it: FillItem = {
      ...base,
      kind: 'text',
      ...textItemPlace(x, y, itemSize, ratio(page)),
      size: itemSize,
      text,
      bold: mark ? true : bold,
    };
    setItems((all) => [...all, it]);
    setSelected(it.id);
    setEditing(mark ? null : it.id);
  };
  const remove = () => {
    if (selected === null) return;
    setItems((all) => all.filter((it) => it.id !== selected));
    setSelected(null);
    setEditing(null);
  };
  const restyle = (change: Partial<FillItem>) => {
    const it = items.find((i) => i.id === selected);
    if (it && it.kind === 'text') update(it.id, change);
  };
  const finish = async () => {
    if (content.length === 0) return;
    const rendered = new Map<number, Rendered | null>();
    for (const it of content)
      if (it.kind === 'text')
        rendered.set(
          it.id,
          await renderTextPng(it.text, STAMP_FONTS[it.font][1], it.color, it.bold, false),
        );
    setSaving({ items: overlayItems(content, ratio, (it) => rendered.get(it.id) ?? null) });
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (saving || event.isComposing) return;
      const inField =
        event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement;
      if (event.ctrlKey && event.key.toLowerCase() === 's') {
        event.preventDefault();
        void finish();
      } else if (!inField && (event.key === 'Delete' || event.key === 'Backspace')) {
        remove();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const pageWidth = PAGE_PIXELS * zoom;
  const tools: [FillTool, string][] = [
    ['select', translateUi('選取')],
    ['text', translateUi('T 文字')],
    ['tick', '✓'],
    ['cross', '✗'],
    ['date', translateUi('日期')],
  ];
  return (
    <section className="pdf-fill">
      <div className="pdf-bar" role="toolbar">
        <button type="button" onClick={onBack}>
          {translateUi('← 回頁面整理')}
        </button>
        {tools.map(([t, label]) => (
          <button
            key={t}
            id={`tw-fill-tool-${t}`}
            type="button"
            aria-pressed={tool === t}
            onClick={() => setTool(t)}
          >
            {label}
          </button>
        ))}
        <button
          id="tw-fill-tool-picture"
          type="button"
          aria-pressed={tool === 'picture'}
          onClick={() => setTool('picture')}
        >
          {translateUi('圖片…')}
        </button>
        <select
          aria-label={translateUi('字型')}
          value={font}
          onChange={(e) => {
            setFont(Number(e.target.value));
            restyle({ font: Number(e.target.value) });
          }}
        >
          {STAMP_FONTS.map(([label], i) => (
            <option key={label} value={i}>
              {label}
            </option>
          ))}
        </select>
        <button
          type="button"
          onClick={() => {
            const next = stepTextSize(size, -1);
            setSize(next);
            restyle({ size: next });
          }}
        >
          A−
        </button>
        <span id="tw-fill-size">{sizeLabel(size)}</span>
        <button
          type="button"
          onClick={() => {
            const next = stepTextSize(size, 1);
            setSize(next);
            restyle({ size: next });
          }}
        >
          A+
        </button>
        <button
          type="button"
          aria-pressed={bold}
          onClick={() => {
            setBold(!bold);
            restyle({ bold: !bold });
          }}
        >
          B
        </button>
        <input
          type="color"
          aria-label={translateUi('顏色')}
          value={color}
          onChange={(e) => {
            setColor(e.target.value);
            restyle({ color: e.target.value });
          }}
        />
        <button type="button" disabled={selected === null} onClick={remove}>
          {translateUi('🗑 刪除')}
        </button>
        <button type="button" onClick={() => setZoom((z) => stepZoom(z, -1))}>
          －
        </button>
        <span>{Math.round(zoom * 100)}%</span>
        <button type="button" onClick={() => setZoom((z) => stepZoom(z, 1))}>
          ＋
        </button>
        <button id="tw-fill-place" type="button" onClick={() => setPlacing(true)}>
          {translateUi('依頁碼與座標放置或編輯註記')}
        </button>
        <button
          id="tw-fill-finish"
          type="button"
          disabled={content.length === 0}
          onClick={() => void finish()}
        >
          {translateUi('完成並另存')}
        </button>
      </div>
      {tool === 'picture' && (
        <div className="pdf-bar">
          <input
            id="tw-fill-picture"
            className="tw-input"
            value={pictureFile}
            spellCheck={false}
            onChange={(e) => setPictureFile(e.target.value)}
            onKeyDown={onEnter(() => void load())}
          />
          <button
            type="button"
            onClick={() =>
              void api.pickFile(translateUi('選擇圖片'), null, PICTURE_FILTER).then(
                (chosen) => {
                  if (typeof chosen === 'string' && chosen !== '') setPictureFile(chosen);
                },
                () => undefined,
              )
            }
          >
            {translateUi('瀏覽…')}
          </button>
          <button id="tw-fill-load" type="button" onClick={() => void load()}>
            {translateUi('載入')}
          </button>
          {loaded && <span id="tw-fill-loaded">{`${loaded.pw} × ${loaded.ph}`}</span>}
          {problem && <span className="pdf-warn">{problem}</span>}
        </div>
      )}
      <div className="pdf-fill-pages">
        {Array.from({ length: info.pages }, (_, i) => i + 1).map((page) => {
          const height = pageWidth / ratio(page);
          return (
            <div
              key={page}
              className="pdf-fill-page"
              data-page={page}
              style={{ width: pageWidth, height, position: 'relative' }}
              onPointerDown={(e) => place(page, e)}
              onPointerMove={(e) => {
                const g = grip.current;
                if (g) {
                  const it = items.find((i) => i.id === g.id);
                  const grown = g.start * (1 + (e.clientX - g.x) / Math.max(1, g.across));
                  if (it?.kind === 'picture')
                    update(g.id, { width: Math.min(1, Math.max(0.02, grown)) });
                  else if (it)
                    update(g.id, {
                      size: Math.min(TEXT_SIZE_MAX, Math.max(TEXT_SIZE_MIN, grown)),
                    });
                  return;
                }
                const d = drag.current;
                if (!d) return;
                update(d.id, {
                  x: Math.min(1, Math.max(-0.02, (e.clientX - d.box.left) / d.box.width - d.dx)),
                  y: Math.min(1, Math.max(-0.02, (e.clientY - d.box.top) / d.box.height - d.dy)),
                });
              }}
              onPointerUp={() => {
                drag.current = null;
                grip.current = null;
              }}
            >
              <PagePicture doc={drawn} page={page} width={pageWidth} height={height} />
              {items
                .filter((it) => it.page === page)
                .map((it) => (
                  <div
                    key={it.id}
                    className={`pdf-fill-item${selected === it.id ? ' selected' : ''}`}
                    data-kind={it.kind}
                    style={{
                      position: 'absolute',
                      left: it.x * pageWidth,
                      top: it.y * height,
                      fontSize: it.size * pageWidth,
                      fontFamily: STAMP_FONTS[it.font][1],
                      fontWeight: it.bold ? 'bold' : 'normal',
                      color: it.color,
                      whiteSpace: 'pre',
                      lineHeight: 1.25,
                    }}
                    onPointerDown={(e) => {
                      if (tool !== 'select') return;
                      e.stopPropagation();
                      if (selected === it.id && it.kind === 'text') {
                        setEditing(it.id);
                        return;
                      }
                      setSelected(it.id);
                      const box = e.currentTarget.parentElement!.getBoundingClientRect();
                      drag.current = {
                        id: it.id,
                        dx: (e.clientX - box.left) / box.width - it.x,
                        dy: (e.clientY - box.top) / box.height - it.y,
                        box,
                      };
                    }}
                  >
                    {it.kind === 'picture' && it.png ? (
                      <PngPicture png={it.png} width={it.width * pageWidth} />
                    ) : editing === it.id ? (
                      <textarea
                        className="pdf-fill-edit"
                        autoFocus
                        value={it.text}
                        rows={Math.max(1, it.text.split('\n').length)}
                        onPointerDown={(e) => e.stopPropagation()}
                        onChange={(e) => update(it.id, { text: e.target.value })}
                        onKeyDown={(e) => {
                          if (e.key === 'Escape') setEditing(null);
                        }}
                        onBlur={() => setEditing(null)}
                      />
                    ) : (
                      it.text
                    )}
                    {selected === it.id && tool === 'select' && (
                      <span
                        className="pdf-fill-grip"
                        onPointerDown={(e) => {
                          e.stopPropagation();
                          const box = e.currentTarget.parentElement!.getBoundingClientRect();
                          grip.current = {
                            id: it.id,
                            x: e.clientX,
                            start: it.kind === 'picture' ? it.width : it.size,
                            across: box.width,
                          };
                        }}
                      />
                    )}
                  </div>
                ))}
            </div>
          );
        })}
      </div>
      {placing && (
        <PlaceDialog
          items={items}
          pages={info.pages}
          onAdd={(page, x, y) => {
            placeAt(page, x, y);
            setPlacing(false);
          }}
          onEdit={(id, change) => {
            update(id, change);
            setSelected(id);
            setPlacing(false);
          }}
          onClose={() => setPlacing(false)}
        />
      )}
      {saving && (
        <OutputDialog
          title={translateUi('完成並另存')}
          sub={translateUi('原檔不會被改動 · {0} 個項目', String(saving.items.length))}
          initialOut={besidePath(path, 'filled')}
          losses={signed}
          run={(out, replace, backup) =>
            api.pdfOverlay(source, saving.items, out, replace, backup ?? null)
          }
          onDone={(out) => {
            setSaving(null);
            onUnsaved(false);
            onDone(out);
          }}
          onClose={() => setSaving(null)}
        />
      )}
    </section>
  );

  async function load() {
    try {
      setLoaded(await loadPicturePng(typedPath(pictureFile)));
      setProblem(null);
    } catch {
      setLoaded(null);
      setProblem(translateUi('無法讀取這張圖片'));
    }
  }
}

/** A percentage field's value as a fraction within `lo`..`hi`, or null when it is no number. */
function fraction(text: string, lo: number, hi: number): number | null {
  const v = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(v)) return null;
  return Math.min(hi, Math.max(lo, v / 100));
}

/**
 * Placing by numbers: a new item of the current tool at a page and a position in percent, or an
 * existing item's position, picture width or text edited.
 */
function PlaceDialog({
  items,
  pages,
  onAdd,
  onEdit,
  onClose,
}: {
  items: FillItem[];
  pages: number;
  onAdd: (page: number, x: number, y: number) => void;
  onEdit: (id: number, change: Partial<FillItem>) => void;
  onClose: () => void;
}) {
  const [page, setPage] = useState('1');
  const [x, setX] = useState('10');
  const [y, setY] = useState('10');
  const [picked, setPicked] = useState<number | null>(null);
  const item = items.find((it) => it.id === picked) ?? null;
  const [width, setWidth] = useState('');
  const [text, setText] = useState('');
  const pageNumber = Math.trunc(Number(page));
  const pageOk = Number.isFinite(pageNumber) && pageNumber >= 1 && pageNumber <= pages;
  const fx = fraction(x, -0.02, 1);
  const fy = fraction(y, -0.02, 1);
  const run = () => {
    if (fx === null || fy === null) return;
    if (item) {
      const change: Partial<FillItem> = { x: fx, y: fy };
      const w = fraction(width, 0.01, 1);
      if (item.kind === 'picture' && w !== null) change.width = w;
      if (item.kind === 'text') change.text = text;
      onEdit(item.id, change);
    } else if (pageOk) {
      onAdd(pageNumber, fx, fy);
    }
  };
  const pick = (id: number | null) => {
    setPicked(id);
    const it = items.find((i) => i.id === id);
    if (it) {
      setX(String(Math.round(it.x * 1000) / 10));
      setY(String(Math.round(it.y * 1000) / 10));
      setWidth(String(Math.round(it.width * 100)));
      setText(it.text);
    }
  };
  return (
    <DialogFrame
      title={translateUi('依頁碼與座標放置或編輯註記')}
      onClose={onClose}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            id="tw-fill-place-run"
            type="button"
            data-default="true"
            disabled={fx === null || fy === null || (!item && !pageOk)}
            onClick={run}
          >
            {item ? translateUi('套用') : translateUi('在指定位置加入')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('選取註記')}
        <select
          id="tw-fill-place-item"
          value={picked ?? ''}
          onChange={(e) => pick(e.target.value === '' ? null : Number(e.target.value))}
        >
          <option value="">{translateUi('在指定位置加入')}</option>
          {items.map((it, i) => (
            <option key={it.id} value={it.id}>
              {translateUi('第 {0} 頁 · 註記 {1}', String(it.page), String(i + 1))}
            </option>
          ))}
        </select>
      </label>
      {!item && (
        <label className="dialog-field">
          {translateUi('頁碼')}
          <input
            id="tw-fill-place-page"
            className="tw-input"
            value={page}
            onChange={(e) => setPage(e.target.value)}
            onKeyDown={onEnter(run)}
          />
        </label>
      )}
      <label className="dialog-field">
        {translateUi('左邊 (%)')}
        <input
          id="tw-fill-place-x"
          className="tw-input"
          value={x}
          onChange={(e) => setX(e.target.value)}
          onKeyDown={onEnter(run)}
        />
      </label>
      <label className="dialog-field">
        {translateUi('上緣 (%)')}
        <input
          id="tw-fill-place-y"
          className="tw-input"
          value={y}
          onChange={(e) => setY(e.target.value)}
          onKeyDown={onEnter(run)}
        />
      </label>
      {item?.kind === 'picture' && (
        <label className="dialog-field">
          {translateUi('圖片寬度 (%)')}
          <input
            className="tw-input"
            value={width}
            onChange={(e) => setWidth(e.target.value)}
            onKeyDown={onEnter(run)}
          />
        </label>
      )}
      {item?.kind === 'text' && (
        <label className="dialog-field">
          {translateUi('文字')}
          <input
            className="tw-input"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onEnter(run)}
          />
        </label>
      )}
    </DialogFrame>
  );
}

/** PNG bytes shown as a picture of the given width. */
function PngPicture({ png, width }: { png: number[]; width: number }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const u = URL.createObjectURL(new Blob([new Uint8Array(png)], { type: 'image/png' }));
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [png]);
  return url ? (
    <img alt="" src={url} draggable={false} style={{ width, display: 'block' }} />
  ) : null;
}

/** The dialog that joins picture files into a new PDF, one page each. */
export function ImagesDialog({
  folder,
  onDone,
  onClose,
}: {
  folder?: string;
  onDone: (out: PdfOutput) => void;
  onClose: () => void;
}) {
  const [list, setList] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const [fit, setFit] = useState<PdfImageFit>('a4');
  const add = (paths: string[]) => {
    const taken = paths.map(typedPath).filter(isListedPicture);
    if (taken.length) setList((l) => [...l, ...taken]);
  };
  const move = (i: number, step: -1 | 1) =>
    setList((l) => {
      const j = i + step;
      if (j < 0 || j >= l.length) return l;
      const next = [...l];
      [next[i], next[j]] = [next[j], next[i]];
      return next;
    });
  return (
    <OutputDialog
      key={list[0] ?? ''}
      title={translateUi('圖片轉 PDF')}
      sub={translateUi('每張圖片一頁')}
      initialOut={imagesOutput(list[0], folder)}
      canRun={list.length > 0}
      run={(out, replace, backup) => api.pdfImages(list, fit, out, replace, backup ?? null)}
      onDone={onDone}
      onClose={onClose}
    >
      <label className="dialog-field">
        {translateUi('加入圖片')}
        <span className="pdf-merge-add">
          <input
            id="tw-images-path"
            className="tw-input"
            value={typed}
            spellCheck={false}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={onEnter(() => {
              add([typed]);
              setTyped('');
            })}
          />
          <button
            type="button"
            onClick={() => {
              add([typed]);
              setTyped('');
            }}
          >
            {translateUi('加入')}
          </button>
          <button
            type="button"
            id="tw-images-browse"
            onClick={() =>
              void api
                .pickFiles(translateUi('選擇要轉成 PDF 的圖片(可多選)'), null, IMAGES_TO_PDF_FILTER)
                .then(
                  (chosen) => {
                    const paths = chosen.filter((p) => p !== '');
                    if (paths.length > 0) add(paths);
                  },
                  () => undefined,
                )
            }
          >
            {translateUi('瀏覽…')}
          </button>
        </span>
      </label>
      <ol id="tw-images-list" className="pdf-merge-list">
        {list.length === 0 && (
          <p className="pdf-hint">{translateUi('把圖片檔拖進這個視窗,或按下面的「瀏覽…」選擇')}</p>
        )}
        {list.map((p, i) => (
          <li key={`${p}-${i}`}>
            <span>{i + 1}.</span>
            {pageDrawsPicture(p) ? (
              <img alt="" className="pdf-images-thumb" src={checkedUrl(p, 'image')} />
            ) : (
              <span className="pdf-images-thumb" />
            )}
            <span>{p.slice(p.lastIndexOf('/') + 1)}</span>
            <button type="button" onClick={() => move(i, -1)}>
              {translateUi('上移')}
            </button>
            <button type="button" onClick={() => move(i, 1)}>
              {translateUi('下移')}
            </button>
            <button type="button" onClick={() => setList((l) => l.filter((_, j) => j !== i))}>
              {translateUi('移除')}
            </button>
          </li>
        ))}
      </ol>
      <label className="dialog-field">
        {translateUi('頁面大小')}
        <select
          id="tw-images-fit"
          value={fit}
          onChange={(e) => setFit(e.target.value as PdfImageFit)}
        >
          <option value="a4">{translateUi('A4(圖片縮放置中)')}</option>
          <option value="image">{translateUi('和圖片一樣大')}</option>
        </select>
      </label>
    </OutputDialog>
  );
}
