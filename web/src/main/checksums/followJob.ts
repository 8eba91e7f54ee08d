// One job as a dialog follows it: its progress records, the entries a verification streams (in
// batches of `checksum-items`) and its end, each for this job's id only. The subscriptions are made before the job starts,
// so nothing the job sends is missed.

import { api, events, isCancelled, type JobDone } from '../../core/api';
import type { JobProgressRecord, VerifyItem } from './checksumModel';

export interface JobHandlers {
  progress?: (record: JobProgressRecord) => void;
  /** Each settled entry of a verification, in the order the job sent them. */
  item?: (item: VerifyItem) => void;
  done: (done: JobDone) => void;
  /** The start failed (not for a cancellation marker). */
  failed: (failure: unknown) => void;
}

export interface FollowedJob {
  /** The job's id once it started. */
  id: () => number | null;
  /** Asks the job to stop once it has started; its end still comes through `done`. */
  cancel: () => void;
  /** Ends the subscriptions. */
  stop: () => void;
}

export function followJob(start: () => Promise<number>, on: JobHandlers): FollowedJob {
  let id: number | null = null;
  let stopped = false;
  const offs: (() => void)[] = [];
  const mine = (payload: unknown) =>
    id !== null && !stopped && (payload as { id?: unknown } | null)?.id === id;
  const subscribed = Promise.all([
    events.jobProgress((p: { id: number; progress?: JobProgressRecord }) => {
      if (mine(p) && p.progress) on.progress?.(p.progress);
    }),
    events.checksumItems((p: { id: number; items?: VerifyItem[] }) => {
      if (mine(p) && Array.isArray(p.items)) for (const item of p.items) on.item?.(item);
    }),
    events.jobDone((p: JobDone) => {
      if (mine(p)) on.done(p);
    }),
  ]).then((list) => {
    offs.push(...list);
    if (stopped) offs.forEach((off) => off());
  });
  subscribed.then(start).then(
    (started) => {
      id = started;
    },
    (err: unknown) => {
      if (!stopped && !isCancelled(err)) on.failed(err);
    },
  );
  return {
    id: () => id,
    cancel: () => {
      if (id !== null) api.cancelJob(id).catch(() => undefined);
    },
    stop: () => {
      stopped = true;
      offs.forEach((off) => off());
    },
  };
}
