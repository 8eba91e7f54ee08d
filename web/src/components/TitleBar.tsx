// The title bar every window draws in place of the system's caption: logo, title, the caller's
// buttons, and the window buttons. The bar itself, the brand and the spacer move the window when
// dragged; the buttons do not.

import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { currentWindow } from '../shell';
import { translateUi } from '../core/lang';
import './components.css';

export interface TitleBarProps {
  icon?: string;
  title: string;
  indicator?: ReactNode;
  actions?: ReactNode;
  onAbout?: () => void;
  onClose?: () => void;
  closeLabel?: string;
}

/** A press of the left button on the drag region itself (not on a control inside it). */
function startDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.detail > 1) return;
  const target = event.target as HTMLElement;
  if (target.closest('button, input, select, textarea, a, [role="button"]')) return;
  currentWindow.startDragging().catch(() => {
    // No press to drag from (the shell saw none): the window stays where it is.
  });
}

function Glyph({ d }: { d: string }) {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d={d} fill="none" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

export function TitleBar({
  icon,
  title,
  indicator,
  actions,
  onAbout,
  onClose,
  closeLabel,
}: TitleBarProps) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const ask = () => {
      currentWindow.isMaximized().then(
        (on) => live && setMaximized(on === true),
        () => undefined,
      );
    };
    ask();
    window.addEventListener('resize', ask);
    return () => {
      live = false;
      window.removeEventListener('resize', ask);
    };
  }, []);

  const about = translateUi('關於 Tarnwright Desk');
  const maxLabel = maximized ? translateUi('還原視窗大小') : translateUi('最大化');
  const close = closeLabel ?? translateUi('關閉');

  return (
    <div className="tw-titlebar" data-drag-region onMouseDown={startDrag}>
      <div className="tw-titlebar-brand" data-drag-region>
        {icon && <img className="tw-titlebar-logo" src={icon} alt="" draggable={false} />}
        <h1 className="tw-titlebar-title">{title}</h1>
        {indicator}
      </div>
      <div className="tw-titlebar-spacer" data-drag-region />
      <div className="tw-titlebar-actions">
        {actions}
        {onAbout && (
          <button
            type="button"
            id="tw-open-about"
            className="tw-titlebar-button"
            title={about}
            aria-label={about}
            onClick={onAbout}
          >
            <svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true">
              <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
              <path d="M8 7v4.5M8 4.5v1" stroke="currentColor" strokeWidth="1.5" />
            </svg>
          </button>
        )}
      </div>
      <div className="tw-window-buttons">
        <button
          type="button"
          className="tw-window-button"
          title={translateUi('最小化')}
          aria-label={translateUi('最小化')}
          onClick={() => currentWindow.minimize().catch(() => undefined)}
        >
          <Glyph d="M3 8.5h10" />
        </button>
        <button
          type="button"
          className="tw-window-button"
          title={maxLabel}
          aria-label={maxLabel}
          onClick={() => currentWindow.toggleMaximize().catch(() => undefined)}
        >
          <Glyph d={maximized ? 'M3.5 5.5h7v7h-7zM5.5 5.5v-2h7v7h-2' : 'M3.5 3.5h9v9h-9z'} />
        </button>
        <button
          type="button"
          className="tw-window-button tw-window-close"
          title={close}
          aria-label={close}
          onClick={() => (onClose ? onClose() : void currentWindow.close().catch(() => undefined))}
        >
          <Glyph d="M4 4l8 8M12 4l-8 8" />
        </button>
      </div>
    </div>
  );
}
