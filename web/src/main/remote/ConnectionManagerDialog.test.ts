// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf } from '../../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { RemoteProfile } from '../../core/connectionForm';
import { panelStore } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import { ConnectionManagerDialog } from './ConnectionManagerDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PROD: RemoteProfile = {
  id: 'p1',
  name: 'Shop',
  proto: 'sftp',
  host: 'shop.example',
  port: 22,
  user: 'ops',
  auth: 'password',
  env: 'prod',
  hasSecret: true,
};

let root: Root;
let saved: RemoteProfile[] = [];
const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function type(id: string, text: string): Promise<void> {
  await act(async () => {
    const input = $<HTMLInputElement>(id);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(id: string): Promise<void> {
  await act(async () => $(id).click());
  await settle();
}

async function open(create: boolean): Promise<void> {
  await panelStore.loadRemotes();
  root = createRoot(document.body.appendChild(document.createElement('div')));
  await act(async () =>
    root.render(
      createElement(ConnectionManagerDialog, { dialog: { type: 'remotes', side: 0, create } }),
    ),
  );
  await settle();
}

async function fillNew(): Promise<void> {
  await type('tw-remotes-name', 'Backup');
  await type('tw-remotes-host', 'backup.example');
  await type('tw-remotes-user', 'ann');
  await type('tw-remotes-secret', 's3cret');
}

beforeAll(async () => {
  answerStoreStart();
  await panelStore.init();
});

beforeEach(() => {
  answerStoreStart();
  saved = [PROD];
  backend.handlers.set('remotes_list', () => saved);
  backend.calls.length = 0;
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

describe('the connection manager', () => {
  it('offers to save without the password when the keyring does not answer', async () => {
    backend.handlers.set('remotes_save', (args) => {
      if (args.secret !== null) throw '無法使用系統的密碼保存服務(Secret Service):no reply';
      saved = [...saved, { ...(args.conn as RemoteProfile), id: 'n1' }];
      return 'n1';
    });
    await open(true);
    await fillNew();
    await click('tw-remotes-save');
    expect(callsOf('remotes_save')).toHaveLength(1);
    expect(callsOf('remotes_save')[0].secret).toBe('s3cret');
    expect($('tw-remotes-status').textContent).toContain('Secret Service');

    await click('tw-remotes-save-plain');
    const again = callsOf('remotes_save')[1];
    expect(again.secret).toBeNull();
    expect(again.conn).toMatchObject({ name: 'Backup', host: 'backup.example', port: 22 });
    expect($<HTMLSelectElement>('tw-remotes-list').value).toBe('n1');
  });

  it('offers nothing of the kind for another failure', async () => {
    backend.handlers.set('remotes_save', () => {
      throw '名稱重複';
    });
    await open(true);
    await fillNew();
    await click('tw-remotes-save');
    expect($('tw-remotes-status').textContent).toBe('名稱重複');
    expect($('tw-remotes-save-plain')).toBeNull();
  });

  it('changes a production connection only with the consent ticked', async () => {
    backend.handlers.set('remotes_save', () => 'p1');
    await open(false);
    expect($<HTMLSelectElement>('tw-remotes-list').value).toBe('p1');
    await type('tw-remotes-startDir', '/var/www');
    await click('tw-remotes-save');
    expect(callsOf('remotes_save')).toEqual([]);
    expect($('tw-remotes-status').textContent).toBe('這是正式環境的連線:請先勾選確認');

    await click('tw-remotes-prod');
    await click('tw-remotes-save');
    expect(callsOf('remotes_save')).toEqual([
      { conn: expect.objectContaining({ id: 'p1', startDir: '/var/www' }), secret: null },
    ]);
  });

  it('deletes only after the question is answered', async () => {
    backend.handlers.set('remotes_delete', () => {
      saved = [];
      return null;
    });
    await open(false);
    await click('tw-remotes-delete');
    expect(callsOf('remotes_delete')).toEqual([]);
    await click('tw-remotes-delete-yes');
    expect(callsOf('remotes_delete')).toEqual([{ id: 'p1' }]);
    expect($<HTMLSelectElement>('tw-remotes-list').options).toHaveLength(0);
  });
});
