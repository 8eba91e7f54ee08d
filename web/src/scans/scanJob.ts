// The scan dialogs' jobs: each dialog starts a job and waits for its end (and, for the tree scan,
// its progress) by the job's id. The job events are subscribed once per page; a subscription
// that failed is tried again at the next start.

import { api, events, type JobDone } from '../core/api';
import type { JobProgress } from '../core/store/types';

interface Waiter {
  done: (done: JobDone) => void;
  progress?: (progress: JobProgress) => void;
}

const waiters = new Map<number, Waiter>();
let subscription: Promise<void> | null = null;

function onDone(payload: unknown): void {
  const done = payload as JobDone | null;
  if (!done || typeof done.id !== 'number') return;
  const waiter = waiters.get(done.id);
  if (!waiter) return;
  waiters.delete(done.id);
  waiter.done(done);
}

function onProgress(payload: unknown): void {
  const p = payload as { id?: unknown; progress?: unknown } | null;
  if (!p || typeof p.id !== 'number' || !p.progress || typeof p.progress !== 'object') return;
  waiters.get(p.id)?.progress?.(p.progress as JobProgress);
}

function subscribe(): Promise<void> {
  subscription ??= Promise.all([events.jobDone(onDone), events.jobProgress(onProgress)]).then(
    () => undefined,
    (err: unknown) => {
      subscription = null;
      throw err;
    },
  );
  return subscription;
}

export interface RunningScan {
  id: number;
  /** Settles with the job's end, whatever it is. */
  done: Promise<JobDone>;
}

/**
 * Starts a job through `start` and follows it. The job holds its events until the page's
 * `job_ready`, which goes out after this has recorded the id.
 */
export async function runScanJob(
  start: () => Promise<number>,
  progress?: (p: JobProgress) => void,
): Promise<RunningScan> {
  await subscribe();
  const id = await start();
  const done = new Promise<JobDone>((resolve) => waiters.set(id, { done: resolve, progress }));
  return { id, done };
}

/** Asks the job to stop; its end still comes through `done`. */
export function stopScanJob(id: number): void {
  api.cancelJob(id).catch(() => {
    // The job may have ended meanwhile; its end still comes.
  });
}
