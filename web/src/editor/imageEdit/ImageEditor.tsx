// The image view's editing: turn, mirror, crop, size, straighten a photographed document
// ("文件校正") and hide areas ("打碼") as a list of operations over the untouched source, drawn by
// the page itself (the back end renders it only while a document correction is in the list), and
// the export dialog on Ctrl+S. Ctrl+Z takes back the last edit. Texts, speech bubbles, shapes,
// lines, arrows, pens, markers and stickers are drawn over the picture as objects that stay
// editable and follow later turns, mirrors, crops and resizes: a layered export keeps each as its
// own layer and stores them so that reopening the file brings them back. The picked object's
// style can be changed, saved and applied to another; flattening commits the objects as steps.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { api } from '../../core/api';
import type { ImageExportFormat, ImageFacts } from '../../core/contract.gen';
import { translateUi } from '../../core/lang';
import { checkedUrl } from '../../shell';
import { DialogFrame } from '../../components/DialogFrame';
import { CheckRow, onEnter } from '../../components/fields';
import { failureText, outputQuestion, sizeText } from '../pdfTools';
import { drawRedactions, replay } from './draw';
import { drawObject, drawSelection, objectBox, renderObjectsPng } from '../imageAnnot/draw';
import { StickerDialog, StylePanel, useSavedStyles } from '../imageAnnot/AnnotPanels';
import { flattenOps, objectsAfterStep } from '../imageAnnot/follow';
import {
  newBubble,
  newSticker,
  nextBadgeNumber,
  sizedObject,
  type Sticker,
} from '../imageAnnot/objects';
import {
  drawingOps,
  movedObject,
  objectColour,
  objectSize,
  restoreObjects,
  styleOf,
  twDocument,
  withColour,
  type DrawingKind,
  type DrawingObject,
} from '../imageAnnot/objects';
import {
  cornersClockwise,
  cropOp,
  documentOp,
  documentSize,
  editedPath,
  exportLosses,
  formatOfPath,
  isSamePath,
  offeredFormats,
  opsToSend,
  redactKind,
  resizeOp,
  sizeAfter,
  withFormat,
  type DocumentRatio,
  type ImageOp,
  type Point,
  type RedactMode,
  type RedactObject,
} from './ops';
import { ImageDetectTools } from '../ImageDetectTools';
import type { FoundRedaction } from '../imageDetect';
import { proposeDocumentCorners } from '../imageProposals';

type Tool = 'none' | 'crop' | 'document' | 'redact' | 'draw';
// A speech bubble is a text object of its own tool; a sticker is the badge kind.
type DrawTool = DrawingKind | 'bubble';

// The drawing tools in the order of their buttons, with their labels.
const kDrawTools: [DrawTool, string][] = [
  ['text', '文字'],
  ['bubble', '對話框'],
  ['rect', '矩形'],
  ['ellipse', '橢圓'],
  ['line', '直線'],
  ['arrow', '箭頭'],
  ['pen', '筆刷'],
  ['marker', '螢光筆'],
  ['badge', '貼紙'],
];

// The overlays a flattening committed, drawn, by their PNG text: the page replays them itself.
const flattened = new Map<string, HTMLCanvasElement>();

let drawingSerial = 0;
function newDrawingId(): string {
  drawingSerial += 1;
  return `d${Date.now().toString(36)}${drawingSerial}`;
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}
type RedactShapeTool = 'brush' | 'rect' | 'ellipse';

export function ImageEditor({
  path,
  facts,
  initialNote = null,
  toolsSlot = null,
  onReload,
}: {
  path: string;
  facts: ImageFacts;
  /** A line to show at once (what the export that replaced the source saved). */
  initialNote?: string | null;
  /** Where the tool bars go (after the information panel in the Tab order); in place when null. */
  toolsSlot?: HTMLElement | null;
  /** The source was replaced: read it again, showing `note`. */
  onReload: (note: string) => void;
}) {
  const [ops, setOps] = useState<ImageOp[]>([]);
  const [objects, setObjects] = useState<RedactObject[]>([]);
  // The drawing objects; those an earlier layered export stored come back when the file opens.
  const [drawings, setDrawings] = useState<DrawingObject[]>(() =>
    facts.tw ? restoreObjects(facts.tw, facts.width, facts.height) : [],
  );
  const [selected, setSelected] = useState<string | null>(null);
  const [drawTool, setDrawTool] = useState<DrawTool>('rect');
  const [pen, setPen] = useState({ colour: '#ff0000', size: 4 });
  const [draft, setDraft] = useState<DrawingObject | null>(null);
  // Where a text or, with a tail, a speech bubble is placed; where a sticker is.
  const [textAt, setTextAt] = useState<(Point & { tail?: [number, number] }) | null>(null);
  const [stickerAt, setStickerAt] = useState<Point | null>(null);
  const [tool, setTool] = useState<Tool>('none');
  const [dialog, setDialog] = useState<'size' | 'export' | null>(null);
  const [note, setNote] = useState<string | null>(initialNote);
  const [source, setSource] = useState<HTMLImageElement | null>(null);
  const [base, setBase] = useState<HTMLCanvasElement | null>(null);
  const [crop, setCrop] = useState({ x: 0, y: 0, w: 0, h: 0 });
  const [corners, setCorners] = useState<Point[]>([]);
  const [redact, setRedact] = useState({
    shape: 'rect' as RedactShapeTool,
    mode: 'mosaic' as RedactMode,
    strength: 50,
    colour: '#000000',
    feather: 0,
  });
  const canvas = useRef<HTMLCanvasElement>(null);
  const drag = useRef<{
    start: Point;
    corner: number | null;
    points: [number, number][];
    moving?: { id: string; last: Point };
  } | null>(null);
  const styles = useSavedStyles(setNote);
  const start = { w: facts.width, h: facts.height };
  const size = sizeAfter(start, ops);
  const sent = opsToSend(ops, objects, size);

  useEffect(() => {
    const img = new Image();
    img.onload = () => setSource(img);
    img.src = checkedUrl(facts.preview ?? path, 'image');
  }, [path, facts.preview]);

  // The committed list drawn: by the back end while it holds a document correction.
  useEffect(() => {
    let live = true;
    if (ops.some((op) => op.t === 'document')) {
      api.imgEditPreview(path, ops).then(
        (bytes) => {
          const png = bytes.slice(8);
          const img = new Image();
          img.onload = () => {
            if (!live) return;
            const [c, ctx] = [
              document.createElement('canvas'),
              null as CanvasRenderingContext2D | null,
            ];
            c.width = img.width;
            c.height = img.height;
            (ctx ?? c.getContext('2d')!).drawImage(img, 0, 0);
            setBase(c);
          };
          img.src = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
        },
        (err: unknown) => live && setNote(translateUi(failureText(err))),
      );
    } else if (source) {
      // The picture the web view shows may be a reduced rendition: scale the list to it.
      const k = source.width / facts.width;
      setBase(replay(source, k === 1 ? ops : scaleOps(ops, k), (png) => flattened.get(png)));
    }
    return () => {
      live = false;
    };
  }, [ops, source, path, facts.width]);

  // The shown canvas: the base at the picture's size, the redaction objects over it.
  useEffect(() => {
    const c = canvas.current;
    if (!c || !base) return;
    c.width = size.w;
    c.height = size.h;
    const ctx = c.getContext('2d')!;
    ctx.drawImage(base, 0, 0, size.w, size.h);
    drawRedactions(c, objects);
    for (const o of drawings) drawObject(ctx, o);
    if (draft) drawObject(ctx, draft);
    const chosen = drawings.find((o) => o.id === selected);
    if (chosen) drawSelection(ctx, chosen);
  }, [base, objects, drawings, draft, selected, size.w, size.h]);

  const selectedObject = drawings.find((o) => o.id === selected) ?? null;
  const changeSelected = (change: (o: DrawingObject) => DrawingObject) =>
    setDrawings((list) => list.map((o) => (o.id === selected ? change(o) : o)));
  const addDrawing = (o: DrawingObject) => {
    setDrawings((list) => [...list, o]);
    setSelected(o.id);
  };
  const chooseDrawTool = (kind: DrawTool) => {
    if (tool === 'draw' && drawTool === kind) {
      setTool('none');
      return;
    }
    setDrawTool(kind);
    setTool('draw');
    // A text, bubble or sticker can be placed from the keyboard alone: near the top-left corner.
    const near = { x: Math.round(size.w / 20), y: Math.round(size.h / 20) };
    if (kind === 'text') setTextAt(near);
    if (kind === 'bubble') setTextAt({ ...near, tail: bubbleTail(near) });
    if (kind === 'badge') setStickerAt(near);
  };
  const stickerSide = () => Math.max(16, Math.round(Math.min(size.w, size.h) / 8));
  const textSize = () => Math.max(pen.size, Math.round(Math.min(size.w, size.h) / 12));
  // A bubble placed without a drag points down and to the right of its text.
  const bubbleTail = (at: Point): [number, number] => [
    at.x + textSize() * 1.5,
    at.y + textSize() * 3.5,
  ];

  // A committed step carries the objects on the canvas with it.
  const commit = (op: ImageOp | null) => {
    if (op) {
      const ctx = canvas.current?.getContext('2d') ?? null;
      const moved = objectsAfterStep(op, size, drawings, objects, (o) => objectBox(o, ctx));
      setDrawings(moved.drawings);
      setObjects(moved.redactions);
      setOps((list) => [...list, op]);
    }
    setTool('none');
  };

  // Flattening: the redaction objects become committed redactions, the drawing objects one
  // committed overlay.
  const flatten = () => {
    const steps = flattenOps(drawings, objects, size, (list) => {
      const png = renderObjectsPng(list, size.w, size.h);
      const c = document.createElement('canvas');
      c.width = size.w;
      c.height = size.h;
      const ctx = c.getContext('2d')!;
      for (const o of list) drawObject(ctx, o);
      flattened.set(png, c);
      return png;
    });
    if (steps.length === 0) return;
    setOps((list) => [...list, ...steps]);
    setDrawings([]);
    setObjects([]);
    setSelected(null);
  };

  const undo = useCallback(() => {
    if (drawings.length > 0) setDrawings((list) => list.slice(0, -1));
    else if (objects.length > 0) setObjects((list) => list.slice(0, -1));
    else setOps((list) => list.slice(0, -1));
  }, [drawings.length, objects.length]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || dialog || textAt || stickerAt) return;
      const key = event.key.toLowerCase();
      if (event.key === 'Escape' && tool === 'draw') {
        event.preventDefault();
        setTool('none');
        setDraft(null);
        return;
      }
      if (selected && !isTyping(event.target) && !event.ctrlKey && !event.altKey) {
        if (event.key === 'Delete') {
          event.preventDefault();
          setDrawings((list) => list.filter((o) => o.id !== selected));
          setSelected(null);
          return;
        }
        const step = event.shiftKey ? 10 : 1;
        const move: Record<string, [number, number]> = {
          ArrowLeft: [-step, 0],
          ArrowRight: [step, 0],
          ArrowUp: [0, -step],
          ArrowDown: [0, step],
        };
        const by = move[event.key];
        if (by && event.target === canvas.current) {
          event.preventDefault();
          setDrawings((list) =>
            list.map((o) => (o.id === selected ? movedObject(o, by[0], by[1]) : o)),
          );
          return;
        }
      }
      if (event.ctrlKey && !event.altKey && key === 's') {
        event.preventDefault();
        setDialog('export');
      } else if (event.ctrlKey && !event.altKey && key === 'z') {
        event.preventDefault();
        undo();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [dialog, undo, textAt, stickerAt, tool, selected]);

  const toPicture = (event: ReactPointerEvent): Point => {
    const r = canvas.current!.getBoundingClientRect();
    return {
      x: ((event.clientX - r.left) / r.width) * size.w,
      y: ((event.clientY - r.top) / r.height) * size.h,
    };
  };

  const openDocument = async () => {
    setTool('document');
    setCorners([
      { x: 0, y: 0 },
      { x: size.w - 1, y: 0 },
      { x: size.w - 1, y: size.h - 1 },
      { x: 0, y: size.h - 1 },
    ]);
    // The back end proposes the sheet's corners in the picture as edited so far; the user's
    // dragging or typing starts from them, or from the picture's own corners without any.
    const picture = canvas.current;
    if (!picture) return;
    const found = await proposeDocumentCorners(picture, size.w, size.h).catch(() => null);
    if (found && found.length === 4) setCorners(found);
  };

  // The topmost drawing object under a point, with a few screen pixels of slack.
  const objectAt = (p: Point): DrawingObject | null => {
    const c = canvas.current!;
    const slack = (6 * size.w) / c.getBoundingClientRect().width;
    const ctx = c.getContext('2d');
    for (let i = drawings.length - 1; i >= 0; i--) {
      const b = objectBox(drawings[i], ctx);
      if (
        p.x >= b.x - slack &&
        p.x <= b.x + b.w + slack &&
        p.y >= b.y - slack &&
        p.y <= b.y + b.h + slack
      )
        return drawings[i];
    }
    return null;
  };

  const onDown = (event: ReactPointerEvent) => {
    const p = toPicture(event);
    if (tool === 'none') {
      // Without a tool a press picks a drawing object, and dragging moves it.
      const hit = objectAt(p);
      setSelected(hit?.id ?? null);
      if (!hit) return;
      (event.target as HTMLElement).setPointerCapture?.(event.pointerId);
      drag.current = { start: p, corner: null, points: [], moving: { id: hit.id, last: p } };
      return;
    }
    if (tool === 'draw' && drawTool === 'text') {
      setTextAt({ x: Math.round(p.x), y: Math.round(p.y) });
      return;
    }
    if (tool === 'draw' && drawTool === 'badge') {
      // The press opens the dialog: it keeps the focus the canvas would otherwise take.
      event.preventDefault();
      const side = stickerSide();
      setStickerAt({ x: Math.round(p.x - side / 2), y: Math.round(p.y - side / 2) });
      return;
    }
    let corner: number | null = null;
    if (tool === 'draw' || tool === 'document') setSelected(null);
    if (tool === 'document') {
      const reach = (12 * size.w) / canvas.current!.getBoundingClientRect().width;
      corner = corners.findIndex((c) => Math.hypot(c.x - p.x, c.y - p.y) <= reach);
      if (corner < 0) return;
    }
    (event.target as HTMLElement).setPointerCapture?.(event.pointerId);
    drag.current = { start: p, corner, points: [[p.x, p.y]] };
  };
  const onMove = (event: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const p = toPicture(event);
    const box = {
      x: Math.min(d.start.x, p.x),
      y: Math.min(d.start.y, p.y),
      w: Math.abs(p.x - d.start.x),
      h: Math.abs(p.y - d.start.y),
    };
    if (d.moving) {
      const { id, last } = d.moving;
      d.moving = { id, last: p };
      setDrawings((list) =>
        list.map((o) => (o.id === id ? movedObject(o, p.x - last.x, p.y - last.y) : o)),
      );
    } else if (tool === 'draw' && drawTool !== 'bubble') {
      if (drawTool === 'pen' || drawTool === 'marker') d.points.push([p.x, p.y]);
      setDraft(drawnObject(d.start, p, d.points));
    } else if (tool === 'crop') setCrop(box);
    else if (tool === 'document' && d.corner !== null) {
      const i = d.corner;
      setCorners((list) =>
        list.map((c, j) =>
          j === i ? { x: clamp(p.x, 0, size.w - 1), y: clamp(p.y, 0, size.h - 1) } : c,
        ),
      );
    } else if (tool === 'redact' && redact.shape === 'brush') d.points.push([p.x, p.y]);
  };
  // An area the back end found becomes a redaction object in the style chosen now.
  const foundObject = (f: FoundRedaction): RedactObject => ({
    shape: f.shape,
    x: f.x,
    y: f.y,
    w: f.w,
    h: f.h,
    radius: 0,
    kind: redactKind(redact.mode, redact.strength, redact.colour, size),
    feather: redact.feather,
  });
  // The object the drawing tool makes from a drag from `from` to `to` (a pen through `points`).
  const drawnObject = (from: Point, to: Point, points: [number, number][]): DrawingObject => {
    const kind = drawTool as DrawingKind;
    const common = { id: newDrawingId(), kind, size: pen.size, style: styleOf(kind, pen.colour) };
    if (drawTool === 'rect' || drawTool === 'ellipse')
      return {
        ...common,
        x: Math.min(from.x, to.x),
        y: Math.min(from.y, to.y),
        w: Math.abs(to.x - from.x),
        h: Math.abs(to.y - from.y),
      };
    if (drawTool === 'pen' || drawTool === 'marker') return { ...common, points: [...points] };
    return {
      ...common,
      points: [
        [from.x, from.y],
        [to.x, to.y],
      ],
    };
  };

  const onUp = (event: ReactPointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    const p = toPicture(event);
    if (tool === 'draw' && drawTool === 'bubble' && !d.moving) {
      // A bubble's text goes where the press was; its tail points where the drag ended.
      const at = { x: Math.round(d.start.x), y: Math.round(d.start.y) };
      const dragged = Math.hypot(p.x - d.start.x, p.y - d.start.y) >= 1;
      setTextAt({ ...at, tail: dragged ? [p.x, p.y] : bubbleTail(at) });
      return;
    }
    if (tool === 'draw' && !d.moving) {
      setDraft(null);
      // A click without a drag makes no shape; a pen's single point is a dot.
      const moved = Math.hypot(p.x - d.start.x, p.y - d.start.y) >= 1;
      if (moved || drawTool === 'pen' || drawTool === 'marker')
        addDrawing(drawnObject(d.start, p, d.points));
      return;
    }
    if (tool !== 'redact') return;
    const kind = redactKind(redact.mode, redact.strength, redact.colour, size);
    const width = Math.max(4, Math.round(Math.min(size.w, size.h) / 20));
    if (redact.shape === 'brush')
      setObjects((list) => [
        ...list,
        { shape: 'brush', points: d.points, width, kind, feather: redact.feather },
      ]);
    else
      setObjects((list) => [
        ...list,
        {
          shape: redact.shape as 'rect' | 'ellipse',
          x: Math.min(d.start.x, p.x),
          y: Math.min(d.start.y, p.y),
          w: Math.abs(p.x - d.start.x),
          h: Math.abs(p.y - d.start.y),
          radius: 0,
          kind,
          feather: redact.feather,
        },
      ]);
  };

  const tools = (
    <>
      <div className="image-tools" role="toolbar" aria-label={translateUi('編輯圖片')}>
        <button id="tw-img-left" type="button" onClick={() => commit({ t: 'rotate', deg: 270 })}>
          {translateUi('向左轉')}
        </button>
        <button id="tw-img-right" type="button" onClick={() => commit({ t: 'rotate', deg: 90 })}>
          {translateUi('向右轉')}
        </button>
        <button
          id="tw-img-mirror"
          type="button"
          onClick={() => commit({ t: 'flip', horizontal: true })}
        >
          {translateUi('左右翻轉')}
        </button>
        <button
          id="tw-img-mirror-v"
          type="button"
          onClick={() => commit({ t: 'flip', horizontal: false })}
        >
          {translateUi('上下翻轉')}
        </button>
        <button
          id="tw-img-crop"
          type="button"
          onClick={() => {
            setCrop({ x: 0, y: 0, w: size.w, h: size.h });
            setTool('crop');
          }}
        >
          {translateUi('裁切')}
        </button>
        <button id="tw-img-size" type="button" onClick={() => setDialog('size')}>
          {translateUi('大小')}
        </button>
        <button id="tw-img-document" type="button" onClick={() => void openDocument()}>
          {translateUi('文件校正')}
        </button>
        <button
          id="tw-img-redact"
          type="button"
          aria-pressed={tool === 'redact'}
          onClick={() => setTool(tool === 'redact' ? 'none' : 'redact')}
        >
          {translateUi('打碼')}
        </button>
        <button
          id="tw-img-undo"
          type="button"
          disabled={ops.length === 0 && objects.length === 0 && drawings.length === 0}
          onClick={undo}
        >
          {translateUi('復原')}
        </button>
        <button id="tw-img-export" type="button" onClick={() => setDialog('export')}>
          {translateUi('匯出…')}
        </button>
      </div>
      <div
        className="image-tools"
        id="tw-img-draw-bar"
        role="toolbar"
        aria-label={translateUi('標註')}
      >
        {kDrawTools.map(([kind, label]) => (
          <button
            key={kind}
            id={`tw-img-draw-${kind}`}
            type="button"
            aria-pressed={tool === 'draw' && drawTool === kind}
            onClick={() => chooseDrawTool(kind)}
          >
            {translateUi(label)}
          </button>
        ))}
        <input
          id="tw-img-draw-colour"
          type="color"
          aria-label={translateUi('顏色')}
          value={selectedObject ? objectColour(selectedObject) : pen.colour}
          onChange={(e) => {
            const colour = e.target.value;
            setPen({ ...pen, colour });
            if (selectedObject) changeSelected((o) => withColour(o, colour));
          }}
        />
        <label>
          {translateUi('大小')}
          <input
            id="tw-img-draw-size"
            className="tw-input"
            type="number"
            min={1}
            max={500}
            value={selectedObject ? objectSize(selectedObject) : pen.size}
            onChange={(e) => {
              const value = Math.min(Math.max(Math.round(Number(e.target.value)) || 1, 1), 500);
              setPen({ ...pen, size: value });
              if (selectedObject) changeSelected((o) => sizedObject(o, value));
            }}
          />
        </label>
        <button
          id="tw-img-draw-delete"
          type="button"
          disabled={!selectedObject}
          onClick={() => {
            setDrawings((list) => list.filter((o) => o.id !== selected));
            setSelected(null);
          }}
        >
          {translateUi('刪除')}
        </button>
        <button
          id="tw-img-flatten"
          type="button"
          disabled={drawings.length === 0 && objects.length === 0}
          onClick={flatten}
        >
          {translateUi('壓平')}
        </button>
      </div>
      {selectedObject && (
        <StylePanel
          object={selectedObject}
          onChange={(changed) => changeSelected(() => changed)}
          saved={styles.saved}
          onSave={() => void styles.save(selectedObject)}
        />
      )}
      {tool === 'redact' && (
        <div className="image-tools" id="tw-img-redact-bar">
          <select
            id="tw-img-redact-shape"
            value={redact.shape}
            onChange={(e) => setRedact({ ...redact, shape: e.target.value as RedactShapeTool })}
          >
            <option value="brush">{translateUi('筆刷')}</option>
            <option value="rect">{translateUi('矩形')}</option>
            <option value="ellipse">{translateUi('橢圓')}</option>
          </select>
          <select
            id="tw-img-redact-mode"
            value={redact.mode}
            onChange={(e) => setRedact({ ...redact, mode: e.target.value as RedactMode })}
          >
            <option value="mosaic">{translateUi('馬賽克')}</option>
            <option value="blur">{translateUi('模糊')}</option>
            <option value="fill">{translateUi('塗滿')}</option>
          </select>
          <label>
            {translateUi('強度')}
            <input
              type="range"
              min={1}
              max={100}
              value={redact.strength}
              onChange={(e) => setRedact({ ...redact, strength: Number(e.target.value) })}
            />
          </label>
          <label>
            {translateUi('柔邊')}
            <input
              type="range"
              min={0}
              max={50}
              value={redact.feather}
              onChange={(e) => setRedact({ ...redact, feather: Number(e.target.value) })}
            />
          </label>
          {redact.mode === 'fill' && (
            <input
              type="color"
              aria-label={translateUi('顏色')}
              value={redact.colour}
              onChange={(e) => setRedact({ ...redact, colour: e.target.value })}
            />
          )}
          <ImageDetectTools
            src={path}
            ops={ops}
            existing={objects.flatMap((o) => (o.shape === 'brush' ? [] : [o]))}
            onAdd={(found) => setObjects((list) => [...list, ...found.map(foundObject)])}
          />
        </div>
      )}
    </>
  );
  return (
    <div className="image-editor">
      {toolsSlot ? createPortal(tools, toolsSlot) : tools}
      <div className="image-canvas-box">
        <canvas
          id="tw-img-canvas"
          ref={canvas}
          className="image-canvas"
          // Focused by a click (arrow keys then move the picked object); Tab passes it by.
          tabIndex={-1}
          aria-label={translateUi('編輯中的圖片')}
          onPointerDown={onDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
        />
        {tool === 'document' && <CornerMarks corners={corners} size={size} />}
      </div>
      <p id="tw-img-size-line" className="image-size-line">
        {translateUi('{0} × {1} 像素', String(size.w), String(size.h))}
      </p>
      {note && (
        <p id="tw-img-note" className="image-note" role="status">
          {note}
        </p>
      )}
      {tool === 'crop' && (
        <CropDialog
          box={crop}
          onChange={setCrop}
          onClose={() => setTool('none')}
          onApply={() => commit(cropOp(crop, size))}
        />
      )}
      {tool === 'document' && (
        <DocumentDialog
          corners={corners}
          onChange={setCorners}
          onClose={() => setTool('none')}
          onApply={(ratio) => commit(documentOp(corners, ratio))}
        />
      )}
      {textAt && (
        <TextDialog
          onClose={() => setTextAt(null)}
          onApply={(text) => {
            const { tail } = textAt;
            const at = { x: textAt.x, y: textAt.y };
            addDrawing(
              tail
                ? newBubble(newDrawingId(), text, at, tail, textSize(), pen.colour)
                : {
                    id: newDrawingId(),
                    kind: 'text',
                    text,
                    ...at,
                    size: textSize(),
                    style: styleOf('text', pen.colour),
                  },
            );
            setTextAt(null);
            setTool('none');
          }}
        />
      )}
      {stickerAt && (
        <StickerDialog
          next={nextBadgeNumber(drawings)}
          onClose={() => setStickerAt(null)}
          onApply={(sticker: Sticker, n: number) => {
            addDrawing(
              newSticker(newDrawingId(), sticker, stickerAt, stickerSide(), pen.colour, n),
            );
            setStickerAt(null);
            setTool('none');
          }}
        />
      )}
      {dialog === 'size' && (
        <SizeDialog
          size={size}
          onClose={() => setDialog(null)}
          onApply={(op) => {
            commit(op);
            setDialog(null);
          }}
        />
      )}
      {dialog === 'export' && (
        <ExportDialog
          path={path}
          facts={facts}
          ops={sent}
          drawings={drawings}
          size={size}
          onClose={() => setDialog(null)}
          onDone={(text, out) => {
            setDialog(null);
            setNote(text);
            if (isSamePath(out, path)) onReload(text);
          }}
        />
      )}
    </div>
  );
}

function clamp(v: number, lo: number, hi: number) {
  return Math.min(Math.max(v, lo), hi);
}

/** The list measured on a picture scaled by k (the web view's rendition of a large source). */
function scaleOps(ops: ImageOp[], k: number): ImageOp[] {
  return ops.map((op) => {
    if (op.t === 'crop')
      return {
        ...op,
        x: Math.round(op.x * k),
        y: Math.round(op.y * k),
        w: Math.max(1, Math.round(op.w * k)),
        h: Math.max(1, Math.round(op.h * k)),
      };
    if (op.t === 'resize')
      return { ...op, w: Math.max(1, Math.round(op.w * k)), h: Math.max(1, Math.round(op.h * k)) };
    // A flattening's redactions, measured on the picture, are drawn on the rendition.
    if (op.t === 'redact') return { ...op, x: op.x * k, y: op.y * k, w: op.w * k, h: op.h * k };
    if (op.t === 'redactBrush')
      return {
        ...op,
        points: op.points.map(([x, y]) => [x * k, y * k] as [number, number]),
        width: op.width * k,
      };
    return op;
  });
}

function CornerMarks({ corners, size }: { corners: Point[]; size: { w: number; h: number } }) {
  return (
    <svg
      className="image-corners"
      viewBox={`0 0 ${size.w} ${size.h}`}
      preserveAspectRatio="none"
      aria-hidden="true"
    >
      <polygon
        points={corners.map((c) => `${c.x},${c.y}`).join(' ')}
        fill="none"
        stroke="#2b7cff"
        strokeWidth={Math.max(1, size.w / 300)}
      />
      {corners.map((c, i) => (
        <circle key={i} cx={c.x} cy={c.y} r={Math.max(3, size.w / 100)} fill="#2b7cff" />
      ))}
    </svg>
  );
}

function NumberField({
  id,
  label,
  value,
  onChange,
  onEnterKey,
  autoFocus,
}: {
  id: string;
  label: string;
  value: number;
  onChange: (v: number) => void;
  onEnterKey: () => void;
  autoFocus?: boolean;
}) {
  return (
    <label className="dialog-field">
      {label}
      <input
        id={id}
        className="tw-input"
        type="number"
        value={Math.round(value)}
        autoFocus={autoFocus}
        onChange={(e) => onChange(Number(e.target.value))}
        onKeyDown={onEnter(onEnterKey)}
      />
    </label>
  );
}

function CropDialog({
  box,
  onChange,
  onClose,
  onApply,
}: {
  box: { x: number; y: number; w: number; h: number };
  onChange: (b: { x: number; y: number; w: number; h: number }) => void;
  onClose: () => void;
  onApply: () => void;
}) {
  return (
    <DialogFrame
      title={translateUi('裁切')}
      onClose={onClose}
      footer={<FooterButtons id="tw-img-crop-ok" onClose={onClose} onApply={onApply} />}
    >
      <p className="dialog-sub">{translateUi('在圖片上拖出要保留的範圍，或輸入數字。')}</p>
      <NumberField
        id="tw-img-crop-x"
        label="X"
        value={box.x}
        autoFocus
        onChange={(x) => onChange({ ...box, x })}
        onEnterKey={onApply}
      />
      <NumberField
        id="tw-img-crop-y"
        label="Y"
        value={box.y}
        onChange={(y) => onChange({ ...box, y })}
        onEnterKey={onApply}
      />
      <NumberField
        id="tw-img-crop-w"
        label={translateUi('寬')}
        value={box.w}
        onChange={(w) => onChange({ ...box, w })}
        onEnterKey={onApply}
      />
      <NumberField
        id="tw-img-crop-h"
        label={translateUi('高')}
        value={box.h}
        onChange={(h) => onChange({ ...box, h })}
        onEnterKey={onApply}
      />
    </DialogFrame>
  );
}

function FooterButtons({
  id,
  onClose,
  onApply,
  disabled = false,
  label,
}: {
  id: string;
  onClose: () => void;
  onApply: () => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <>
      <button type="button" onClick={onClose}>
        {translateUi('取消')}
      </button>
      <button id={id} type="button" data-default="true" disabled={disabled} onClick={onApply}>
        {label ?? translateUi('套用')}
      </button>
    </>
  );
}

function SizeDialog({
  size,
  onClose,
  onApply,
}: {
  size: { w: number; h: number };
  onClose: () => void;
  onApply: (op: ImageOp | null) => void;
}) {
  const [w, setW] = useState(size.w);
  const [h, setH] = useState(size.h);
  const [error, setError] = useState<string | null>(null);
  const apply = () => {
    const op = resizeOp(w, h, size);
    if (typeof op === 'string') setError(op);
    else onApply(op);
  };
  return (
    <DialogFrame
      title={translateUi('大小')}
      onClose={onClose}
      footer={<FooterButtons id="tw-img-size-ok" onClose={onClose} onApply={apply} />}
    >
      <NumberField
        id="tw-img-size-w"
        label={translateUi('寬')}
        value={w}
        autoFocus
        onChange={setW}
        onEnterKey={apply}
      />
      <NumberField
        id="tw-img-size-h"
        label={translateUi('高')}
        value={h}
        onChange={setH}
        onEnterKey={apply}
      />
      {error && (
        <p id="tw-img-size-error" className="pdf-warn" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

function TextDialog({
  onClose,
  onApply,
}: {
  onClose: () => void;
  onApply: (text: string) => void;
}) {
  const [text, setText] = useState('');
  const apply = () => text.trim() !== '' && onApply(text);
  return (
    <DialogFrame
      title={translateUi('文字')}
      onClose={onClose}
      footer={
        <FooterButtons
          id="tw-img-text-ok"
          onClose={onClose}
          onApply={apply}
          disabled={text.trim() === ''}
        />
      }
    >
      <label className="dialog-field">
        {translateUi('文字')}
        <input
          id="tw-img-text"
          className="tw-input"
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onEnter(apply)}
        />
      </label>
    </DialogFrame>
  );
}

const kCornerNames = ['左上', '右上', '右下', '左下'];

function DocumentDialog({
  corners,
  onChange,
  onClose,
  onApply,
}: {
  corners: Point[];
  onChange: (c: Point[]) => void;
  onClose: () => void;
  onApply: (ratio: DocumentRatio) => void;
}) {
  const [ratio, setRatio] = useState<'free' | 'a4' | 'letter' | 'own'>('free');
  const [own, setOwn] = useState({ w: 3, h: 4 });
  const chosen: DocumentRatio = ratio === 'own' ? { kind: 'own', ...own } : { kind: ratio };
  const out = corners.length === 4 ? documentSize(corners, chosen) : { w: 0, h: 0 };
  const ok = corners.length === 4 && out.w >= 2 && out.h >= 2 && cornersClockwise(corners);
  const apply = () => ok && onApply(chosen);
  const set = (i: number, p: Partial<Point>) =>
    onChange(corners.map((c, j) => (j === i ? { ...c, ...p } : c)));
  return (
    <DialogFrame
      title={translateUi('文件校正')}
      onClose={onClose}
      footer={<FooterButtons id="tw-img-doc-ok" onClose={onClose} onApply={apply} disabled={!ok} />}
    >
      <p className="dialog-sub">{translateUi('拖動圖片上的四個角，或輸入座標。')}</p>
      <label className="dialog-field">
        {translateUi('比例')}
        <select
          id="tw-img-doc-ratio"
          autoFocus
          value={ratio}
          onChange={(e) => setRatio(e.target.value as typeof ratio)}
          onKeyDown={onEnter(apply)}
        >
          <option value="free">{translateUi('依四角')}</option>
          <option value="a4">A4</option>
          <option value="letter">Letter</option>
          <option value="own">{translateUi('自訂比例')}</option>
        </select>
      </label>
      {ratio === 'own' && (
        <span className="pdf-merge-add">
          <NumberField
            id="tw-img-doc-own-w"
            label={translateUi('寬')}
            value={own.w}
            onChange={(w) => setOwn({ ...own, w })}
            onEnterKey={apply}
          />
          <NumberField
            id="tw-img-doc-own-h"
            label={translateUi('高')}
            value={own.h}
            onChange={(h) => setOwn({ ...own, h })}
            onEnterKey={apply}
          />
        </span>
      )}
      {corners.map((c, i) => (
        <span key={i} className="pdf-merge-add">
          <NumberField
            id={`tw-img-doc-x${i}`}
            label={`${translateUi(kCornerNames[i])} X`}
            value={c.x}
            onChange={(x) => set(i, { x })}
            onEnterKey={apply}
          />
          <NumberField
            id={`tw-img-doc-y${i}`}
            label="Y"
            value={c.y}
            onChange={(y) => set(i, { y })}
            onEnterKey={apply}
          />
        </span>
      ))}
      <p id="tw-img-doc-size">{translateUi('{0} × {1} 像素', String(out.w), String(out.h))}</p>
    </DialogFrame>
  );
}

const kFormatLabels: Record<ImageExportFormat, string> = {
  png: 'PNG',
  jpeg: 'JPEG',
  webp: 'WebP(無損)',
  bmp: 'BMP',
  gif: 'GIF',
  exr: 'OpenEXR',
  hdr: 'Radiance HDR',
  psd: 'Photoshop PSD(保留圖層)',
};

function ExportDialog({
  path,
  facts,
  ops,
  drawings,
  size,
  onClose,
  onDone,
}: {
  path: string;
  facts: ImageFacts;
  ops: ImageOp[];
  drawings: DrawingObject[];
  size: { w: number; h: number };
  onClose: () => void;
  onDone: (text: string, out: string) => void;
}) {
  const offered = offeredFormats(facts);
  const first = formatOfPath(path);
  const [format, setFormat] = useState<ImageExportFormat>(offered.includes(first) ? first : 'png');
  const [out, setOut] = useState(editedPath(path, format));
  const [quality, setQuality] = useState(90);
  const [token, setToken] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const [backup, setBackup] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const losses = exportLosses(facts, format);
  const run = async () => {
    if (busy || out.trim() === '') return;
    setBusy(true);
    setError(null);
    try {
      // The drawing objects go after every other step: one layer each in a layered file, which
      // also stores them to be edited again, else drawn together as one overlay.
      const layered = format === 'psd';
      const drawn = drawingOps(drawings, layered, (list) => renderObjectsPng(list, size.w, size.h));
      const done = await api.imgExport(
        path,
        [...ops, ...drawn],
        out.trim(),
        format,
        quality,
        token,
        token === null ? null : backup,
        layered && drawings.length > 0 ? twDocument(drawings, size.w, size.h) : null,
      );
      const name = done.path.slice(done.path.lastIndexOf('/') + 1);
      onDone(
        translateUi(
          '已儲存 {0}({1}×{2},{3})',
          name,
          String(done.width),
          String(done.height),
          sizeText(done.bytes),
        ),
        done.path,
      );
    } catch (err) {
      const text = failureText(err);
      const q = outputQuestion(text);
      if (q?.kind === 'exists' || q?.kind === 'changed') {
        setToken(q.token);
        setChanged(q.kind === 'changed');
      } else setError(translateUi(text));
    } finally {
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={translateUi('匯出圖片')}
      onClose={onClose}
      busy={busy}
      footer={
        <FooterButtons
          id="tw-img-export-ok"
          onClose={onClose}
          onApply={() => void run()}
          disabled={busy || out.trim() === ''}
          label={
            busy
              ? translateUi('處理中…')
              : token !== null
                ? translateUi('取代舊檔')
                : translateUi('儲存')
          }
        />
      }
    >
      <label className="dialog-field">
        {translateUi('存到')}
        <input
          id="tw-img-export-out"
          className="tw-input"
          autoFocus
          value={out}
          spellCheck={false}
          onChange={(e) => {
            setOut(e.target.value);
            setToken(null);
          }}
          onKeyDown={onEnter(() => void run())}
        />
      </label>
      <label className="dialog-field">
        {translateUi('格式')}
        <select
          id="tw-img-export-format"
          value={format}
          onKeyDown={onEnter(() => void run())}
          onChange={(e) => {
            const f = e.target.value as ImageExportFormat;
            setFormat(f);
            setOut(withFormat(out, f));
            setToken(null);
          }}
        >
          {offered.map((f) => (
            <option key={f} value={f}>
              {translateUi(kFormatLabels[f])}
            </option>
          ))}
        </select>
      </label>
      {format === 'jpeg' && (
        <label className="dialog-field">
          {translateUi('品質 {0}', String(quality))}
          <input
            id="tw-img-export-quality"
            type="range"
            min={30}
            max={100}
            value={quality}
            onChange={(e) => setQuality(Number(e.target.value))}
          />
        </label>
      )}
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
            id="tw-img-export-backup"
            label={translateUi('取代前先把舊檔壓縮備份成同資料夾的 .zip')}
            checked={backup}
            onChange={setBackup}
          />
        </div>
      )}
      {error && (
        <p id="tw-img-export-error" className="pdf-warn" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}
