// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

import type { Drive } from '../../core/panelStore';
import { drive } from '../../core/panelStore.fixtures';
import { connectedServers, driveMenuGroups, driveOf, usedShare } from './driveMenu';

const drives: Drive[] = [
  drive('/', { label: 'root', fs: 'ext4', total: 1000, free: 250, kind: 'fixed' }),
  drive('/home', { fs: 'btrfs', total: 0, free: 0, kind: 'fixed' }),
  drive('/media/u/STICK', {
    label: 'STICK',
    total: 100,
    free: 100,
    removable: true,
    kind: 'removable',
  }),
  drive('/media/cd', { kind: 'optical' }),
  drive('/mnt/share', { kind: 'network', remote: '\\\\srv\\share' }),
];

describe('the drive menu', () => {
  it('groups the drives by kind, then places and connected servers, leaving out empty groups', () => {
    const groups = driveMenuGroups(
      drives,
      [{ name: '下載', path: '/home/u/Downloads' }],
      ['/home/u', 'sftp://u@h:22/srv/www', 'sftp://u@h:22/etc', 'search:3'],
    );
    expect(groups.map((g) => [g.title, g.items.map((i) => i.path)])).toEqual([
      ['本機磁碟', ['/', '/home']],
      ['卸除式 / 光碟', ['/media/u/STICK', '/media/cd']],
      ['網路磁碟', ['/mnt/share']],
      ['位置', ['/home/u/Downloads']],
      ['已連線的伺服器', connectedServers(['sftp://u@h:22/srv/www'])],
    ]);
    expect(groups[0].items[0]).toMatchObject({ detail: 'root · ext4 · 可用 250 B / 共 1000 B' });
    expect(groups[2].items[0].detail).toBe('\\\\srv\\share');
    expect(driveMenuGroups([], [], ['/home/u'])).toEqual([]);
  });

  it('names each server once', () => {
    const servers = connectedServers(['sftp://u@h:22/a', 'sftp://u@h:22/b/c', 'ftp://x/y', '/tmp']);
    expect(servers).toHaveLength(2);
  });

  it.each([
    ['/home/u/docs', '/home'],
    ['/home', '/home'],
    ['/homeless', '/'],
    ['/media/u/STICK/a', '/media/u/STICK'],
    ['sftp://u@h/x', null],
    ['/srv/a.zip>/inner', '/'],
  ])('puts %s on the drive %s', (path, want) => {
    expect(driveOf(drives, path)?.path ?? null).toBe(want);
  });

  it.each([
    [{ total: 1000, free: 250 }, 0.75],
    [{ total: 100, free: 100 }, 0],
    [{ total: 100, free: 500 }, 0],
    [{ total: 0, free: 0 }, null],
    [{} as Pick<Drive, 'total' | 'free'>, null],
  ])('reads the used share of %j as %s', (sizes, want) => {
    expect(usedShare(sizes)).toBe(want);
  });
});
