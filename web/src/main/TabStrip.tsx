// A pane's tabs: switch by click, close by the cross or a middle click, reorder by dragging,
// add with "+", and the three view buttons.

import { useRef, useState, type PointerEvent, type ReactNode } from 'react';
import { MarkIcon } from '../components/Marks';
import { translateUi } from '../core/lang';
import { panelStore, type Pane, type View } from '../core/panelStore';
import { isSearchPath, tabLabel } from '../core/paths';
import { tabDropIndex } from './frame';

const DRAG_START_PX = 5;

interface Drag {
  from: number;
  startX: number;
  to: number;
  moving: boolean;
}

const viewButtons: { view: View; label: string; glyph: string }[] = [
  { view: 'list', label: '簡短列表 (Ctrl+F1)', glyph: '☰' },
  { view: 'detail', label: '詳細資料 (Ctrl+F2)', glyph: '▤' },
  { view: 'thumbs', label: '縮圖 (Ctrl+Shift+F1)', glyph: '▦' },
];

function labelOf(path: string): ReactNode {
  if (!isSearchPath(path)) return tabLabel(path);
  const set = panelStore.searchResultSets.lookup(path);
  return (
    <>
      <MarkIcon mark="🔎" /> {typeof set?.label === 'string' ? set.label : translateUi('搜尋結果')}
    </>
  );
}

export function TabStrip({ side, pane }: { side: number; pane: Pane }) {
  const strip = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  // The click the browser sends right after a real drag must not switch tabs.
  const swallowClick = useRef(false);
  const many = pane.tabs.length > 1;

  const rightEdges = () =>
    [...(strip.current?.querySelectorAll<HTMLElement>('.tab') ?? [])].map(
      (el) => el.getBoundingClientRect().right,
    );

  const down = (event: PointerEvent<HTMLDivElement>, index: number) => {
    swallowClick.current = false;
    if (event.button !== 0 || !many) return;
    if ((event.target as HTMLElement).closest('.tab-close')) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDrag({ from: index, startX: event.clientX, to: index, moving: false });
  };

  const move = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag) return;
    const moving = drag.moving || Math.abs(event.clientX - drag.startX) >= DRAG_START_PX;
    if (!moving) return;
    setDrag({ ...drag, moving, to: tabDropIndex(rightEdges(), event.clientX) });
  };

  const up = () => {
    if (drag?.moving) {
      swallowClick.current = true;
      panelStore.moveTab(side, drag.from, drag.to);
    }
    setDrag(null);
  };

  return (
    <div className="tab-strip">
      <div className="tabs" ref={strip} role="tablist">
        {pane.tabs.map((tab, index) => {
          const dragging = drag?.moving && drag.from === index;
          const target = drag?.moving && drag.to === index && drag.from !== index;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={index === pane.active}
              title={tab.path}
              className={
                'tab' +
                (index === pane.active ? ' active' : '') +
                (dragging ? ' dragging' : '') +
                (target ? (drag!.to < drag!.from ? ' ins-l' : ' ins-r') : '')
              }
              onPointerDown={(e) => down(e, index)}
              onPointerMove={move}
              onPointerUp={up}
              onPointerCancel={() => setDrag(null)}
              onClick={() => {
                if (swallowClick.current) {
                  swallowClick.current = false;
                  return;
                }
                void panelStore.switchTab(side, index);
              }}
              onAuxClick={(e) => {
                if (e.button === 1 && many) panelStore.closeTab(side, index);
              }}
              onMouseDown={(e) => {
                // A middle press would start the browser's auto-scroll.
                if (e.button === 1) e.preventDefault();
              }}
            >
              <span className="tab-label">{labelOf(tab.path)}</span>
              {many && (
                <button
                  type="button"
                  className="tab-close"
                  aria-label={translateUi('關閉標籤')}
                  title={translateUi('關閉標籤')}
                  onClick={(e) => {
                    e.stopPropagation();
                    panelStore.closeTab(side, index);
                  }}
                >
                  ×
                </button>
              )}
            </div>
          );
        })}
        <button
          type="button"
          className="tab-add"
          title={translateUi('新增標籤 (Ctrl+T)')}
          aria-label={translateUi('新增標籤 (Ctrl+T)')}
          onClick={() => void panelStore.addTab(side)}
        >
          +
        </button>
      </div>
      <div className="view-buttons">
        {viewButtons.map(({ view, label, glyph }) => (
          <button
            key={view}
            type="button"
            className={pane.view === view ? 'view-button on' : 'view-button'}
            aria-pressed={pane.view === view}
            title={translateUi(label)}
            aria-label={translateUi(label)}
            onClick={() => panelStore.setView(side, view)}
          >
            {glyph}
          </button>
        ))}
      </div>
    </div>
  );
}
