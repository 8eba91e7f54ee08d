// Where AI requests go, page-wide: one value that follows every ai_status answer (the command
// wrapper feeds each in), starting as the gateway. Components that show it re-render when it
// changes.

import { isProviderId, PROVIDERS, providerName, type ProviderId } from './aiProviders';

export interface Destination {
  id: ProviderId;
  name: string;
  host: string;
  hasBalance: boolean;
}

const GATEWAY: Destination = { id: 'veldra', name: 'Veldra', host: '', hasBalance: true };

let current: Destination = GATEWAY;
const listeners = new Set<() => void>();

/** The destination an ai_status answer names (an unknown provider reads as the gateway). */
export function destinationOf(status: unknown): Destination {
  if (status === null || typeof status !== 'object') return current;
  const s = status as Record<string, unknown>;
  const id: ProviderId = isProviderId(s.provider) ? s.provider : 'veldra';
  const known = PROVIDERS.find((p) => p.id === id)!;
  return {
    id,
    name:
      id === 'enterprise' || typeof s.providerName !== 'string' || s.providerName === ''
        ? providerName(known.id)
        : s.providerName,
    host: typeof s.host === 'string' ? s.host : '',
    hasBalance: typeof s.hasBalance === 'boolean' ? s.hasBalance : id === 'veldra',
  };
}

export function noteDestination(status: unknown): void {
  const next = destinationOf(status);
  if (JSON.stringify(next) === JSON.stringify(current)) return;
  current = next;
  listeners.forEach((l) => l());
}

export function destination(): Destination {
  return current;
}

/** Calls `listener` after each change; answers the operation that stops it. */
export function followDestination(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
