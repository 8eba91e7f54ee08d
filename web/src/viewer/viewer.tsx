// The page of an F3 viewer window: it takes its window's request once, shows the lister for the
// requested file (the same one the main window opens in place), titles the window after the
// file shown, and closes its window when the lister is dismissed.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../core/api';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import { itemName } from '../core/paths';
import { useStore } from '../main/useStore';
import { mountPage } from '../page';
import { currentWindow } from '../shell';
import { ListerDialog } from './ListerDialog';
import { viewerRequestOf } from './request';
import '../components/components.css';
import './viewer.css';

function ViewerPage() {
  const dialog = useStore((s) => s.dialog);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(false);
  const shown = useRef(false);

  useEffect(() => {
    // The request is handed out once: a second ask (a remount) would only find it gone.
    if (asked.current) return;
    asked.current = true;
    api.viewerReady().then(
      (answer) => {
        const request = viewerRequestOf(answer);
        if (request) panelStore.setDialog({ type: 'viewer', ...request });
        else setError(translateUi('沒有要檢視的檔案'));
      },
      (err) => setError(errorText(err)),
    );
  }, []);

  useEffect(() => {
    if (dialog?.type === 'viewer') {
      shown.current = true;
    } else if (shown.current && dialog === null) {
      void currentWindow.close();
    }
  }, [dialog]);

  // The file shown now: the first one, or the one stepped to.
  const [shownPath, setShownPath] = useState<string | null>(null);
  const onPath = useCallback((path: string) => {
    setShownPath(path);
    const title = `${itemName(path) || path} - F3`;
    document.title = title;
    currentWindow.setTitle(title).catch(() => undefined);
  }, []);

  return (
    <main className="tw-page viewer-page">
      <header
        className="viewer-titlebar"
        onMouseDown={() => currentWindow.startDragging().catch(() => undefined)}
      >
        <h1>
          <span className="viewer-name">
            {dialog?.type === 'viewer' ? itemName(shownPath ?? dialog.path) : translateUi('檢視器')}
          </span>
          <span className="viewer-tag">F3</span>
        </h1>
      </header>
      {error !== null && (
        <div className="viewer-error" role="alert">
          {error}
        </div>
      )}
      {dialog?.type === 'viewer' && <ListerDialog dialog={dialog} onPath={onPath} />}
      <ViewerToasts />
    </main>
  );
}

/** The notes the views leave (a value copied, a failure), as the main window shows them. */
function ViewerToasts() {
  const toasts = useStore((s) => s.toasts);
  return (
    <div className="viewer-toasts" aria-live="polite">
      {toasts.map((t) => (
        <div
          key={t.id}
          className={`toast ${t.kind}`}
          role={t.kind === 'error' ? 'alert' : 'status'}
        >
          {t.text}
        </div>
      ))}
    </div>
  );
}

mountPage(<ViewerPage />);
