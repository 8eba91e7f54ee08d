// Paste reports: a move that pasted a cut from the desktop's clipboard tells the back end when
// its job ended well, so the cut is cleared there as the file managers clear a cut they pasted.
// The job's end can come before the page learns the job's id; such endings are kept by id for a
// while (the newest 64).

import { api, events, type JobDone } from '../../core/api';

/** How many endings of jobs not (yet) known to the page are kept. */
export const EARLY_ENDINGS_KEPT = 64;

interface Paste {
  seq: number;
  sources: string[];
}

const waiting = new Map<number, Paste>();
// Whether each job that ended before its id was known succeeded, oldest first.
const early = new Map<number, boolean>();
let subscription: Promise<unknown> | null = null;

function succeeded(done: JobDone): boolean {
  return done.ok === true && done.cancelled !== true;
}

function report(paste: Paste): void {
  // The answer and any failure change nothing on the page.
  api.clipPasteDone(paste.seq, paste.sources).catch(() => undefined);
}

function onJobDone(done: JobDone): void {
  if (!done || typeof done.id !== 'number') return;
  const paste = waiting.get(done.id);
  if (paste) {
    waiting.delete(done.id);
    if (succeeded(done)) report(paste);
    return;
  }
  early.delete(done.id);
  early.set(done.id, succeeded(done));
  while (early.size > EARLY_ENDINGS_KEPT) early.delete(early.keys().next().value as number);
}

/** Follows the ends of jobs from now on; called before a paste's job can start. */
export function watchPasteJobs(): Promise<unknown> {
  subscription ??= events.jobDone(onJobDone).catch((err: unknown) => {
    subscription = null;
    throw err;
  });
  return subscription;
}

/** A move job pasting the cut of clipboard number `seq` was asked for; `id` is its job id. */
export async function pasteStarted(
  id: Promise<number>,
  seq: number,
  sources: string[],
): Promise<void> {
  let jobId: number;
  try {
    await watchPasteJobs();
    jobId = await id;
  } catch {
    return;
  }
  const ended = early.get(jobId);
  if (ended === undefined) {
    waiting.set(jobId, { seq, sources });
    return;
  }
  early.delete(jobId);
  if (ended) report({ seq, sources });
}
