// The destination line of the AI dialogs and confirmations: where the request goes, with the
// model when one is named.

import { useEffect } from 'react';
import { api } from '../core/api';
import { translateUi } from '../core/lang';
import { useDestination, type Destination } from './destination';

export function DestinationLine({ to, model }: { to?: Destination; model?: string | null }) {
  const stored = useDestination();
  useEffect(() => {
    if (to === undefined) void api.aiStatus().catch(() => undefined);
  }, [to]);
  const d = to ?? stored;
  return (
    <p className="ai-destination">
      {translateUi('送往:{0}({1})', d.name, d.host || '—')}
      {model ? ` · ${model}` : ''}
      {d.id === 'enterprise' && (
        <span className="ai-hint"> {translateUi('· 你公司的 AI 服務,依公司規定處理')}</span>
      )}
      {d.id !== 'enterprise' && !d.hasBalance && (
        <span className="ai-hint"> {translateUi('· 自備金鑰:費用由該供應商直接向你計費')}</span>
      )}
    </p>
  );
}
