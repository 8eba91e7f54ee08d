// The file list's own context menu: opened at the pointer, kept 6 px inside the window, closed by
// any pointer press outside it, any key or the window losing focus. Items whose actions the page
// cannot carry out yet are shown disabled.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { translateUi } from '../../core/lang';
import { panelStore, type Entry, type View } from '../../core/panelStore';
import { menuColumns } from './menuItems';
import { openCursorEntry } from './open';

/** The actions the menu runs itself, by id. */
const runners: Record<string, (side: number) => void> = {
  'nav.enter': (side) => void openCursorEntry(side),
  'file.select': (side) => panelStore.toggleSelect(side, false),
  'nav.refresh': (side) => void panelStore.reload(side),
  'view.list': (side) => panelStore.setView(side, 'list'),
  'view.detail': (side) => panelStore.setView(side, 'detail'),
  'view.thumbs': (side) => panelStore.setView(side, 'thumbs'),
};

export interface MenuRequest {
  side: number;
  x: number;
  y: number;
  /** Opened on the list's empty area: the menu of the folder itself. */
  background: boolean;
}

const MARGIN = 6;

export function ContextMenu({
  request,
  entry,
  selected,
  view,
  onClose,
}: {
  request: MenuRequest;
  entry: Entry | null;
  selected: boolean;
  view: View;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ left: request.x, top: request.y });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const clamp = (v: number, size: number, room: number) =>
      Math.max(MARGIN, Math.min(v, room - MARGIN - size));
    setAt({
      left: clamp(request.x, width, window.innerWidth),
      top: clamp(request.y, height, window.innerHeight),
    });
  }, [request.x, request.y]);

  useEffect(() => {
    const press = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('pointerdown', press, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('pointerdown', press, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);

  const columns = menuColumns(entry, selected, view);
  // Drawn at the page's top level: the list it belongs to clips and contains what it holds.
  return createPortal(
    <div
      ref={box}
      className="tw-list-menu"
      role="menu"
      style={{ left: at.left, top: at.top }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      {columns.map((items, c) => (
        <div className="menu-column" key={c}>
          {items.map((item, i) =>
            item === 'separator' ? (
              <div className="menu-sep" role="separator" key={`s${i}`} />
            ) : (
              <button
                type="button"
                role="menuitem"
                key={item.action}
                data-action={item.action}
                disabled={!(item.action in runners)}
                onClick={() => {
                  onClose();
                  runners[item.action]?.(request.side);
                }}
              >
                {(item.mark ?? '') + translateUi(item.label)}
              </button>
            ),
          )}
        </div>
      ))}
    </div>,
    document.body,
  );
}
