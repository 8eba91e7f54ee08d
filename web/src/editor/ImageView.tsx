// The editor's image view: the picture (or, for a format the web view cannot draw, the PNG the
// back end rendered of it), its information and its EXIF panel. I shows or hides the panel and
// moves the focus into it; Tab reaches it too.

import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../core/api';
import type { ImageFacts } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { ExifPanel } from '../components/ExifPanel';
import { checkedUrl } from '../shell';
import { factLines } from './image';
import { ImageEditor } from './imageEdit/ImageEditor';

type Facts =
  { state: 'loading' } | { state: 'failed'; text: string } | { state: 'shown'; facts: ImageFacts };

export function ImageView({ path }: { path: string }) {
  const [facts, setFacts] = useState<Facts>({ state: 'loading' });
  const [exifShown, setExifShown] = useState(true);
  const [drawFailed, setDrawFailed] = useState(false);
  // Bumped when an export replaced the source: the picture is read again.
  const [version, setVersion] = useState(0);
  const [savedNote, setSavedNote] = useState<string | null>(null);
  const [toolsSlot, setToolsSlot] = useState<HTMLDivElement | null>(null);
  useEffect(() => setSavedNote(null), [path]);
  const panel = useRef<HTMLElement>(null);
  const view = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    setFacts({ state: 'loading' });
    setDrawFailed(false);
    api.imgInfo(path).then(
      (facts) => {
        if (!live) return;
        setFacts({ state: 'shown', facts });
      },
      (err: unknown) => live && setFacts({ state: 'failed', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [path, version]);

  // The picture takes the focus once it is shown, so I and Tab work at once.
  const shownFacts = facts.state === 'shown' ? facts.facts : null;
  useEffect(() => {
    if (shownFacts) view.current?.focus();
  }, [shownFacts]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
      if (event.key.toLowerCase() !== 'i') return;
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA')) return;
      event.preventDefault();
      setExifShown((shown) => {
        if (!shown) requestAnimationFrame(() => panel.current?.focus());
        else requestAnimationFrame(() => view.current?.focus());
        return !shown;
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (facts.state === 'failed')
    return (
      <p id="tw-image-error" className="dialog-error" role="alert">
        {facts.text}
      </p>
    );
  if (facts.state === 'loading') return <p className="image-loading">{translateUi('讀取中…')}</p>;
  const shown = facts.facts.preview ?? path;
  return (
    <div className="image-page">
      <div className="image-view">
        <div id="tw-image-view" ref={view} className="image-picture" tabIndex={0}>
          {drawFailed ? (
            <p className="dialog-error">{translateUi('無法顯示這張圖片')}</p>
          ) : (
            <>
              <img
                id="tw-image-picture"
                className="image-source"
                src={checkedUrl(shown, 'image')}
                alt=""
                onError={() => setDrawFailed(true)}
              />
              <ImageEditor
                key={`${version}:${path}`}
                path={path}
                facts={facts.facts}
                initialNote={savedNote}
                toolsSlot={toolsSlot}
                onReload={(note) => {
                  setSavedNote(note);
                  setVersion((v) => v + 1);
                }}
              />
            </>
          )}
        </div>
        <aside className="image-side">
          <ul id="tw-image-facts" className="image-facts">
            {factLines(facts.facts).map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
          {exifShown && <ExifPanel id="tw-image-exif" ref={panel} path={path} />}
        </aside>
      </div>
      <div ref={setToolsSlot} className="image-tools-slot" />
    </div>
  );
}
