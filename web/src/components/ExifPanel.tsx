// The EXIF panel of the image views: the picture's EXIF data as titled groups of label and value
// rows, read once per picture. Texts come from the back end and are shown as text nodes only.

import { forwardRef, useEffect, useState } from 'react';
import { api, errorText } from '../core/api';
import type { ImageExifGroup } from '../core/contract.gen';
import { translateBackend, translateUi } from '../core/lang';

type ExifState =
  | { state: 'loading' }
  | { state: 'failed'; text: string }
  | { state: 'shown'; groups: ImageExifGroup[] };

export const ExifPanel = forwardRef<HTMLElement, { path: string; id: string }>(function ExifPanel(
  { path, id },
  ref,
) {
  const [exif, setExif] = useState<ExifState>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    setExif({ state: 'loading' });
    api.imgExif(path).then(
      (groups) => live && setExif({ state: 'shown', groups }),
      (err: unknown) => live && setExif({ state: 'failed', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <section id={id} ref={ref} className="exif-panel" tabIndex={0} aria-label="EXIF">
      {exif.state === 'loading' && <p>{translateUi('讀取中…')}</p>}
      {exif.state === 'failed' && <p className="dialog-error">{exif.text}</p>}
      {exif.state === 'shown' && exif.groups.length === 0 && (
        <p>{translateUi('這張圖片沒有 EXIF 資料')}</p>
      )}
      {exif.state === 'shown' &&
        exif.groups.map((group) => (
          <div key={group.title} className="exif-group">
            <h3>{translateBackend(group.title)}</h3>
            <dl>
              {group.items.map((item) => (
                <div key={item.label} className="exif-row">
                  <dt>{translateBackend(item.label)}</dt>
                  <dd>{translateBackend(item.value)}</dd>
                </div>
              ))}
            </dl>
          </div>
        ))}
    </section>
  );
});
