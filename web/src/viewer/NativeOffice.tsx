// The native Office preview, tried before the built-in one: the back end asks the system's own
// previewer to show the document in a window of its own and answers how that ended. "closed"
// means the user closed it; any other answer, or a failure, shows the built-in preview. The
// user may switch to the built-in preview at once; a preview that is left is withdrawn.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../core/api';
import { translateUi } from '../core/lang';

/** A request id of 32 random bits: the back end matches a withdrawal to its preview by it. */
function requestId(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

export function NativeOfficeFirst({
  path,
  tryNative,
  onClosed,
  children,
}: {
  path: string;
  /** False for a document from a server or inside an archive: the built-in preview at once. */
  tryNative: boolean;
  onClosed: () => void;
  children: ReactNode;
}) {
  const [builtIn, setBuiltIn] = useState(!tryNative);
  // The preview that runs now, withdrawn once: when the view goes away or the user switches.
  const running = useRef<number | null>(null);
  const withdraw = () => {
    const id = running.current;
    running.current = null;
    if (id !== null) void api.officePreviewStop(id).catch(() => undefined);
  };
  const closed = useRef(onClosed);
  closed.current = onClosed;
  // The button goes with the switch: the keyboard stays with the view that holds it.
  const button = useRef<HTMLButtonElement>(null);
  const showBuiltIn = () => {
    const held = button.current;
    if (held && document.activeElement === held)
      held.parentElement?.closest<HTMLElement>('[tabindex]')?.focus();
    setBuiltIn(true);
  };

  useEffect(() => {
    setBuiltIn(!tryNative);
    if (!tryNative) return;
    const id = requestId();
    running.current = id;
    let live = true;
    api.officePreviewNative(path, id, translateUi('Office 預覽')).then(
      (answer) => {
        if (!live) return;
        if (answer === 'closed') closed.current();
        else showBuiltIn();
      },
      () => {
        if (live) showBuiltIn();
      },
    );
    return () => {
      live = false;
      withdraw();
    };
  }, [path, tryNative]);

  if (builtIn) return <>{children}</>;
  return (
    <div id="tw-office-native" className="media-view office-native">
      <p className="office-note">{translateUi('正在開啟 Office 預覽…')}</p>
      <button
        id="tw-office-builtin"
        ref={button}
        type="button"
        className="tw-button"
        autoFocus
        onClick={() => {
          withdraw();
          showBuiltIn();
        }}
      >
        {translateUi('改用內建預覽')}
      </button>
    </div>
  );
}
