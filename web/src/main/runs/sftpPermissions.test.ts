// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf, emitEvent } from '../../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import type { SftpPermAttrs } from '../../core/records';
import { DialogHost } from '../DialogHost';
import {
  initialForm,
  modeLetters,
  parseId,
  parseMode,
  patchOf,
  permissionReport,
  toggledMode,
  type PermissionRow,
} from './sftpPermissions';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const FILE = 0o100000;
const FOLDER = 0o040000;
const LINK = 0o120000;

const attrs = (fields: Partial<SftpPermAttrs> = {}): SftpPermAttrs => ({
  mode: 0o644,
  uid: 1000,
  gid: 100,
  size: '5',
  mtime: 1700000000,
  fileType: FILE,
  editable: true,
  ...fields,
});
const row = (
  path: string,
  a: SftpPermAttrs | null,
  error: string | null = null,
): PermissionRow => ({
  path,
  attrs: a,
  error,
});

describe('the bits as text', () => {
  it.each([
    [0o644, FILE, '-rw-r--r--'],
    [0o755, FOLDER, 'drwxr-xr-x'],
    [0o4755, FILE, '-rwsr-xr-x'],
    [0o2644, FILE, '-rw-r-Sr--'],
    [0o1777, FOLDER, 'drwxrwxrwt'],
    [0o1666, FOLDER, 'drw-rw-rwT'],
    [0o777, LINK, 'lrwxrwxrwx'],
    [0, null, '?---------'],
  ])('%o of type %o reads %s', (mode, type, text) => {
    expect(modeLetters(mode, type)).toBe(text);
  });

  it('reads modes and ids only in their ranges', () => {
    expect([' 644 ', '7777', '0', '00644', '8', '-1', '', '6a'].map(parseMode)).toEqual([
      0o644,
      0o7777,
      0,
      null,
      null,
      null,
      null,
      null,
    ]);
    // 4294967295 stands for "unknown" at the server and is never sent.
    expect(['0', '4294967294', '4294967295', '1e3', '+1', '12345678901'].map(parseId)).toEqual([
      0,
      4294967294,
      null,
      null,
      null,
      null,
    ]);
  });

  it('switches one bit of the mode field', () => {
    expect(toggledMode('0644', 0o020, true)).toBe('0664');
    expect(toggledMode('0644', 0o400, false)).toBe('0244');
    // A field that names no mode starts from none.
    expect(toggledMode('', 0o100, true)).toBe('0100');
    expect(toggledMode('x', 0o4000, true)).toBe('4000');
  });
});

describe('the change the fields ask for', () => {
  it('opens with what the changeable items share', () => {
    expect(initialForm([row('a', attrs()), row('b', attrs())])).toEqual({
      mode: '0644',
      uid: '1000',
      gid: '100',
    });
    // Items that differ leave the field empty; an item that cannot be changed does not count.
    expect(
      initialForm([
        row('a', attrs()),
        row('b', attrs({ mode: 0o600, gid: null })),
        row('c', attrs({ uid: 0, editable: false })),
        row('d', null, 'gone'),
      ]),
    ).toEqual({ mode: '', uid: '1000', gid: '' });
  });

  const opened = { mode: '0644', uid: '1000', gid: '100' };
  it.each([
    ['a new mode', { mode: '600' }, { mode: 0o600, uid: null, gid: null }],
    ['a new owner only', { uid: '0' }, { mode: null, uid: 0, gid: null }],
    ['owner and group', { uid: '0', gid: '0' }, { mode: null, uid: 0, gid: 0 }],
    // The same value in other words, and an emptied field, change nothing.
    [
      'the same mode written short, and a group',
      { mode: '644', gid: '5' },
      { mode: null, uid: null, gid: 5 },
    ],
    [
      'an emptied owner and a mode',
      { uid: '', mode: '4755' },
      { mode: 0o4755, uid: null, gid: null },
    ],
  ])('sends only %s', (_, fields, patch) => {
    expect(patchOf({ ...opened, ...fields }, opened)).toEqual({ patch });
  });

  it.each([
    ['nothing changed', {}, 'There is no change of permissions, owner or group to make'],
    ['the same mode', { mode: '644' }, 'There is no change of permissions, owner or group to make'],
    [
      'a mode of five digits',
      { mode: '10000' },
      'Give the permissions as 1 to 4 octal digits (0 to 7777)',
    ],
    [
      'a mode with an 8',
      { mode: '0648' },
      'Give the permissions as 1 to 4 octal digits (0 to 7777)',
    ],
    [
      'the unknown owner id',
      { uid: '4294967295' },
      'Give the owner as a number from 0 to 4294967294 (UID)',
    ],
    ['a negative group', { gid: '-1' }, 'Give the group as a number from 0 to 4294967294 (GID)'],
  ])('refuses %s', (_, fields, error) => {
    expect(patchOf({ ...opened, ...fields }, opened)).toEqual({ error });
  });

  it('reads the job report and leaves malformed entries out', () => {
    expect(
      permissionReport({
        report: [
          { path: 'sftp://h/d/a', attrs: attrs({ mode: 0o600 }), updated: true, error: null },
          { path: 'sftp://h/d/b', error: 'Permission denied' },
          { path: 'sftp://h/d/c', attrs: null, updated: false, error: 'not confirmed' },
          { attrs: attrs() },
          null,
        ],
      }),
    ).toEqual([
      { path: 'sftp://h/d/a', attrs: attrs({ mode: 0o600 }), updated: true, error: null },
      { path: 'sftp://h/d/b', attrs: null, updated: false, error: 'Permission denied' },
      { path: 'sftp://h/d/c', attrs: null, updated: false, error: 'not confirmed' },
    ]);
    expect(permissionReport(null)).toEqual([]);
  });
});

describe('the dialog', () => {
  const dir = 'sftp://u@h/srv';
  const paths = [`${dir}/a b.txt`, `${dir}/link`, `${dir}/gone`];
  let root: Root;
  let host: HTMLElement;
  let production = false;

  const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
  async function flush(): Promise<void> {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  }
  async function step(run: () => void): Promise<void> {
    await act(async () => {
      run();
      await flush();
    });
  }
  function type(id: string, text: string): void {
    const input = $(id) as HTMLInputElement;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
  async function open(): Promise<void> {
    await step(() => root.render(createElement(DialogHost)));
    await step(() => panelStore.setDialog({ type: 'sftp-props', directory: dir, paths }));
    await flush();
  }

  beforeAll(async () => {
    answerStoreStart();
    await panelStore.init();
  });

  beforeEach(() => {
    production = false;
    backend.calls.length = 0;
    backend.handlers.set('sftp_permissions', () => ({
      production,
      rows: [
        { path: `${dir}/a%20b.txt`, attrs: attrs() },
        { path: `${dir}/link`, attrs: attrs({ mode: 0o777, fileType: LINK, editable: false }) },
        { path: `${dir}/gone`, error: '找不到檔案或資料夾' },
      ],
    }));
    backend.handlers.set('sftp_account_names', () => ({ users: { 1000: 'alice' }, groups: {} }));
    backend.handlers.set('run_sftp_permissions', () => 41);
    backend.handlers.set('job_ready', () => null);
    backend.handlers.set('cancel_job', () => null);
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });

  afterEach(async () => {
    await step(() => {
      panelStore.set({ dialog: null, jobs: {}, conflictPrompts: [] });
      root.unmount();
    });
    host.remove();
  });

  it('shows the records with names, and changes only the changeable item', async () => {
    await open();
    expect(document.activeElement?.id).toBe('tw-perm-mode');
    const items = [...document.querySelectorAll('#tw-perm-items > li')].map((li) => li.textContent);
    expect(items[0]).toBe('a b.txt-rw-r--r-- 0644Owner 1000 (alice)Group 100');
    expect(items[1]).toContain('cannot be changed');
    expect(items[2]).toContain('File or folder not found');
    expect(callsOf('sftp_account_names')).toEqual([{ directory: dir, uids: [1000], gids: [100] }]);
    expect($('#tw-perm-uid-name')!.textContent).toBe('alice');

    // The group's write bit through its box, then the dialog's default button.
    await step(() => ($('#tw-perm-bit-20') as HTMLInputElement).click());
    expect(($('#tw-perm-mode') as HTMLInputElement).value).toBe('0664');
    await step(() => $('#tw-perm-apply')!.click());
    expect(callsOf('run_sftp_permissions')).toEqual([
      {
        directory: dir,
        targets: [{ path: `${dir}/a%20b.txt`, expected: attrs() }],
        patch: { mode: 0o664, uid: null, gid: null },
        confirmed: true,
        confirmProd: false,
      },
    ]);

    await step(() =>
      emitEvent('job-done', {
        id: 41,
        kind: 'sftp-permissions',
        ok: true,
        cancelled: false,
        data: {
          directory: dir,
          report: [
            { path: `${dir}/a%20b.txt`, attrs: attrs({ mode: 0o664 }), updated: true, error: null },
          ],
          errors: [],
        },
      }),
    );
    const done = $('#tw-perm-report > li')!;
    expect(done.getAttribute('data-updated')).toBe('true');
    expect(done.textContent).toBe('a b.txt-rw-rw-r-- 0664Owner 1000 (alice)Group 100Changed');
    expect(document.activeElement?.id).toBe('tw-perm-close');
    expect(document.body.textContent).not.toMatch(/\p{Script=Han}/u);
  });

  it('asks for the production confirmation before it sends anything', async () => {
    production = true;
    await open();
    await step(() => type('#tw-perm-mode', '600'));
    await step(() => $('#tw-perm-apply')!.click());
    expect($('#tw-perm-error')!.textContent).toBe(
      'This is a production connection: tick the confirmation first',
    );
    expect(callsOf('run_sftp_permissions')).toEqual([]);
    await step(() => ($('#tw-perm-prod') as HTMLInputElement).click());
    await step(() => $('#tw-perm-apply')!.click());
    expect(callsOf('run_sftp_permissions')[0]).toMatchObject({
      patch: { mode: 0o600, uid: null, gid: null },
      confirmProd: true,
    });
  });

  it('says what is wrong with a field and sends nothing', async () => {
    await open();
    await step(() => type('#tw-perm-uid', 'root'));
    await step(() => $('#tw-perm-apply')!.click());
    expect($('#tw-perm-error')!.textContent).toBe(
      'Give the owner as a number from 0 to 4294967294 (UID)',
    );
    expect(callsOf('run_sftp_permissions')).toEqual([]);
  });
});
