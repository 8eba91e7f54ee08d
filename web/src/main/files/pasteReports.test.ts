import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf, emitEvent } from '../../shell/fake';

import { EARLY_ENDINGS_KEPT, pasteStarted, watchPasteJobs } from './pasteReports';

const flush = () => new Promise((r) => setTimeout(r, 0));

function ended(id: number, ok: boolean, cancelled = false): void {
  emitEvent('job-done', { id, kind: 'move', ok, cancelled });
}

let nextId = 100;

beforeEach(async () => {
  backend.calls.length = 0;
  backend.handlers.set('clip_paste_done', () => true);
  await watchPasteJobs();
});

describe('the paste report of a moved cut', () => {
  it.each([
    ['ends after its id came, well', 'late', true, false, true],
    ['ends before its id came, well', 'early', true, false, true],
    ['ends after its id came, failed', 'late', false, false, false],
    ['ends before its id came, cancelled', 'early', true, true, false],
    ['ends after its id came, cancelled', 'late', true, true, false],
  ] as const)('a job that %s', async (_, when, ok, cancelled, reported) => {
    const id = nextId++;
    let resolve!: (id: number) => void;
    const started = pasteStarted(new Promise<number>((r) => (resolve = r)), 7, ['/a/x']);
    if (when === 'early') ended(id, ok, cancelled);
    resolve(id);
    await started;
    if (when === 'late') ended(id, ok, cancelled);
    await flush();
    expect(callsOf('clip_paste_done')).toEqual(reported ? [{ seq: 7, sources: ['/a/x'] }] : []);
    // A second ending of the same job reports nothing more.
    ended(id, true);
    await flush();
    expect(callsOf('clip_paste_done').length).toBe(reported ? 1 : 0);
  });

  it('keeps only the newest early endings, and ignores a failed report or start', async () => {
    const first = nextId;
    for (let i = 0; i <= EARLY_ENDINGS_KEPT; i++) ended(nextId++, true);
    // The oldest ending was dropped: its job waits for an end that already passed.
    await pasteStarted(Promise.resolve(first), 1, ['/old']);
    await pasteStarted(Promise.resolve(first + 1), 2, ['/kept']);
    await flush();
    expect(callsOf('clip_paste_done')).toEqual([{ seq: 2, sources: ['/kept'] }]);

    backend.handlers.set('clip_paste_done', () => {
      throw 'no clipboard';
    });
    await pasteStarted(Promise.reject(new Error('refused')), 3, ['/x']);
    const id = nextId++;
    await pasteStarted(Promise.resolve(id), 4, ['/y']);
    ended(id, true);
    await flush();
    expect(callsOf('clip_paste_done').at(-1)).toEqual({ seq: 4, sources: ['/y'] });
  });
});
