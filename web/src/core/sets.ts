// Sets as React state holds them: each change makes a new set and leaves the given one as it is.

/** A copy of `set` with `key` added when it was missing, or taken out when it was there. */
export function withToggled<T>(set: ReadonlySet<T>, key: T): Set<T> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}
