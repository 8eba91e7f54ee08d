// The modal box inside which the pages show their dialogs: head with title and close button,
// body, optional footer, over a dimmed backdrop. It keeps the keyboard inside while open and
// gives focus back to where it was when it closes.

import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import './components.css';

export type DialogSize = 'small' | 'medium' | 'large';

export interface DialogFrameProps {
  title: ReactNode;
  sub?: ReactNode;
  actions?: ReactNode;
  footer?: ReactNode;
  onClose?: () => void;
  busy?: boolean;
  light?: boolean;
  size?: DialogSize;
  compact?: boolean;
  maximizable?: boolean;
  workspace?: boolean;
  portal?: boolean;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  children?: ReactNode;
}

// The open frames in opening order; only the last one answers Escape and backdrop presses.
const openFrames: object[] = [];

const pendingChecks: (() => boolean)[] = [];
const promptsPending = () => pendingChecks.some((check) => check());

/**
 * Tells the frames one way to learn that a prompt which must keep the keyboard (a host-key
 * question, a copy conflict) is waiting; while any is, the frames leave Escape and key presses
 * alone.
 */
export function setPromptsPending(check: () => boolean): void {
  pendingChecks.push(check);
}

const FOCUSABLE =
  'button, input, select, textarea, a[href], [tabindex], [contenteditable]:not([contenteditable="false"]), summary';

/** The elements inside `root` that Tab can reach, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !el.closest('[hidden], [inert]') &&
      el.getClientRects().length > 0,
  );
}

function ignoredKey(event: {
  repeat: boolean;
  nativeEvent?: { isComposing?: boolean };
  isComposing?: boolean;
}): boolean {
  return event.repeat || event.nativeEvent?.isComposing === true || event.isComposing === true;
}

export function DialogFrame({
  title,
  sub,
  actions,
  footer,
  onClose,
  busy = false,
  light = false,
  size = 'small',
  compact = false,
  maximizable = false,
  workspace = false,
  portal = false,
  onKeyDown,
  children,
}: DialogFrameProps) {
  const box = useRef<HTMLDivElement>(null);
  const [token] = useState(() => ({}));
  const [maximized, setMaximized] = useState(false);
  const close = onClose ?? (() => panelStore.setDialog(null));
  // The latest props for the document listener, which is installed once.
  const live = useRef({ busy, close });
  live.current = { busy, close };

  const topmost = () => openFrames[openFrames.length - 1] === token;

  useEffect(() => {
    openFrames.push(token);
    const before = document.activeElement as HTMLElement | null;
    const el = box.current!;
    // An element that took focus as it mounted (autoFocus) keeps it.
    if (!el.contains(document.activeElement)) (focusableIn(el)[0] ?? el).focus();

    const onDocumentKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || ignoredKey(event) || !topmost()) return;
      if (promptsPending() || live.current.busy) return;
      event.preventDefault();
      event.stopPropagation();
      live.current.close();
    };
    document.addEventListener('keydown', onDocumentKey);
    return () => {
      document.removeEventListener('keydown', onDocumentKey);
      openFrames.splice(openFrames.indexOf(token), 1);
      const now = document.activeElement;
      const unclaimed = now === null || now === document.body || el.contains(now);
      if (before && before.isConnected && unclaimed) before.focus();
    };
    // The frame registers once for its lifetime; `live` carries the props that change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (ignoredKey(event) || promptsPending()) return;
    if (event.key === 'Tab') {
      const items = focusableIn(box.current!);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? at <= 0
          ? items.length - 1
          : at - 1
        : at === items.length - 1 || at < 0
          ? 0
          : at + 1;
      event.preventDefault();
      items[next].focus();
      return;
    }
    onKeyDown?.(event);
  };

  const backdropDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (light && !busy && topmost()) close();
  };

  const shownSize = maximized ? 'large' : size;
  const closeLabel = translateUi('關閉對話框');
  const frame = (
    <div className="tw-dialog-backdrop" onMouseDown={backdropDown}>
      <div
        ref={box}
        className={`tw-dialog tw-dialog-${shownSize}${compact ? ' compact' : ''}`}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={keyDown}
      >
        <div className="tw-dialog-head">
          <div className="tw-dialog-titles">
            <h2 className="tw-dialog-title">{title}</h2>
            {sub !== undefined && sub !== null && <div className="tw-dialog-sub">{sub}</div>}
          </div>
          {actions}
          {maximizable && (
            <button
              type="button"
              className="tw-dialog-headbutton"
              title={maximized ? translateUi('還原對話框大小') : translateUi('最大化對話框')}
              aria-label={maximized ? translateUi('還原對話框大小') : translateUi('最大化對話框')}
              onClick={() => setMaximized((m) => !m)}
            >
              {maximized ? '❐' : '□'}
            </button>
          )}
          <button
            type="button"
            className="tw-dialog-headbutton tw-dialog-close"
            aria-label={closeLabel}
            title={translateUi('關閉對話框 (Esc)')}
            disabled={busy}
            onClick={close}
          >
            ✕
          </button>
        </div>
        <div className={workspace ? 'tw-dialog-body workspace' : 'tw-dialog-body'}>{children}</div>
        {footer !== undefined && footer !== null && (
          <div className="tw-dialog-footer">{footer}</div>
        )}
      </div>
    </div>
  );
  return portal ? createPortal(frame, document.body) : frame;
}

/** A footer button that closes the open dialog and does nothing else. */
export function DismissButton({
  id,
  autoFocus,
  disabled,
  children,
}: {
  id?: string;
  autoFocus?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      id={id}
      type="button"
      className="tw-button"
      autoFocus={autoFocus}
      disabled={disabled}
      onClick={() => panelStore.setDialog(null)}
    >
      {children}
    </button>
  );
}
