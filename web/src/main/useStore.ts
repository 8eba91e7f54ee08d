// React's view of a store: a component re-renders only when what it reads changes.

import { useRef, useSyncExternalStore } from 'react';
import { panelStore, type PanelState, type Store } from '../core/panelStore';

/** Tells two readings apart; a reading that stays equal keeps the component as it is. */
export type Equality<T> = (a: T, b: T) => boolean;

/** Equal when both hold the same fields with the same values (one level deep). */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every(
    (k) =>
      Object.hasOwn(b, k) &&
      Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

/**
 * Reads one part of a store. The reading is taken again only when the state changes, and a new
 * reading equal to the last one (by `equal`) is dropped, so a selector may build a small record.
 */
export function useStoreOf<S, T>(
  store: Pick<Store<S>, 'get' | 'subscribe'>,
  select: (state: S) => T,
  equal: Equality<T> = Object.is,
): T {
  const last = useRef<{ state: S; value: T } | null>(null);
  const snapshot = (): T => {
    const state = store.get();
    const prev = last.current;
    if (prev !== null && prev.state === state) return prev.value;
    const value = select(state);
    const kept = prev !== null && equal(prev.value, value) ? prev.value : value;
    last.current = { state, value: kept };
    return kept;
  };
  return useSyncExternalStore(store.subscribe, snapshot);
}

/** Reads one part of the main window's store. */
export function useStore<T>(select: (state: PanelState) => T, equal?: Equality<T>): T {
  return useStoreOf(panelStore, select, equal);
}
