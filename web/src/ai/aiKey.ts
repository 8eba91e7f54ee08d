// The check before an AI feature call: without a key for the provider in force the page opens
// the AI gate instead of calling.

import { api } from '../core/api';

export async function aiHasKey(): Promise<boolean> {
  const status = (await api.aiStatus()) as { hasKey?: unknown } | null;
  return status !== null && typeof status === 'object' && status.hasKey === true;
}
