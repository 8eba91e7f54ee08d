// A masked key input with the hint of its key's form: asked 150 ms after the last change, only
// the newest answer counts. The key stays in the input; the page never gets a stored key back.

import { useEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import type { AiKeyGuess } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { keyHint, PROVIDERS, providerName, type ProviderId } from '../core/aiProviders';

export function KeyInput(props: {
  id: string;
  chosen: ProviderId;
  value: string;
  onChange: (value: string) => void;
  onEnter: () => void;
  onSwitch: (provider: ProviderId) => void;
  autoFocus?: boolean;
}) {
  const { chosen, value } = props;
  const [guess, setGuess] = useState<AiKeyGuess | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    const number = ++asked.current;
    const key = value.trim();
    if (key.length < 6) {
      setGuess(null);
      return;
    }
    const timer = setTimeout(() => {
      api.aiGuessKey(key).then(
        (answer) => number === asked.current && setGuess(answer),
        () => number === asked.current && setGuess(null),
      );
    }, 150);
    return () => clearTimeout(timer);
  }, [value]);
  const hint = keyHint(value.trim().length >= 6 ? guess : null, chosen);
  const prefix = PROVIDERS.find((p) => p.id === chosen)?.prefix ?? '';
  return (
    <div className="ai-key">
      <input
        id={props.id}
        className="tw-input"
        type="password"
        autoComplete="off"
        spellCheck={false}
        autoFocus={props.autoFocus}
        placeholder={chosen === 'enterprise' ? translateUi('API 金鑰') : `${prefix}…`}
        value={value}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && value.trim() !== '') {
            e.preventDefault();
            e.stopPropagation();
            props.onEnter();
          }
        }}
      />
      {hint?.kind === 'other' && (
        <p className="ai-hint ai-warning" role="alert">
          {translateUi(
            '這看起來是 {0} 的金鑰,不是 {1} 的。',
            providerName(hint.provider),
            providerName(chosen),
          )}{' '}
          <button type="button" className="tw-button" onClick={() => props.onSwitch(hint.provider)}>
            {translateUi('改用 {0}', providerName(hint.provider))}
          </button>
        </p>
      )}
      {hint?.kind === 'ambiguous' && hint.fitting && (
        <p className="ai-hint">
          {translateUi('sk- 開頭的金鑰 OpenAI 與 DeepSeek 都有,請確認選的供應商沒錯。')}
        </p>
      )}
      {hint?.kind === 'ambiguous' && !hint.fitting && (
        <p className="ai-hint ai-warning" role="alert">
          {translateUi('這把金鑰可能是 OpenAI 或 DeepSeek 的,請選擇:')}{' '}
          <button type="button" className="tw-button" onClick={() => props.onSwitch('openai')}>
            OpenAI
          </button>{' '}
          <button type="button" className="tw-button" onClick={() => props.onSwitch('deepseek')}>
            DeepSeek
          </button>
        </p>
      )}
      {hint?.kind === 'unrecognised' && chosen !== 'veldra' && (
        <p className="ai-hint">
          {translateUi(
            '認不出這個金鑰的格式;如果確定是 {0} 的金鑰,仍然可以儲存。',
            providerName(chosen),
          )}
        </p>
      )}
    </div>
  );
}
