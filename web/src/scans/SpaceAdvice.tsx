// The AI half of the space advisers: the biggest items a scan found are offered to the AI, which
// says what each is and whether it can go. What would be sent is shown first and nothing leaves
// before the user agrees; nothing is deleted here, the advice only stands beside the rows.

import { useState } from 'react';
import { aiHasKey } from '../ai/aiKey';
import { DestinationLine } from '../ai/DestinationLine';
import { gateReason } from '../ai/featureCall';
import { riskText } from '../ai/risk';
import { aiScopeInForce, appDataScope, scopeText } from '../ai/scope';
import { api, errorText } from '../core/api';
import type { AiSpaceItem, WhatIsItem, WhatIsResult } from '../core/contract.gen';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import './scans.css';

/** The back end answers one request of at most this many items. */
export const SPACE_ADVICE_LIMIT = 60;

type Step =
  | { step: 'idle' }
  | { step: 'confirm' }
  | { step: 'asking' }
  | { step: 'done'; result: WhatIsResult }
  | { step: 'failed'; text: string };

/** The answers by the item's relative name, which is the name the AI answers with. */
export function adviceByName(items: readonly WhatIsItem[]): Map<string, WhatIsItem> {
  return new Map(items.map((i) => [i.name, i]));
}

export function SpaceAdvice({
  items,
  appData,
  onAdvice,
}: {
  items: readonly AiSpaceItem[];
  /** The program-data adviser: the back end words its question for those folders. */
  appData: boolean;
  onAdvice: (advice: Map<string, WhatIsItem>) => void;
}) {
  const [state, setState] = useState<Step>({ step: 'idle' });
  const sent = items.slice(0, SPACE_ADVICE_LIMIT);
  const scope = aiScopeInForce();
  // The back end widens the program-data adviser's scope this way; the note says what it sends.
  const described = appData ? appDataScope(scope) : scope;

  const offer = async () => {
    try {
      if (!(await aiHasKey())) {
        panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
        return;
      }
      setState({ step: 'confirm' });
    } catch (err) {
      setState({ step: 'failed', text: errorText(err) });
    }
  };

  const send = async () => {
    setState({ step: 'asking' });
    try {
      const result = await api.aiSpace([...sent], null, scope, appData ? 'appdata' : null);
      onAdvice(adviceByName(result.items));
      setState({ step: 'done', result });
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setState({ step: 'failed', text: errorText(failure) });
    }
  };

  if (sent.length === 0) return null;
  return (
    <div className="space-advice" id="tw-space-advice">
      {(state.step === 'idle' || state.step === 'failed') && (
        <button id="tw-space-ai" type="button" className="tw-button" onClick={() => void offer()}>
          {appData ? translateUi('✦ 問 AI 這些資料夾是什麼') : translateUi('✦ 問 AI 哪些可以清')}
        </button>
      )}
      {state.step === 'confirm' && (
        <div id="tw-space-ai-confirm">
          <p>{translateUi('AI 顧問會送出:')}</p>
          <p className="dialog-note">
            {translateUi(
              '{0} 個項目的相對路徑、大小與檔案數,以及{1}。不含檔案內容,也不含完整路徑。',
              formatNumber(sent.length),
              scopeText(described),
            )}
          </p>
          <DestinationLine />
          <div className="space-advice-buttons">
            <button
              id="tw-space-ai-send"
              type="button"
              className="tw-button primary"
              autoFocus
              onClick={() => void send()}
            >
              {translateUi('同意並送出')}
            </button>
            <button type="button" className="tw-button" onClick={() => setState({ step: 'idle' })}>
              {translateUi('取消')}
            </button>
          </div>
        </div>
      )}
      {state.step === 'asking' && <p className="dialog-note">{translateUi('AI 判讀中…')}</p>}
      {state.step === 'failed' && (
        <p className="dialog-error" role="alert">
          {state.text}
        </p>
      )}
      {state.step === 'done' && (
        <p className="dialog-note" id="tw-space-ai-status">
          {translateUi(
            'AI 看了 {0} 個項目,回答了 {1} 個 · 約 {2} tokens',
            formatNumber(state.result.sent),
            formatNumber(state.result.items.length),
            formatNumber(state.result.promptTokens + state.result.completionTokens),
          )}
        </p>
      )}
    </div>
  );
}

/** The advice beside one row: what the AI says it is, and its word on removing it. */
export function AdviceLine({ advice }: { advice: WhatIsItem | undefined }) {
  if (!advice) return null;
  return (
    <span className={`space-advice-line risk-${advice.risk}`}>
      {advice.what} ({riskText(advice.risk)})
    </span>
  );
}
