// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf, emitEvent } from '../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { ARM_DELAY_MS, PromptDialog } from './PromptDialog';
import { dropPrompt, waitingPrompts } from './prompts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
const dialog = () => document.querySelector<HTMLElement>('#tw-prompt');
const press = (el: Element, key: string) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });
const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

beforeAll(() => {
  backend.handlers.set('prompt_answer', () => null);
  backend.handlers.set('hostkey_answer', () => null);
});

beforeEach(async () => {
  vi.useFakeTimers();
  backend.calls.length = 0;
  root = createRoot(document.body.appendChild(document.createElement('div')));
  await act(async () => root.render(createElement(PromptDialog)));
});

afterEach(() => {
  act(() => root.unmount());
  for (const p of waitingPrompts()) dropPrompt({ id: p.id });
  vi.useRealTimers();
});

describe('the prompt dialog', () => {
  it('takes a password with Enter once armed, then shows the next question', () => {
    act(() => {
      emitEvent('password-prompt', { id: 'p1', kind: 'password', host: 'nas', user: 'bob' });
      emitEvent('code-prompt', { id: 'c1', kind: 'code', host: 'nas' });
    });
    expect(dialog()?.dataset.kind).toBe('password');
    expect(dialog()?.textContent).toContain('bob@nas');
    expect(dialog()?.textContent).toContain('還有 1 個問題等待');
    const field = document.querySelector<HTMLInputElement>('#tw-prompt-text')!;
    expect(document.activeElement).toBe(field);

    type(field, 'pw');
    // A key pressed before the question could be read answers nothing.
    press(field, 'Enter');
    expect(callsOf('prompt_answer')).toEqual([]);
    act(() => vi.advanceTimersByTime(ARM_DELAY_MS));
    press(field, 'Enter');
    expect(callsOf('prompt_answer')).toEqual([{ id: 'p1', answer: 'pw' }]);
    expect(dialog()?.dataset.kind).toBe('code');

    // Nothing typed: Enter answers nothing; Escape dismisses.
    act(() => vi.advanceTimersByTime(ARM_DELAY_MS));
    press(dialog()!, 'Enter');
    press(dialog()!, 'Escape');
    expect(callsOf('prompt_answer')).toEqual([
      { id: 'p1', answer: 'pw' },
      { id: 'c1', answer: null },
    ]);
    expect(dialog()).toBeNull();
  });

  it('shows the host key and closes when the back end withdraws it', () => {
    act(() =>
      emitEvent('hostkey-prompt', {
        id: 'h1',
        kind: 'hostkey',
        host: 'nas',
        port: 22,
        fingerprint: 'SHA256:abc',
        algorithm: 'ssh-ed25519',
      }),
    );
    expect(document.querySelector('#tw-prompt-fingerprint')?.textContent).toBe('SHA256:abc');
    expect(document.querySelector<HTMLButtonElement>('#tw-prompt-once')?.disabled).toBe(true);
    act(() => emitEvent('hostkey-cancel', { id: 'h1' }));
    expect(dialog()).toBeNull();
    expect(callsOf('hostkey_answer')).toEqual([]);
  });

  it('shows a certificate, gives the focus to trusting once, and answers each way', () => {
    const cert = {
      kind: 'cert',
      host: '127.0.0.1',
      port: 2121,
      sha256: 'ab'.repeat(32),
      subject: 'CN=files.lan',
      issuer: 'CN=files.lan',
      notBefore: '2026-01-01',
      notAfter: '2027-01-01',
    };
    const answers: [string, (box: HTMLElement) => void, string | null][] = [
      ['Enter', (box) => press(box, 'Enter'), 'once'],
      [
        'the remember button',
        () => act(() => document.querySelector<HTMLElement>('#tw-prompt-save')!.click()),
        'always',
      ],
      ['Escape', (box) => press(box, 'Escape'), null],
    ];
    for (const [, give, answer] of answers) {
      const id = `k${answer}`;
      act(() => emitEvent('cert-prompt', { ...cert, id }));
      const box = dialog()!;
      expect(box.dataset.kind).toBe('cert');
      expect(document.querySelector('#tw-prompt-fingerprint')?.textContent).toBe(cert.sha256);
      expect(box.textContent).toContain('CN=files.lan');
      expect(document.querySelector('#tw-prompt-validity')?.textContent).toBe(
        '2026-01-01 至 2027-01-01',
      );
      act(() => vi.advanceTimersByTime(ARM_DELAY_MS));
      expect(document.activeElement?.id).toBe('tw-prompt-once');
      give(box);
      expect(callsOf('prompt_answer').at(-1)).toEqual({ id, answer });
      expect(dialog()).toBeNull();
    }
  });
});
