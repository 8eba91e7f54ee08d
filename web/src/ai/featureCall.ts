// What the pages' AI feature calls share: the gate reason a failure opens the AI gate with, the
// entry list, folder text and scope the entry features send.

import { isSearchPath } from '../core/paths';
import type { AiEntryArg, AiScopeArg, Entry } from '../core/contract.gen';

export type GateReason = 'nokey' | 'empty' | 'invalid';

/** The AI gate's reason for a failure, or null when the failure is shown as text. */
export function gateReason(failure: unknown): GateReason | null {
  if (failure === null || typeof failure !== 'object') return null;
  const { kind, detail } = failure as { kind?: unknown; detail?: unknown };
  switch (kind) {
    case 'ai':
      return gateReason(detail);
    case 'noKey':
      return 'nokey';
    case 'insufficientCredits':
      return 'empty';
    case 'unauthorized':
      return 'invalid';
    default:
      return null;
  }
}

/** What the back end is told instead of a folder when a panel shows search results. */
export const SEARCH_RESULTS_FOLDER = '(search results from several folders; names are full paths)';

export function aiFolderText(path: string): string {
  return isSearchPath(path) ? SEARCH_RESULTS_FOLDER : path;
}

/** A modification time as the AI features send it: local date and minute. */
export function aiDateText(ms: number | null): string | null {
  if (ms === null) return null;
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function aiEntries(entries: readonly Entry[]): AiEntryArg[] {
  return entries
    .filter((e) => e.name !== '..')
    .map((e) => ({ name: e.name, isDir: e.isDir, size: e.size, modified: aiDateText(e.modified) }));
}

/** The scope as the setting keeps it: depth rounded and clamped to 0-3, flags true only when true. */
export function aiScope(setting: unknown): AiScopeArg {
  const s =
    setting !== null && typeof setting === 'object' ? (setting as Record<string, unknown>) : {};
  const depth = typeof s.depth === 'number' && Number.isFinite(s.depth) ? Math.round(s.depth) : 0;
  return {
    depth: Math.min(3, Math.max(0, depth)),
    size: s.size === true,
    newest: s.newest === true,
    exts: s.exts === true,
  };
}
