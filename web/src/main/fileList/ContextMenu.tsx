// The file list's own context menu: opened at the pointer, kept 6 px inside the window, closed by
// any pointer press outside it, any key or the window losing focus. Each item runs its action
// for the menu's side through the action runner, whose gate answers where the action cannot run.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { actionKeyLabel } from '../../core/actions';
import { translateUi } from '../../core/lang';
import type { Entry, View } from '../../core/panelStore';
import { byId, runAction } from '../actionRuns';
import { menuColumns } from './menuItems';

export interface MenuRequest {
  side: number;
  x: number;
  y: number;
  /** Opened on the list's empty area: the menu of the folder itself. */
  background: boolean;
}

const MARGIN = 6;

/** The label of an action's first key, or nothing. */
function keyLabel(id: string): string {
  const action = byId(id);
  return action ? actionKeyLabel(action) : '';
}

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
                onClick={() => {
                  onClose();
                  runAction(item.action, request.side === 1 ? 1 : 0);
                }}
              >
                <span className="menu-label">{(item.mark ?? '') + translateUi(item.label)}</span>
                <span className="menu-key">{keyLabel(item.action)}</span>
              </button>
            ),
          )}
        </div>
      ))}
    </div>,
    document.body,
  );
}
