// One scan at a time for a scan dialog: whether it runs, its last progress and its failure text.
// A new scan abandons the one before it, whose end is then ignored.

import { useCallback, useRef, useState } from 'react';
import { errorText, type JobDone } from '../core/api';
import { translateUi } from '../core/lang';
import type { JobProgress } from '../core/store/types';
import { runScanJob, stopScanJob } from './scanJob';

export interface ScanJobOptions {
  /** A stopped scan shows no failure (the dialog keeps what it had). */
  quietCancel?: boolean;
}

export function useScanJob({ quietCancel = false }: ScanJobOptions = {}) {
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<JobProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const running = useRef<number | null>(null);

  /**
   * Starts a scan through `start` and waits for it. Settles with the job's end when it ended
   * well, else with null: the failure is shown, or a newer scan took its place.
   */
  const run = useCallback(
    async (start: () => Promise<number>): Promise<JobDone | null> => {
      setFailure(null);
      setProgress(null);
      setScanning(true);
      let job;
      try {
        job = await runScanJob(start, setProgress);
      } catch (err) {
        setScanning(false);
        setFailure(errorText(err));
        return null;
      }
      running.current = job.id;
      const done = await job.done;
      if (running.current !== job.id) return null;
      running.current = null;
      setScanning(false);
      if (!done.ok) {
        if (!(quietCancel && done.cancelled))
          setFailure(done.error ? errorText(done.error) : translateUi('掃描失敗'));
        return null;
      }
      return done;
    },
    [quietCancel],
  );

  /** Asks the scan under way to stop; its end still comes through `run`. */
  const stop = useCallback(() => {
    if (running.current !== null) stopScanJob(running.current);
  }, []);

  /** Leaves the scan under way running but ignores its end (the dialog shows something else). */
  const abandon = useCallback(() => {
    running.current = null;
    setScanning(false);
    setFailure(null);
  }, []);

  return { scanning, progress, failure, setFailure, run, stop, abandon };
}
