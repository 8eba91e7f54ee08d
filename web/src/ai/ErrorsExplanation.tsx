// "✦ 請 AI 解釋這些錯誤" under a job's error list: the messages, with their paths taken out and
// equal ones merged, are shown as they would be sent; after the user agrees the AI says what each
// kind of error means and how to fix it. Nothing is run.

import { useState } from 'react';
import { api, errorText } from '../core/api';
import type { AiExplainErrorsResult, FailureGroup } from '../core/contract.gen';
import { formatNumber } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import { aiHasKey } from './aiKey';
import { DestinationLine } from './DestinationLine';
import { gateReason } from './featureCall';
import './ai.css';

type Step =
  | { step: 'idle' }
  | { step: 'loading' }
  | { step: 'confirm'; groups: FailureGroup[] }
  | { step: 'done'; result: AiExplainErrorsResult }
  | { step: 'failed'; text: string };

/** `errors`: the messages as the user reads them (already translated). */
export function ErrorsExplanation({ errors }: { errors: readonly string[] }) {
  const [state, setState] = useState<Step>({ step: 'idle' });

  const preview = async () => {
    setState({ step: 'loading' });
    try {
      if (!(await aiHasKey())) {
        setState({ step: 'idle' });
        panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
        return;
      }
      setState({ step: 'confirm', groups: await api.aiExplainErrorsPreview([...errors]) });
    } catch (err) {
      setState({ step: 'failed', text: errorText(err) });
    }
  };

  const send = async () => {
    setState({ step: 'loading' });
    try {
      setState({ step: 'done', result: await api.aiExplainErrors([...errors], null) });
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setState({ step: 'failed', text: errorText(failure) });
    }
  };

  return (
    <div className="ai-explain" id="tw-error-ai">
      {(state.step === 'idle' || state.step === 'failed') && (
        <button
          id="tw-error-ai-ask"
          type="button"
          className="tw-button"
          onClick={() => void preview()}
        >
          {translateUi('✦ 請 AI 解釋這些錯誤')}
        </button>
      )}
      {state.step === 'loading' && <p className="dialog-note">{translateUi('AI 思考中…')}</p>}
      {state.step === 'failed' && (
        <p className="dialog-error" role="alert">
          {state.text}
        </p>
      )}
      {state.step === 'confirm' && state.groups.length === 0 && (
        <p className="dialog-note">{translateBackend('沒有可解釋的錯誤')}</p>
      )}
      {state.step === 'confirm' && state.groups.length > 0 && (
        <div id="tw-error-ai-confirm">
          <p>
            {translateUi(
              'AI 解釋會送出這 {0} 種錯誤訊息(路徑已拿掉,不會執行任何動作):',
              formatNumber(state.groups.length),
            )}
          </p>
          <ul className="dialog-lines" id="tw-error-ai-groups">
            {state.groups.map((g, i) => (
              <li key={i}>
                {g.message}
                {g.count > 1 ? ` ×${formatNumber(g.count)}` : ''}
              </li>
            ))}
          </ul>
          <DestinationLine />
          <div className="ai-explain-buttons">
            <button
              id="tw-error-ai-send"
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
      {state.step === 'done' && (
        <div id="tw-error-ai-result">
          <ul className="ai-explain-items">
            {state.result.items.map((item, i) => (
              <li key={i}>
                <strong>
                  {item.message}
                  {item.count > 1 ? ` ×${formatNumber(item.count)}` : ''}
                </strong>
                <p>{item.meaning}</p>
                {item.fix !== '' && <p>{translateUi('怎麼處理:{0}', item.fix)}</p>}
              </li>
            ))}
          </ul>
          <p className="dialog-note">
            {translateUi(
              '送出 {0} 種錯誤 · 約 {1} tokens',
              formatNumber(state.result.sent),
              formatNumber(state.result.promptTokens + state.result.completionTokens),
            )}
          </p>
        </div>
      )}
    </div>
  );
}
