// The one store primitive of the pages: a state object, a shallow merge that makes a new state
// object, and subscribers told after each change. It holds no React; a component reads it through
// a selector (src/main/useStore.ts), so it re-renders only when the part it reads changes.
//
// A slice of the panel store is handed this primitive typed as `Store<ItsOwnState>`: it reads and
// writes only its own fields, and reaches another slice through that slice's operations.

export type Listener = () => void;

export interface Store<S> {
  /** The current state; a new object after every change, with unchanged parts kept as they were. */
  get(): S;
  /** Merges `fields` into a new state object and tells the subscribers; nothing when all equal. */
  set(fields: Partial<S>): void;
  /** `set` with fields computed from the current state. */
  update(change: (state: S) => Partial<S>): void;
  /** Calls `listener` after each change until the returned function is called. */
  subscribe(listener: Listener): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<Listener>();

  function set(fields: Partial<S>): void {
    const changed = (Object.keys(fields) as (keyof S)[]).some(
      (key) => !Object.is(state[key], fields[key]),
    );
    if (!changed) return;
    state = { ...state, ...fields };
    // A listener may unsubscribe itself or another while being told: tell the set as it was.
    for (const listener of [...listeners]) listener();
  }

  return {
    get: () => state,
    set,
    update: (change) => set(change(state)),
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
