import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);

import { api, type QueueItem } from '../core/api';
import { archivesAmong, extractDestination, extractQueueItem, queueExtracts } from './multiExtract';

describe('extracting several archives', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['/d/a.zip', '/x/a'],
    ['/d/b.tar.gz', '/x/b'],
    ['/d/c.gz', '/x'],
    ['/d/d.TGZ', '/x/d'],
    ['/d/set.7z.001', '/x/set'],
    ['/d/set.part01.rar', '/x/set'],
    // Nothing would remain of the name: the whole name.
    ['/d/.zip', '/x/.zip'],
  ])('puts %s into %s', (archive, dest) => {
    expect(extractDestination('/x', archive)).toBe(dest);
  });

  it('keeps only the archives among the targets, in order', () => {
    expect(archivesAmong(['/d/b.tar.gz', '/d/notes.txt', '/d/a.zip', '/d/folder'])).toEqual([
      '/d/b.tar.gz',
      '/d/a.zip',
    ]);
  });

  it('queues the whole archive under "rename"', () => {
    expect(extractQueueItem('/x', '/d/a.zip')).toEqual<QueueItem>({
      kind: 'extract',
      sources: ['/d/a.zip>/'],
      dest: '/x/a',
      policy: 'rename',
      archive: '/d/a.zip',
      inner: [''],
      rename: true,
      label: 'Extract a.zip',
    });
  });

  it('still queues the others when one is refused', async () => {
    const queued: string[] = [];
    vi.spyOn(api, 'queueAdd').mockImplementation((item) => {
      if (item.archive === '/d/b.zip') return Promise.reject(new Error('refused'));
      queued.push(item.dest);
      return Promise.resolve(queued.length);
    });
    const refused: string[] = [];
    const count = await queueExtracts(['/d/a.zip', '/d/b.zip', '/d/c.gz'], '/x', (t) =>
      refused.push(t),
    );
    expect(count).toBe(2);
    expect(queued).toEqual(['/x/a', '/x']);
    expect(refused).toEqual(['b.zip: Error: refused']);
  });
});
