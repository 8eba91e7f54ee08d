// The modal box inside which the pages show their dialogs: head with title and close button,
// body, optional footer, over a dimmed backdrop. It keeps the keyboard inside while open and
// gives focus back to where it was when it closes. The keyboard rule of every dialog lives here:
// the focus starts on the first field or the default button (never on the head's close button),
// Enter in a text field presses the default button, Escape closes.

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

const FIELD = 'input:not([type="hidden"]), select, textarea';

// Inputs in which Enter has no meaning of its own: Enter there submits the dialog.
const TEXT_INPUT_TYPES = new Set([
  'text',
  'search',
  'password',
  'number',
  'email',
  'url',
  'tel',
  'date',
  'time',
]);

function enabled(el: HTMLElement | null | undefined): el is HTMLElement {
  return !!el && el.isConnected && !(el as HTMLButtonElement).disabled;
}

/**
 * The default button of a dialog box: a footer button marked `data-default`, else the footer
 * button that took the focus as the dialog opened, else the footer's last button that does not
 * destroy anything. Null when there is none or it is disabled.
 */
export function defaultButtonOf(
  box: HTMLElement,
  focusedAtOpen?: HTMLElement | null,
): HTMLElement | null {
  const footer = box.querySelector<HTMLElement>(':scope > .tw-dialog-footer');
  if (!footer) return null;
  const marked = footer.querySelector<HTMLElement>('button[data-default="true"]');
  if (marked) return enabled(marked) ? marked : null;
  if (enabled(focusedAtOpen) && footer.contains(focusedAtOpen)) return focusedAtOpen;
  // Chosen among the drawn buttons, disabled ones too: a start that waits for its form is still
  // the default, and Enter then presses nothing rather than the button beside it.
  const buttons = [...footer.querySelectorAll<HTMLElement>('button')].filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[hidden], [inert]'),
  );
  const chosen = [...buttons].reverse().find((el) => !el.classList.contains('danger'));
  return enabled(chosen) ? chosen : null;
}

/**
 * Where the focus goes when a dialog opens (or when the element that held it went away): the
 * first field of the body, else the default button, else the first element of the body or the
 * footer that takes the focus, else the box itself. The head's buttons only take it by Tab.
 */
export function initialFocusOf(box: HTMLElement): HTMLElement {
  const body = box.querySelector<HTMLElement>(':scope > .tw-dialog-body');
  const footer = box.querySelector<HTMLElement>(':scope > .tw-dialog-footer');
  const inBody = body ? focusableIn(body) : [];
  return (
    inBody.find((el) => el.matches(FIELD)) ??
    defaultButtonOf(box) ??
    inBody[0] ??
    (footer ? focusableIn(footer)[0] : undefined) ??
    box
  );
}

/** A key press inside a text field that the field leaves to its dialog. */
function submitsForm(event: KeyboardEvent<HTMLDivElement>): boolean {
  if (event.key !== 'Enter' || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey)
    return false;
  const target = event.target as HTMLElement;
  if (!(target instanceof HTMLInputElement)) return false;
  return TEXT_INPUT_TYPES.has(target.type || 'text');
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
  // Where the focus was before the dialog: read while the frame first renders, before an
  // element of the dialog takes it as it mounts (autoFocus).
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  const [maximized, setMaximized] = useState(false);
  // The footer button that took the focus as the dialog opened (its autoFocus): the default.
  const focusedAtOpen = useRef<HTMLElement | null>(null);
  const close = onClose ?? (() => panelStore.setDialog(null));
  // The latest props for the document listener, which is installed once.
  const live = useRef({ busy, close });
  live.current = { busy, close };

  const topmost = () => openFrames[openFrames.length - 1] === token;

  useEffect(() => {
    openFrames.push(token);
    const el = box.current!;
    // An element that took focus as it mounted (autoFocus) keeps it.
    if (el.contains(document.activeElement))
      focusedAtOpen.current = document.activeElement as HTMLElement;
    else initialFocusOf(el).focus();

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

  // A change of the dialog's content may take away the element that held the focus (a running
  // phase's stop button giving way to the result): the focus then comes back into the box, so
  // the keys reach the dialog instead of the page behind it.
  useEffect(() => {
    const now = document.activeElement;
    if (box.current && topmost() && (now === null || now === document.body))
      initialFocusOf(box.current).focus();
  });

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // A dialog drawn over this one (its own nested confirmation) handles its own keys.
    const owner = (event.target as HTMLElement).closest?.('[role="dialog"], [role="alertdialog"]');
    if (owner && owner !== box.current) return;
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
    if (event.defaultPrevented || !submitsForm(event)) return;
    const button = defaultButtonOf(box.current!, focusedAtOpen.current);
    if (button) {
      event.preventDefault();
      button.click();
    }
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
