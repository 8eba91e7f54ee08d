// The search job's events as the pages that start search jobs hear them: the hits as they come
// and the job's end, subscribed once per page.

import { errorText, events, type JobDone } from '../core/api';
import type { SearchHitsEvent } from '../core/records';

/**
 * A function that subscribes `onHits` and `onDone` to every search job's events the first time
 * it is called and answers the same subscription after that; a subscription that failed is
 * tried again at the next call.
 */
export function searchJobEvents(
  onHits: (batch: SearchHitsEvent) => void,
  onDone: (done: JobDone) => Promise<void>,
): () => Promise<void> {
  let subscription: Promise<void> | null = null;
  return () => {
    subscription ??= Promise.all([
      events.searchHits(onHits),
      events.jobDone((done) => void onDone(done)),
    ]).then(
      () => undefined,
      (err: unknown) => {
        subscription = null;
        throw err;
      },
    );
    return subscription;
  };
}

/** The text of a failed job: the back end's error, else `fallback` (already translated). */
export function jobFailureText(done: JobDone, fallback: string): string {
  return done.error !== undefined && done.error !== '' ? errorText(done.error) : fallback;
}
