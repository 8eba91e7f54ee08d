import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);

import { serverCopyCandidate } from './transfer';

describe('the server copy on offer', () => {
  it('needs one SFTP file and a folder of the same connection', () => {
    const cases: [string, boolean, string[], string | null, unknown, boolean][] = [
      ['one connection', false, ['sftp://u@h/a/x'], 'sftp://u@h/b', undefined, true],
      ['the default port written out', false, ['sftp://u@H/a/x'], 'sftp://u@h:22/b', true, true],
      ['a move', true, ['sftp://u@h/a/x'], 'sftp://u@h/b', true, false],
      ['two items', false, ['sftp://u@h/a/x', 'sftp://u@h/a/y'], 'sftp://u@h/b', true, false],
      ['another user', false, ['sftp://u@h/a/x'], 'sftp://v@h/b', true, false],
      ['another port', false, ['sftp://u@h/a/x'], 'sftp://u@h:2222/b', true, false],
      ['another host', false, ['sftp://u@h/a/x'], 'sftp://u@g/b', true, false],
      ['no user named', false, ['sftp://h/a/x'], 'sftp://h/b', true, false],
      ['another kind of server', false, ['ftp://u@h/a/x'], 'ftp://u@h/b', true, false],
      ['to this computer', false, ['sftp://u@h/a/x'], '/tmp', true, false],
      ['no destination yet', false, ['sftp://u@h/a/x'], null, true, false],
      ['switched off', false, ['sftp://u@h/a/x'], 'sftp://u@h/b', false, false],
    ];
    for (const [what, move, sources, dest, enabled, want] of cases)
      expect(serverCopyCandidate(move, sources, dest, enabled), what).toBe(want);
  });
});
