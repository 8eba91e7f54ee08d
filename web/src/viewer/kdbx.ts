// The KeePass view's choices, kept apart from the view so they can be tested: the error classes
// of the back end's answers, the search syntax, the entry list's order and the code's display.

import type { KdbxEntrySummary, KdbxGroupSummary } from '../core/contract.gen';

export const IDLE_LOCK_MS = 300_000;

export type KdbxError =
  | { kind: 'key' | 'limit' | 'version' | 'locked' }
  | { kind: 'heavy'; description: string }
  | { kind: 'other'; text: string };

export function classifyKdbxError(text: string): KdbxError {
  if (text === 'KDBX_KEY') return { kind: 'key' };
  if (text.startsWith('KDBX_HEAVY:')) return { kind: 'heavy', description: text.slice(11) };
  if (text === 'KDBX_LIMIT') return { kind: 'limit' };
  if (text === 'KDBX_VERSION') return { kind: 'version' };
  if (text === 'KDBX_LOCKED') return { kind: 'locked' };
  return { kind: 'other', text };
}

type SearchField = 'title' | 'username' | 'url' | 'notes' | 'tag';
interface Term {
  negated: boolean;
  field: SearchField | null;
  text: string;
}

const PREFIXES: Record<string, SearchField> = {
  t: 'title',
  title: 'title',
  u: 'username',
  user: 'username',
  url: 'url',
  n: 'notes',
  notes: 'notes',
  tag: 'tag',
};

/** The terms of a search text: `-` negates, `t: u: url: n: tag:` pick a field, quotes a phrase. */
export function searchTerms(text: string): Term[] {
  const terms: Term[] = [];
  const pattern = /(-?)(?:(\w+):)?(?:"([^"]*)"?|(\S+))/gu;
  for (const m of text.matchAll(pattern)) {
    const prefix = m[2]?.toLowerCase();
    const field = prefix !== undefined ? (PREFIXES[prefix] ?? null) : null;
    let body = m[3] ?? m[4] ?? '';
    if (prefix !== undefined && field === null) body = `${m[2]}:${body}`;
    const lowered = body.toLowerCase();
    if (lowered !== '') terms.push({ negated: m[1] === '-', field, text: lowered });
  }
  return terms;
}

const fieldsOf = (e: KdbxEntrySummary, field: SearchField | null): string[] => {
  switch (field) {
    case 'title':
      return [e.title];
    case 'username':
      return [e.username];
    case 'url':
      return [e.url];
    case 'notes':
      return [e.notes];
    case 'tag':
      return e.tags;
    default:
      return [e.title, e.username, e.url, e.notes, ...e.tags];
  }
};

const byTitle = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
export const sortEntries = (list: KdbxEntrySummary[]) =>
  [...list].sort(
    (a, b) => byTitle.compare(a.title, b.title) || byTitle.compare(a.username, b.username),
  );

/** The entries listed: a search over every entry outside the recycle bin, else the group's. */
export function listedEntries(
  entries: KdbxEntrySummary[],
  group: string | null,
  search: string,
): KdbxEntrySummary[] {
  if (search.trim() === '') return sortEntries(entries.filter((e) => e.group === group));
  const terms = searchTerms(search);
  if (terms.length === 0) return [];
  return sortEntries(
    entries.filter(
      (e) =>
        !e.recycled &&
        terms.every((t) => {
          const hit = fieldsOf(e, t.field).some((v) => v.toLowerCase().includes(t.text));
          return t.negated ? !hit : hit;
        }),
    ),
  );
}

/** A code of six or more characters in two halves, the first the longer one. */
export function splitCode(code: string): string {
  if (code.length < 6) return code;
  const half = Math.ceil(code.length / 2);
  return `${code.slice(0, half)} ${code.slice(half)}`;
}

/** The names from the group below the root down to `id`, joined by " / ". */
export function groupPath(groups: KdbxGroupSummary[], id: string): string {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const names: string[] = [];
  for (let g = byId.get(id); g && g.parent !== null; g = byId.get(g.parent)) names.unshift(g.name);
  return names.join(' / ');
}
