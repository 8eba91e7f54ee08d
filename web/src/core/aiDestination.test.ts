import { describe, expect, it } from 'vitest';
import { destinationOf } from './aiDestination';

describe('the destination of an ai_status answer', () => {
  it.each<[string, unknown, object]>([
    [
      'an unknown provider is the gateway',
      { provider: 'mistral', providerName: 'Mistral', host: 'h', hasBalance: false },
      { id: 'veldra', name: 'Mistral', host: 'h', hasBalance: false },
    ],
    [
      'the enterprise endpoint keeps the table name',
      { provider: 'enterprise', providerName: 'x', host: 'ai.corp', hasBalance: false },
      { id: 'enterprise', name: '企業 / 自訂端點', host: 'ai.corp', hasBalance: false },
    ],
    [
      'missing fields come from the table',
      { provider: 'openai' },
      { id: 'openai', name: 'OpenAI', host: '', hasBalance: false },
    ],
  ])('%s', (_what, status, want) => {
    expect(destinationOf(status)).toEqual(want);
  });
});
