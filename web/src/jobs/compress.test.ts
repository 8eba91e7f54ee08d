// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);

import {
  compressProposal,
  compressRefusal,
  formatChoices,
  initialFormat,
  passwordOffered,
  passwordProblem,
  switchFormat,
  withFormatExtension,
  type ArchiveFormat,
} from './compress';

describe('the compress dialog rules', () => {
  it('replaces a final archive ending, or adds one', () => {
    const cases: [string, ArchiveFormat, string][] = [
      ['/out/a.zip', '7z', '/out/a.7z'],
      ['/out/a.tar.gz', 'zip', '/out/a.zip'],
      ['/out/a.TGZ', 'tar', '/out/a.tar'],
      ['/out/a.gz', 'tar.gz', '/out/a.tar.gz'],
      ['/out/a.txt', 'zip', '/out/a.txt.zip'],
      ['/out/my.backup', 'gz', '/out/my.backup.gz'],
    ];
    for (const [path, format, want] of cases) expect(withFormatExtension(path, format)).toBe(want);
  });

  it('keeps following the proposal until the path is typed over', () => {
    const proposed = '/out/a.zip';
    const gz = '/out/a.txt.gz';
    expect(switchFormat('/out/a.zip', 'zip', '7z', proposed, gz)).toBe('/out/a.7z');
    expect(switchFormat('/out/a.7z', '7z', 'gz', proposed, gz)).toBe('/out/a.txt.gz');
    expect(switchFormat('/out/a.txt.gz', 'gz', 'tar.gz', proposed, gz)).toBe('/out/a.tar.gz');
    // Typed by the user: only the extension follows the format.
    expect(switchFormat('/elsewhere/mine.zip', 'zip', '7z', proposed, gz)).toBe(
      '/elsewhere/mine.7z',
    );
  });

  it('offers gz for one plain file and passwords for zip and 7z without moving', () => {
    expect(formatChoices(false).map(([f]) => f)).toEqual(['zip', '7z', 'tar', 'tar.gz']);
    expect(formatChoices(true).map(([f]) => f)).toContain('gz');
    expect(initialFormat('/o/x.7z')).toBe('7z');
    expect(initialFormat('/o/x.zip')).toBe('zip');
    expect(passwordOffered('zip', false)).toBe(true);
    expect(passwordOffered('7z', false)).toBe(true);
    expect(passwordOffered('zip', true)).toBe(false);
    expect(passwordOffered('tar.gz', false)).toBe(false);
  });

  it('proposes the one item or the holding folder by name', () => {
    expect(compressProposal(['/d/report.txt'], '/out', true)).toEqual({
      proposed: '/out/report.txt.zip',
      gzPath: '/out/report.txt.gz',
    });
    expect(compressProposal(['/d/docs/a', '/d/docs/b'], '/out', false)).toEqual({
      proposed: '/out/docs.zip',
      gzPath: null,
    });
  });

  it('allows local sources into a local archive only', () => {
    expect(compressRefusal(['/d/a'], '/out/a.zip')).toBeNull();
    expect(compressRefusal(['/d/a'], 'sftp://h/a.zip')).not.toBeNull();
    expect(compressRefusal(['sftp://h/a'], '/out/a.zip')).not.toBeNull();
    expect(compressRefusal(['/d/a.zip>/x'], '/out/a.zip')).not.toBeNull();
  });
});

describe('the compress password', () => {
  it.each([
    ['no password', '', '', null],
    ['no password, a stray confirmation', '', 'x', null],
    ['a password not confirmed yet', 'secret', '', '請再輸入一次密碼'],
    ['a confirmation typed differently', 'secret', 'secreT', '兩次輸入的密碼不一樣'],
    ['both alike', 'secret', 'secret', null],
  ])('%s', (_what, password, again, problem) => {
    expect(passwordProblem(password, again)).toBe(problem);
  });
});
