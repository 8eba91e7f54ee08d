// How the credit pill reads the usage stamp's polls: the first answer (null too) is remembered,
// after that every answer that is not null; an answer that is not null and differs from the
// remembered one means credits were spent somewhere and the balance shown is stale.

export interface StampWatch {
  seen: boolean;
  remembered: string | null;
}

export function newStampWatch(): StampWatch {
  return { seen: false, remembered: null };
}

/** Takes one answer; true when the balance should be loaded again. */
export function stampChanged(watch: StampWatch, answer: string | null): boolean {
  if (!watch.seen) {
    watch.seen = true;
    watch.remembered = answer;
    return false;
  }
  if (answer === null || answer === watch.remembered) return false;
  watch.remembered = answer;
  return true;
}
