// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
});

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf } from '../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore } from '../core/panelStore';
import { answerStoreStart } from '../core/panelStore.fixtures';
import { DialogHost } from '../main/DialogHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PROD = '這是正式環境(prod)的連線,刪除、移動或覆蓋需要明確確認;請在確認對話框中勾選後再執行';

describe('the edit-conflict dialog', () => {
  let root: Root;
  let host: HTMLElement;
  const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
  async function step(run: () => void): Promise<void> {
    await act(async () => {
      run();
      for (let i = 0; i < 30; i++) await Promise.resolve();
    });
  }
  async function open(kind: string): Promise<void> {
    await step(() => root.render(createElement(DialogHost)));
    await step(() =>
      panelStore.setDialog({
        type: 'edit-conflict',
        id: 'e1',
        path: 'sftp://u@h/srv/notes.txt',
        name: 'notes.txt',
        kind,
        remoteLen: 17,
        remoteMtimeMs: null,
        localLen: 25,
      }),
    );
  }

  beforeAll(async () => {
    answerStoreStart();
    await panelStore.init();
  });

  beforeEach(() => {
    backend.calls.length = 0;
    backend.handlers.set('job_ready', () => null);
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });

  afterEach(async () => {
    await step(() => {
      panelStore.set({ dialog: null, jobs: {} });
      root.unmount();
    });
    host.remove();
  });

  it('keeps both by default: the edit goes to a new file named for when it was made', async () => {
    backend.handlers.set('remote_edit_sync', () => 5);
    await open('changed');
    expect(document.activeElement?.id).toBe('tw-edit-conflict-save-as');
    expect($('.tw-dialog')!.textContent).toContain('Remote now: 17 B');
    expect($('.tw-dialog')!.textContent).toContain('Your version: 25 B');
    await step(() => $('#tw-edit-conflict-save-as')!.click());
    const [call] = callsOf('remote_edit_sync');
    expect(call).toMatchObject({ id: 'e1', mode: { mode: 'saveAs' }, confirmProd: false });
    expect((call.mode as { name: string }).name).toMatch(/^notes \(local edit \d{8}-\d{4}\)\.txt$/);
    expect(panelStore.get().dialog).toBeNull();
    expect(panelStore.get().jobs[5]).toMatchObject({ kind: 'edit-upload' });
    expect(document.body.textContent).not.toMatch(/\p{Script=Han}/u);
  });

  it('overwrites a production server only once the box is ticked', async () => {
    backend.handlers.set('remote_edit_sync', (args) => {
      if (args.confirmProd !== true) throw PROD;
      return 6;
    });
    await open('deleted');
    expect($('#tw-edit-conflict-overwrite')!.textContent).toBe('Create the remote file again');
    await step(() => $('#tw-edit-conflict-overwrite')!.click());
    // Refused: the question stays, with the box to tick; nothing else is sent until it is.
    expect(panelStore.get().dialog?.type).toBe('edit-conflict');
    expect(($('#tw-edit-conflict-overwrite') as HTMLButtonElement).disabled).toBe(true);
    const box = document.querySelector<HTMLInputElement>('.tw-dialog input[type="checkbox"]')!;
    await step(() => box.click());
    await step(() => $('#tw-edit-conflict-overwrite')!.click());
    expect(callsOf('remote_edit_sync')).toEqual([
      { id: 'e1', mode: { mode: 'overwrite' }, confirmProd: false },
      { id: 'e1', mode: { mode: 'overwrite' }, confirmProd: true },
    ]);
    expect(panelStore.get().dialog).toBeNull();
    expect(panelStore.get().jobs[6]).toMatchObject({ kind: 'edit-upload' });
  });
});
