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

  describe('certificate check', () => {
    const PIN = 'ab'.repeat(32);
    const probe = {
      sha256: PIN,
      subject: 'CN=files.test',
      issuer: 'CN=files.test',
      notBefore: '2026-01-01',
      notAfter: '2027-01-01',
      names: ['files.test'],
      selfIssued: true,
      expired: true,
      notYetValid: false,
      coversHost: false,
    };

    async function choose(proto: string): Promise<void> {
      await act(async () => {
        const select = $<HTMLSelectElement>('tw-remotes-proto');
        select.value = proto;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
    }

    async function escape(): Promise<void> {
      await act(async () => {
        document.activeElement!.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }),
        );
      });
      await settle();
    }

    it('is offered for davs and ftps only', async () => {
      await open(true);
      expect($('tw-remotes-cert-check')).toBeNull();
      for (const proto of ['davs', 'ftps']) {
        await choose(proto);
        expect($('tw-remotes-cert-check')).not.toBeNull();
      }
      await choose('ftp');
      expect($('tw-remotes-cert-check')).toBeNull();
    });

    it("probes the form's server, shows the facts and fills the pin on the user's word", async () => {
      backend.handlers.set('remote_cert_probe', () => probe);
      await open(true);
      await choose('ftps');
      await type('tw-remotes-host', ' files.test ');
      await type('tw-remotes-port', '2121');
      await click('tw-remotes-cert-check');
      expect(callsOf('remote_cert_probe')).toEqual([
        { proto: 'ftps', host: 'files.test', port: 2121 },
      ]);
      expect($('tw-remotes-cert-fingerprint').textContent).toBe(PIN);
      expect($('tw-remotes-cert-subject').textContent).toBe('CN=files.test');
      expect($('tw-remotes-cert-validity').textContent).toBe('2026-01-01 至 2027-01-01');
      expect($('tw-remotes-cert-dates').textContent).toBe('已過期');
      expect($('tw-remotes-cert-host').textContent).toBe('憑證不是發給 files.test 的');
      // The default answer holds the focus.
      expect(document.activeElement?.id).toBe('tw-remotes-cert-pin');

      // Escape closes the check and leaves the pin as it was.
      await escape();
      expect($('tw-remotes-cert')).toBeNull();
      expect($('tw-remotes')).not.toBeNull();
      expect($<HTMLInputElement>('tw-remotes-certPin').value).toBe('');

      await click('tw-remotes-cert-check');
      await click('tw-remotes-cert-pin');
      expect($('tw-remotes-cert')).toBeNull();
      expect($<HTMLInputElement>('tw-remotes-certPin').value).toBe(PIN);
    });

    it('shows why the certificate could not be read, and pins nothing', async () => {
      backend.handlers.set('remote_cert_probe', () => {
        throw '找不到主機 nowhere.test';
      });
      await open(true);
      await choose('davs');
      await type('tw-remotes-host', 'nowhere.test');
      await click('tw-remotes-cert-check');
      expect($('tw-remotes-cert-error').textContent).toBe('找不到主機 nowhere.test');
      expect($('tw-remotes-cert-pin')).toBeNull();
      await click('tw-remotes-cert-cancel');
      expect($('tw-remotes-cert')).toBeNull();
      expect($<HTMLInputElement>('tw-remotes-certPin').value).toBe('');
    });

    it('marks the host and port that name no server instead of probing', async () => {
      await open(true);
      await choose('davs');
      await type('tw-remotes-port', '70000');
      await click('tw-remotes-cert-check');
      expect(callsOf('remote_cert_probe')).toEqual([]);
      expect($('tw-remotes-cert')).toBeNull();
      expect(document.querySelectorAll('.field-problem')).toHaveLength(2);
      expect(document.activeElement?.id).toBe('tw-remotes-host');
    });
  });
});
