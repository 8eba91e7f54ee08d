import { useEffect, useState } from 'react';

import { api } from '../core/api';
import { mountPage, PageFrame } from '../page';
import { CompareView } from './CompareView';
import { HexView } from './HexView';
import { HEX_ONLY_SIZE, looksBinary } from './hex';
import './editor.css';

type View =
  | { kind: 'frame' }
  | { kind: 'compare'; left: string; right: string }
  | { kind: 'hex'; path: string };

/** Whether the document opens in the hex view: too large for the text editor, or binary. */
async function opensInHex(path: string): Promise<boolean> {
  const info = await api.binInfo(path);
  if (info.size > HEX_ONLY_SIZE) return true;
  return looksBinary(await api.binRead(path, 0, 8192));
}

// A "--compare" start shows the two files side by side; a document that is binary or too large
// for the text editor opens in the hex view.
function EditorRoot() {
  const [view, setView] = useState<View | null>(null);
  useEffect(() => {
    (async () => {
      const pair = await api.edCompareArgs().catch(() => null);
      if (pair) return setView({ kind: 'compare', left: pair[0], right: pair[1] });
      const path = await api.edArgs().catch(() => null);
      if (path && (await opensInHex(path))) return setView({ kind: 'hex', path });
      setView({ kind: 'frame' });
    })();
  }, []);
  if (!view) return null;
  if (view.kind === 'compare') return <CompareView left={view.left} right={view.right} />;
  if (view.kind === 'hex') return <HexView path={view.path} />;
  return <PageFrame title="twedit" />;
}

mountPage(<EditorRoot />);
