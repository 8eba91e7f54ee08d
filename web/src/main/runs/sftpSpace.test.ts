// @vitest-environment happy-dom
// The SFTP disk space dialog: the server's answer as rows, a server that gives none, and the
// refresh that asks the server again instead of the kept answer.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf } from '../../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import { DialogHost } from '../DialogHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('the SFTP disk space dialog', () => {
  const path = 'sftp://u@h/srv';
  let root: Root;
  let host: HTMLElement;
  let answer: unknown;

  const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
  async function step(run: () => void): Promise<void> {
    await act(async () => {
      run();
      for (let i = 0; i < 30; i++) await Promise.resolve();
    });
  }
  async function open(): Promise<void> {
    await step(() => root.render(createElement(DialogHost)));
    await step(() => panelStore.setDialog({ type: 'sftp-space', path }));
  }

  beforeAll(async () => {
    answerStoreStart();
    await panelStore.init();
  });

  beforeEach(() => {
    backend.calls.length = 0;
    backend.handlers.set('sftp_space', () => answer);
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });

  afterEach(async () => {
    await step(() => {
      panelStore.set({ dialog: null });
      root.unmount();
    });
    host.remove();
  });

  it('shows the sizes, and a refresh asks the server again', async () => {
    answer = { total: 2 * 1024 ** 3, used: 1024 ** 3, available: 1024 ** 3, readOnly: true };
    await open();
    const facts = $('#tw-sftp-space-facts')!.textContent!;
    expect(facts).toContain('Total');
    expect(facts).toContain('Read-only');
    expect(facts).toContain('Yes');
    expect(document.activeElement?.id).toBe('tw-sftp-space-close');
    await step(() => $('#tw-sftp-space-refresh')!.click());
    expect(callsOf('sftp_space').map((a) => a.refresh)).toEqual([false, true]);
  });

  it('says so when the server gives no answer', async () => {
    answer = null;
    await open();
    expect($('#tw-sftp-space-facts')).toBeNull();
    expect($('#tw-sftp-space-body')!.textContent).toBe(
      'This server gives no disk space information',
    );
  });
});
