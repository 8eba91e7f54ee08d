// The three buttons of the redaction tools that propose areas to hide: faces, vehicle plates and
// lines of text. The back end searches the picture as edited so far; every found area that no
// redaction covers yet is handed to the caller as a new redaction area.

import { useState } from 'react';
import { errorText } from '../core/api';
import { translateUi } from '../core/lang';
import {
  redactionsFor,
  type CoveredBox,
  type DetectKind,
  type FoundRedaction,
} from './imageDetect';
import { detectAreas } from './imageProposals';

const BUTTONS: { kind: DetectKind; label: string; title: string }[] = [
  { kind: 'faces', label: '找臉孔', title: '找出照片中的臉孔並加上遮蔽區' },
  { kind: 'plates', label: '找車牌', title: '找出照片中的車牌並加上遮蔽區' },
  { kind: 'text', label: '找文字', title: '找出照片中的文字並加上遮蔽區' },
];

export interface ImageDetectToolsProps {
  /** The source picture. */
  src: string;
  /** The committed edit operations; the areas are found in the picture after them. */
  ops: unknown[];
  /** The rectangles of the redactions already on the picture. */
  existing: readonly CoveredBox[];
  /** Receives the new redaction areas (never an empty list). */
  onAdd: (found: FoundRedaction[]) => void;
}

type Status =
  { state: 'idle' } | { state: 'busy' } | { state: 'done'; text: string; failed: boolean };

export function ImageDetectTools({ src, ops, existing, onAdd }: ImageDetectToolsProps) {
  const [status, setStatus] = useState<Status>({ state: 'idle' });
  const run = (kind: DetectKind) => {
    // The buttons stay enabled (and focused) during a search; a press then does nothing.
    if (status.state === 'busy') return;
    setStatus({ state: 'busy' });
    detectAreas(src, ops, kind).then(
      (areas) => {
        const found = redactionsFor(areas, existing);
        if (found.length > 0) onAdd(found);
        setStatus({
          state: 'done',
          failed: false,
          text:
            found.length > 0
              ? translateUi('加上了 {0} 個遮蔽區', found.length)
              : translateUi('沒有找到新的地方要遮住'),
        });
      },
      (err: unknown) => setStatus({ state: 'done', failed: true, text: errorText(err) }),
    );
  };
  const busy = status.state === 'busy';
  return (
    <div className="image-detect" role="group" aria-label={translateUi('自動找出要遮住的地方')}>
      {BUTTONS.map((b) => (
        <button
          key={b.kind}
          id={`tw-image-detect-${b.kind}`}
          type="button"
          aria-disabled={busy}
          title={translateUi(b.title)}
          onClick={() => run(b.kind)}
        >
          {translateUi(b.label)}
        </button>
      ))}
      {busy && <span className="image-detect-status">{translateUi('尋找中…')}</span>}
      {status.state === 'done' && (
        <span
          id="tw-image-detect-status"
          className={status.failed ? 'dialog-error' : 'image-detect-status'}
          role={status.failed ? 'alert' : 'status'}
        >
          {status.text}
        </span>
      )}
    </div>
  );
}
