// The drive and place slice: the mounted file systems and the user's folders the panes offer.

import { api } from '../api';
import type { Store } from './store';
import { listOf } from './tabQueries';
import type { PlacesState } from './types';
import type { Drive } from '../records';

export function placesState(): PlacesState {
  return { drives: [], places: [] };
}

export interface PlacesSlice {
  /** Lists the drives again; a failed listing keeps the list as it was. */
  refreshDrives(): Promise<void>;
}

export function createPlacesSlice(store: Store<PlacesState>): PlacesSlice {
  return {
    async refreshDrives() {
      try {
        store.set({ drives: listOf<Drive>(await api.drives()) });
      } catch {
        // The drive list stays as it was.
      }
    },
  };
}
