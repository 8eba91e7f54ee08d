import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, emitEvent, emitUncheckedEvent, resetBackend } from '../../shell/fake';

import { api, type JobDone } from '../../core/api';
import type { VerifyItem } from './checksumModel';
import { followJob } from './followJob';

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

const row = (index: number): VerifyItem => ({
  index,
  name: `f${index}`,
  status: 'ok',
  expected: 'aa',
  actual: 'aa',
  size: 1,
  message: '',
});

describe('following a verification', () => {
  beforeEach(() => {
    resetBackend();
    backend.handlers.set('run_checksum_verify', () => 12);
    backend.handlers.set('job_ready', () => null);
  });
  afterEach(() => resetBackend());

  it('takes every row of the streamed batches of its own job, then its end', async () => {
    const items: number[] = [];
    const ends: JobDone[] = [];
    const job = followJob(() => api.runChecksumVerify('/d/list.md5'), {
      item: (i) => items.push(i.index),
      done: (d) => ends.push(d),
      failed: () => undefined,
    });
    await flush();
    expect(job.id()).toBe(12);
    emitEvent('checksum-items', { id: 12, items: [row(3), row(0), row(1)] });
    // Another job's rows and a batch without rows are not this job's.
    emitEvent('checksum-items', { id: 13, items: [row(7)] });
    emitUncheckedEvent('checksum-items', { id: 12 });
    emitEvent('checksum-items', { id: 12, items: [row(2)] });
    emitEvent('job-done', { id: 12, kind: 'checksum', ok: true, cancelled: false, data: {} });
    expect(items).toEqual([3, 0, 1, 2]);
    expect(ends).toHaveLength(1);
    job.stop();
    emitEvent('checksum-items', { id: 12, items: [row(4)] });
    expect(items).toHaveLength(4);
  });
});
