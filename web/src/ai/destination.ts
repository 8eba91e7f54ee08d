// The destination store for components: re-renders when where AI requests go changes.

import { useSyncExternalStore } from 'react';
import { destination, followDestination, type Destination } from '../core/aiDestination';

export type { Destination };

export function useDestination(): Destination {
  return useSyncExternalStore(followDestination, destination);
}
