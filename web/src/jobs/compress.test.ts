// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);

import archiveNameRows from '../../../testdata/paths/archive_names.json';
import {
  compressProposal,
  compressRefusal,
  formatChoices,
  formatFits,
  formatForPath,
  initialFormat,
  nameRefusal,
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

  it('fits names to formats as the back end does', () => {
    expect(archiveNameRows.length).toBeGreaterThan(0);
    for (const row of archiveNameRows) {
      expect(row.fn).toBe('archive_name_fits_format');
      const [path, format] = row.input as [string, ArchiveFormat];
      expect(formatFits(format, path), `${path} as ${format}`).toBe(row.expected);
    }
  });

  it('lets the format follow a typed name', () => {
    // typed name, format before, gz offered → format after
    const cases: [string, ArchiveFormat, boolean, ArchiveFormat][] = [
      ['/o/a.7z', 'zip', false, '7z'],
      ['/o/A.7Z', 'zip', false, '7z'],
      ['/o/a.7z.001', 'tar', false, '7z'],
      ['/o/a.ZIP', '7z', false, 'zip'],
      ['/o/a.tar', 'zip', false, 'tar'],
      ['/o/a.tgz', 'zip', false, 'tar.gz'],
      ['/o/a.tar.gz', 'tar', false, 'tar.gz'],
      ['/o/a.txt.gz', 'zip', true, 'gz'],
      // Kept while the name fits: one packed tar may be a gz.
      ['/o/a.tar.gz', 'gz', true, 'gz'],
      ['/o/a.7z', '7z', false, '7z'],
      // No offered format's extension: the format stays, and the start is blocked while the
      // name does not fit it.
      ['/o/a.gz', 'zip', false, 'zip'],
      ['/o/a.rar', '7z', false, '7z'],
      ['/o/backup', '7z', false, '7z'],
      ['/o/typed.7', 'tar', false, 'tar'], // still being typed
    ];
    for (const [path, before, withGz, after] of cases) {
      expect(formatForPath(path, before, withGz), `${path} from ${before}`).toBe(after);
      expect(nameRefusal(after, path) === null, path).toBe(formatFits(after, path));
    }
    expect(nameRefusal('zip', '/o/a.gz')).toBe('壓縮檔名稱的副檔名與 ZIP 格式不符');
    expect(nameRefusal('7z', '/o/a.7z')).toBeNull();
  });

  it('gives every chosen format a name that fits it', () => {
    const proposed = '/out/a.zip';
    const gz = '/out/a.txt.gz';
    const formats: ArchiveFormat[] = ['zip', '7z', 'tar', 'tar.gz', 'gz'];
    const paths = [
      proposed,
      gz,
      '/x/mine.7z',
      '/x/mine.rar',
      '/x/backup',
      '/x/a.tgz',
      '/x/a.7z.001',
    ];
    for (const path of paths)
      for (const from of formats)
        for (const to of formats) {
          const named = switchFormat(path, from, to, proposed, gz);
          expect(formatFits(to, named), `${path}: ${from} → ${to} gives ${named}`).toBe(true);
          expect(formatForPath(named, to, true)).toBe(to);
        }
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
