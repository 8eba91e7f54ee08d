// The page-side registry of event handlers. Both transports feed it: the custom-scheme shell by
// calling the dispatcher the page installs, the loopback page host through its event stream.

export type EventHandler = (payload: unknown) => void;

interface Registration {
  handler: EventHandler;
}

/** Hands an exception of one handler to the page's error reporting without stopping the others. */
function report(err: unknown): void {
  const g = globalThis as { reportError?: (e: unknown) => void };
  if (typeof g.reportError === 'function') g.reportError(err);
  else
    setTimeout(() => {
      throw err;
    });
}

export class EventRegistry {
  private readonly byName = new Map<string, Set<Registration>>();

  /** `onNewName` is told the first time a handler for an event name is added. */
  constructor(private readonly onNewName?: (name: string) => void) {}

  /** Adds a handler; every call is its own registration, even for the same function. */
  add(name: string, handler: EventHandler): () => void {
    let set = this.byName.get(name);
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
      this.onNewName?.(name);
    }
    const reg: Registration = { handler };
    set.add(reg);
    return () => {
      set.delete(reg);
    };
  }

  /** Calls the handlers registered for `name` when dispatch starts. */
  dispatch(name: string, payload: unknown): void {
    const set = this.byName.get(name);
    if (!set) return;
    for (const reg of [...set]) {
      if (!set.has(reg)) continue; // unlistened by an earlier handler of this dispatch
      try {
        reg.handler(payload);
      } catch (err) {
        report(err);
      }
    }
  }

  /**
   * Dispatches a batch as the custom-scheme shell sends it: an array of [name, payload] pairs,
   * in delivery order. Entries of any other form are skipped.
   */
  dispatchBatch(batch: unknown): void {
    if (!Array.isArray(batch)) return;
    for (const entry of batch) {
      if (Array.isArray(entry) && typeof entry[0] === 'string') this.dispatch(entry[0], entry[1]);
    }
  }
}
