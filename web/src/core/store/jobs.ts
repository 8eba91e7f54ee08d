// The job slice: running jobs, the last job's result, the transfer queue's mirror, and what the
// job side keeps waiting while a dialog is open (remote-edit conflicts, queue results).

import type { Store } from './store';
import type { DialogRecord, JobsState } from './types';

export function jobsState(): JobsState {
  return {
    conflictQueue: [],
    jobs: {},
    lastJob: null,
    queue: { items: [], paused: false },
    queueResults: [],
    queueSummaryWaiting: [],
  };
}

export interface JobsSlice {
  /**
   * Takes the dialog that waited for the open one to close: the first remote-edit conflict, else
   * the waiting queue results; null when nothing waits.
   */
  takeWaitingDialog(): DialogRecord | null;
}

export function createJobsSlice(store: Store<JobsState>): JobsSlice {
  return {
    takeWaitingDialog() {
      const { conflictQueue, queueSummaryWaiting } = store.get();
      if (conflictQueue.length > 0) {
        const [next, ...rest] = conflictQueue;
        store.set({ conflictQueue: rest });
        return { ...next, type: 'edit-conflict' };
      }
      if (queueSummaryWaiting.length > 0) {
        store.set({ queueSummaryWaiting: [] });
        return { type: 'queue-summary', results: queueSummaryWaiting };
      }
      return null;
    },
  };
}
