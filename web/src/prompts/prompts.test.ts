import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf, emitEvent, emitUncheckedEvent } from '../shell/fake';

import * as prompts from './prompts';

const hostKey = {
  id: 'a1',
  kind: 'hostkey',
  host: 'nas',
  port: 22,
  fingerprint: 'SHA256:abc',
  algorithm: 'ssh-ed25519',
};
const ids = () => prompts.waitingPrompts().map((p) => p.id);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeAll(async () => {
  prompts.watchPrompts();
  prompts.watchPrompts(); // a second call subscribes nothing more
  await settle();
});

beforeEach(() => {
  for (const id of ids()) prompts.dropPrompt({ id });
  backend.handlers.clear();
  backend.calls.length = 0;
});

describe('the prompt queue', () => {
  it('queues each question once, in arrival order, and drops a withdrawn one', () => {
    expect(backend.listeners.get('hostkey-prompt')?.size).toBe(1);
    emitEvent('hostkey-prompt', hostKey);
    emitEvent('password-prompt', { id: 'b2', kind: 'password', host: 'nas', user: 'bob' });
    emitEvent('hostkey-prompt', hostKey);
    // Not a question: no text id, or a kind the dialog cannot show.
    // Never sent by the back end: the queue takes no question it cannot read.
    emitUncheckedEvent('code-prompt', { id: 7, kind: 'code' });
    emitUncheckedEvent('code-prompt', { id: 'c3', kind: 'conflict' });
    expect(ids()).toEqual(['a1', 'b2']);

    emitEvent('hostkey-cancel', { id: 'a1' });
    emitEvent('code-cancel', { id: 'zz' });
    expect(ids()).toEqual(['b2']);
  });

  it('answers by id with the command of the kind, and a failure changes nothing more', async () => {
    backend.handlers.set('hostkey_answer', () => {
      throw 'gone';
    });
    backend.handlers.set('prompt_answer', () => null);
    emitEvent('hostkey-prompt', hostKey);
    emitEvent('hostkey-prompt', { ...hostKey, id: 'a2' });
    emitEvent('password-prompt', { id: 'b2', kind: 'password' });
    emitEvent('code-prompt', { id: 'c3', kind: 'code' });

    prompts.answerHostKey('a1', 'save');
    prompts.dismissPrompt('a2');
    prompts.answerText('b2', 'secret');
    prompts.dismissPrompt('c3');
    // Already answered: nothing is sent twice.
    prompts.answerText('b2', 'again');
    await settle();

    expect(ids()).toEqual([]);
    expect(callsOf('hostkey_answer')).toEqual([
      { id: 'a1', fingerprint: 'SHA256:abc', decision: 'save' },
      { id: 'a2', fingerprint: 'SHA256:abc', decision: 'reject' },
    ]);
    expect(callsOf('prompt_answer')).toEqual([
      { id: 'b2', answer: 'secret' },
      { id: 'c3', answer: null },
    ]);
  });
});
