import { describe, expect, it } from 'vitest';
import type { AiKeyGuess } from './contract.gen';
import { keyHint, type KeyHint, type ProviderId } from './aiProviders';

const is = (provider: string): AiKeyGuess => ({ kind: 'is', provider });

describe('the key hint for the chosen provider', () => {
  it.each<[string, AiKeyGuess | null, ProviderId, KeyHint]>([
    ['no answer yet', null, 'openai', null],
    ["the chosen provider's form", is('openai'), 'openai', null],
    [
      'an OpenAI key while Anthropic is chosen',
      is('openai'),
      'anthropic',
      { kind: 'other', provider: 'openai' },
    ],
    [
      'sk- while the gateway is chosen',
      { kind: 'openAiOrDeepSeek' },
      'veldra',
      { kind: 'ambiguous', fitting: false },
    ],
    [
      'sk- while DeepSeek is chosen',
      { kind: 'openAiOrDeepSeek' },
      'deepseek',
      { kind: 'ambiguous', fitting: true },
    ],
    ['an unknown form', { kind: 'unknown' }, 'anthropic', { kind: 'unrecognised' }],
    [
      'the enterprise endpoint: a gateway key',
      is('veldra'),
      'enterprise',
      { kind: 'other', provider: 'veldra' },
    ],
    [
      'the enterprise endpoint: an Anthropic key',
      is('anthropic'),
      'enterprise',
      { kind: 'other', provider: 'anthropic' },
    ],
    ['the enterprise endpoint: an OpenAI key', is('openai'), 'enterprise', null],
    ['the enterprise endpoint: sk-', { kind: 'openAiOrDeepSeek' }, 'enterprise', null],
    ['the enterprise endpoint: unknown', { kind: 'unknown' }, 'enterprise', null],
  ])('%s', (_what, guess, chosen, hint) => {
    expect(keyHint(guess, chosen)).toEqual(hint);
  });
});
