// The image editor's panels for its drawing objects: the style of the picked object with the
// saved styles, and the sticker dialog.

import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { translateUi } from '../../core/lang';
import { CheckRow, onEnter } from '../../components/fields';
import { DialogFrame } from '../../components/DialogFrame';
import { failureText } from '../pdfTools';
import {
  STICKERS,
  colourOf,
  firstStroke,
  newSavedStyle,
  objectColour,
  readSavedStyles,
  strokeWidth,
  styleSource,
  withSavedStyle,
  withStroke,
  type DrawingObject,
  type SavedStyle,
  type Sticker,
} from './objects';

/** The saved styles: read once, and a save that stores one more. */
export function useSavedStyles(onError: (text: string) => void) {
  const [saved, setSaved] = useState<SavedStyle[]>([]);
  useEffect(() => {
    let live = true;
    api.edImageStyles().then(
      (text) => live && setSaved(readSavedStyles(text)),
      () => live && setSaved([]),
    );
    return () => {
      live = false;
    };
  }, []);
  const save = async (o: DrawingObject) => {
    const next = [...saved, newSavedStyle(saved, styleSource(o), Date.now())];
    try {
      await api.edImageStylesSave(JSON.stringify(next));
      setSaved(next);
    } catch (err) {
      onError(translateUi(failureText(err)));
    }
  };
  return { saved, save };
}

function percent(v: unknown): number {
  return typeof v === 'number' && isFinite(v) ? Math.round(Math.min(Math.max(v, 0), 1) * 100) : 100;
}

/** The style of the picked object: fill, outline, opacity and shadow, and the saved styles. */
export function StylePanel({
  object,
  onChange,
  saved,
  onSave,
}: {
  object: DrawingObject;
  onChange: (o: DrawingObject) => void;
  saved: SavedStyle[];
  onSave: () => void;
}) {
  const [pick, setPick] = useState('');
  const chosen = saved.find((s) => s.id === pick) ?? saved[0];
  const fillIsColour = object.kind === 'text' || object.kind === 'badge';
  const fill = fillIsColour ? objectColour(object) : colourOf(object.style.fill);
  const stroke = colourOf(firstStroke(object).color);
  const setStyle = (change: Record<string, unknown>) =>
    onChange({ ...object, style: { ...object.style, ...change } });
  return (
    <div
      className="image-tools"
      id="tw-img-style-bar"
      role="toolbar"
      aria-label={translateUi('樣式')}
    >
      {!fillIsColour && (
        <CheckRow
          id="tw-img-style-fill-on"
          label={translateUi('填色')}
          checked={fill !== null}
          onChange={(on) => setStyle({ fill: on ? (stroke ?? '#ffffff') : null })}
        />
      )}
      <input
        id="tw-img-style-fill"
        type="color"
        aria-label={translateUi('填色')}
        value={fill ?? '#ffffff'}
        onChange={(e) => setStyle({ fill: e.target.value })}
      />
      <CheckRow
        id="tw-img-style-stroke-on"
        label={translateUi('外框')}
        checked={stroke !== null}
        onChange={(on) =>
          onChange(withStroke(object, on ? { color: '#000000', width: strokeWidth(object) } : null))
        }
      />
      <input
        id="tw-img-style-stroke"
        type="color"
        aria-label={translateUi('外框顏色')}
        value={stroke ?? '#000000'}
        onChange={(e) => onChange(withStroke(object, { color: e.target.value }))}
      />
      <label>
        {translateUi('外框粗細')}
        <input
          id="tw-img-style-stroke-width"
          className="tw-input"
          type="number"
          min={0}
          max={200}
          value={Math.round(strokeWidth(object))}
          onChange={(e) => {
            const width = Math.min(Math.max(Math.round(Number(e.target.value)) || 0, 0), 200);
            onChange(withStroke(object, { color: stroke ?? '#000000', width }));
          }}
        />
      </label>
      <label>
        {translateUi('不透明度')}
        <input
          id="tw-img-style-opacity"
          className="tw-input"
          type="number"
          min={0}
          max={100}
          value={percent(object.style.opacity)}
          onChange={(e) =>
            setStyle({ opacity: Math.min(Math.max(Number(e.target.value) || 0, 0), 100) / 100 })
          }
        />
      </label>
      <CheckRow
        id="tw-img-style-shadow"
        label={translateUi('陰影')}
        checked={typeof object.style.dropShadow === 'object' && object.style.dropShadow !== null}
        onChange={(on) => {
          const size = Number(object.size) || 4;
          setStyle({
            dropShadow: on
              ? {
                  color: 'rgba(0,0,0,0.5)',
                  blur: Math.max(4, size / 2),
                  x: Math.max(2, size / 6),
                  y: Math.max(2, size / 6),
                }
              : null,
          });
        }}
      />
      <button id="tw-img-style-save" type="button" onClick={onSave}>
        {translateUi('儲存樣式')}
      </button>
      {saved.length > 0 && (
        <>
          <select
            id="tw-img-style-saved"
            aria-label={translateUi('我的樣式')}
            value={chosen?.id ?? ''}
            onChange={(e) => setPick(e.target.value)}
          >
            {saved.map((s) => (
              <option key={s.id} value={s.id}>
                {typeof s.name === 'string' ? s.name : s.id}
              </option>
            ))}
          </select>
          <button
            id="tw-img-style-apply"
            type="button"
            onClick={() => chosen && onChange(withSavedStyle(object, chosen))}
          >
            {translateUi('套用樣式')}
          </button>
        </>
      )}
    </div>
  );
}

const kStickerNames: Record<Sticker, string> = {
  number: '編號',
  check: '打勾',
  cross: '打叉',
  star: '星號',
};

/** The sticker dialog: which sticker, a numbered one's number; Enter places it. */
export function StickerDialog({
  next,
  onClose,
  onApply,
}: {
  next: number;
  onClose: () => void;
  onApply: (sticker: Sticker, n: number) => void;
}) {
  const [sticker, setSticker] = useState<Sticker>('number');
  const [n, setN] = useState(next);
  const apply = () => onApply(sticker, Math.min(Math.max(Math.round(n) || 0, 0), 999));
  return (
    <DialogFrame
      title={translateUi('貼紙')}
      onClose={onClose}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button id="tw-img-sticker-ok" type="button" data-default="true" onClick={apply}>
            {translateUi('套用')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('貼紙')}
        <select
          id="tw-img-sticker"
          autoFocus
          value={sticker}
          onChange={(e) => setSticker(e.target.value as Sticker)}
          onKeyDown={onEnter(apply)}
        >
          {STICKERS.map((s) => (
            <option key={s} value={s}>
              {translateUi(kStickerNames[s])}
            </option>
          ))}
        </select>
      </label>
      {sticker === 'number' && (
        <label className="dialog-field">
          {translateUi('號碼')}
          <input
            id="tw-img-sticker-n"
            className="tw-input"
            type="number"
            min={0}
            max={999}
            value={n}
            onChange={(e) => setN(Number(e.target.value))}
            onKeyDown={onEnter(apply)}
          />
        </label>
      )}
    </DialogFrame>
  );
}
