// What the AI settings pieces share: the page's provider table, the option labels, the reading
// of a key guess for the chosen provider, and the key input's placeholder.

import type { AiKeyGuess } from './contract.gen';

export type ProviderId = 'veldra' | 'openai' | 'anthropic' | 'deepseek' | 'enterprise';

export const PROVIDERS: readonly { id: ProviderId; name: string; prefix: string }[] = [
  { id: 'veldra', name: 'Veldra', prefix: 'vdr-u-' },
  { id: 'openai', name: 'OpenAI', prefix: 'sk-proj-' },
  { id: 'anthropic', name: 'Anthropic Claude', prefix: 'sk-ant-' },
  { id: 'deepseek', name: 'DeepSeek', prefix: 'sk-' },
  { id: 'enterprise', name: '企業 / 自訂端點', prefix: '' },
];

export function providerName(id: string): string {
  return PROVIDERS.find((p) => p.id === id)?.name ?? 'Veldra';
}

export function isProviderId(id: unknown): id is ProviderId {
  return PROVIDERS.some((p) => p.id === id);
}

/** What a key's form says about the chosen provider. */
export type KeyHint =
  | { kind: 'other'; provider: ProviderId }
  | { kind: 'ambiguous'; fitting: boolean }
  | { kind: 'unrecognised' }
  | null;

export function keyHint(guess: AiKeyGuess | null, chosen: ProviderId): KeyHint {
  if (guess === null) return null;
  if (guess.kind === 'is') {
    const named = guess.provider;
    if (!isProviderId(named)) return null;
    if (chosen === 'enterprise')
      return named === 'veldra' || named === 'anthropic'
        ? { kind: 'other', provider: named }
        : null;
    return named === chosen ? null : { kind: 'other', provider: named };
  }
  if (chosen === 'enterprise') return null;
  if (guess.kind === 'openAiOrDeepSeek')
    return { kind: 'ambiguous', fitting: chosen === 'openai' || chosen === 'deepseek' };
  return { kind: 'unrecognised' };
}
