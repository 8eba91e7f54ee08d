// React's view of the panel store: a component re-renders when the field it reads changes.

import { useSyncExternalStore } from 'react';
import { panelStore, type PanelState } from '../core/panelStore';

/** Reads one part of the store; `select` must return a part of the state, not a new object. */
export function useStore<T>(select: (state: PanelState) => T): T {
  return useSyncExternalStore(panelStore.subscribe, () => select(panelStore.get()));
}
