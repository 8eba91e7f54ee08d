import { describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { nextRequest, programIconCache, wantsProgramIcon } from './programIcons';

const file = (name: string, more: Partial<{ isDir: boolean; isSymlink: boolean }> = {}) => ({
  name,
  isDir: false,
  isSymlink: false,
  ...more,
});

describe('wantsProgramIcon', () => {
  it('asks for program files on a local disk only', () => {
    const cases: [ReturnType<typeof file>, string, boolean, boolean][] = [
      [file('app.exe'), '/home/u', false, true],
      [file('Tool.LNK'), '/home/u', false, true],
      [file('a.ico'), 'C:\\Tools', false, true],
      [file('x.dll'), '/opt', false, true],
      [file('run.sh'), '/home/u', false, false],
      [file('.lnk'), '/home/u', false, false],
      [file('app.exe', { isDir: true }), '/home/u', false, false],
      [file('app.exe', { isSymlink: true }), '/home/u', false, false],
      [file('app.exe'), '/home/u/a.zip>/bin', true, false],
      [file('app.exe'), 'sftp://host/home', false, false],
      [file('..'), '/home/u', false, false],
    ];
    for (const [entry, location, inArchive, want] of cases)
      expect(wantsProgramIcon(entry, location, inArchive), `${location} ${entry.name}`).toBe(want);
  });
});

describe('nextRequest', () => {
  it('counts in 32 bits and skips 0', () => {
    expect(nextRequest(0)).toBe(1);
    expect(nextRequest(41)).toBe(42);
    expect(nextRequest(0xffffffff)).toBe(1);
  });
});

describe('programIconCache', () => {
  /** A back end whose answers come when the test says. */
  function backEnd() {
    const asked: number[] = [];
    const cancelled: number[] = [];
    const answer = new Map<number, (v: string | null) => void>();
    const cache = programIconCache({
      png: (_path, _size, request) =>
        new Promise((done) => {
          asked.push(request);
          answer.set(request, done);
        }),
      cancel: async (request) => void cancelled.push(request),
    });
    const settle = async (request: number, value: string | null) => {
      answer.get(request)!(value);
      for (let i = 0; i < 4; i++) await Promise.resolve();
    };
    return { cache, asked, cancelled, settle };
  }

  it('runs two at once, numbers them, and shows an answer as a data URL', async () => {
    const { cache, asked, settle } = backEnd();
    const got: (string | null)[] = [];
    for (const key of ['/a.exe\u000016', '/b.exe\u000016', '/c.exe\u000016'])
      cache.request(key, (v) => got.push(v));
    expect(asked).toEqual([1, 2]);
    await settle(1, 'iVBO');
    await settle(2, null);
    expect(got).toEqual(['data:image/png;base64,iVBO', null]);
    expect(asked).toEqual([1, 2, 3]);
  });

  it('cancels a running request nobody waits for, and asks again later', async () => {
    const { cache, asked, cancelled, settle } = backEnd();
    const stop = cache.request('/a.exe\u000016', () => {});
    stop();
    expect(cancelled).toEqual([1]);
    await settle(1, null);
    // The cancelled answer was not kept as "no icon".
    const got: (string | null)[] = [];
    cache.request('/a.exe\u000016', (v) => got.push(v));
    expect(asked).toEqual([1, 2]);
    await settle(2, 'iVBO');
    expect(got).toEqual(['data:image/png;base64,iVBO']);
  });
});
