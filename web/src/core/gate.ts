// The page's side of the panel gate for actions: the kind of location a tab shows and whether an
// action may run there (and, where its rule says so, with the other side as its target). The
// table is the same JSON the back end's gate reads.

import gateRules from './gateRules.json';
import { translateUi } from './lang';
import { isSearchPath, parseRemote, pathKind } from './paths';

export type LocationKind =
  'local' | 'archive' | 'results' | 'sftp' | 'ftp' | 'ftps' | 'dav' | 'davs' | 'invalid';

export interface GateRule {
  sources: string[];
  destinations?: string[];
  destinationBySource?: Record<string, string[]>;
  /** Every source must lie in one place (one folder tree, archive or server). */
  sameGroup?: boolean;
  contextFree?: boolean;
}

interface ActionEntry {
  rule: string;
  opposite?: 'copy' | 'required';
  ignoreOppositeFor?: string[];
}

const rules = gateRules.rules as Record<string, GateRule>;
const actions = gateRules.commands as Record<string, ActionEntry>;

export const KIND_NAMES: Record<LocationKind, string> = {
  local: '本機資料夾',
  archive: '壓縮檔內',
  results: '搜尋結果清單',
  sftp: 'SFTP',
  ftp: 'FTP',
  ftps: 'FTPS',
  dav: 'WebDAV (HTTP)',
  davs: 'WebDAV (HTTPS)',
  invalid: '無效位置',
};

/**
 * What a tab shows: a result list, a remote scheme, inside an archive (also one on a server), or
 * a local folder; read with the one path classification the back end's gate uses.
 */
export function locationKind(tab: { path: string; inArchive?: boolean }): LocationKind {
  const path = tab.path;
  if (isSearchPath(path)) return 'results';
  if (tab.inArchive) return 'archive';
  switch (pathKind(path)) {
    case 'archive':
      return 'archive';
    case 'remote':
      return parseRemote(path)?.scheme ?? 'invalid';
    case 'invalid':
      return 'invalid';
    default:
      // A foreign form keeps the local kind; the page's own checks refuse it.
      return 'local';
  }
}

export function kindNames(kinds: readonly string[]): string {
  return kinds.map((k) => translateUi(KIND_NAMES[k as LocationKind] ?? k)).join(translateUi('、'));
}

/** The rule of that name in the gate table, if there is one. */
export function gateRule(name: string): GateRule | undefined {
  return Object.hasOwn(rules, name) ? rules[name] : undefined;
}

/** The kinds of location a rule allows as the target of a source of `kind`. */
export function allowedTargets(rule: GateRule, kind: LocationKind): string[] {
  return rule.destinationBySource?.[kind] ?? rule.destinations ?? [];
}

/** Why a rule refuses a source of `kind`, or null when it allows it. */
export function sourceRefusal(rule: GateRule, kind: LocationKind): string | null {
  if (rule.sources.includes(kind)) return null;
  return translateUi(
    '這個功能不能用在「{0}」,只能用在:{1}',
    translateUi(KIND_NAMES[kind]),
    kindNames(rule.sources),
  );
}

/**
 * Why an action may not run for a side showing `here` with `other` on the opposite side, or
 * null when it may.
 */
export function actionRefusal(
  id: string,
  here: { path: string; inArchive?: boolean },
  other: { path: string; inArchive?: boolean },
): string | null {
  const entry = actions[id];
  const rule = entry ? rules[entry.rule] : undefined;
  if (!entry || !rule) return translateUi('此操作未登記位置能力。');
  if (rule.contextFree) return null;
  const kind = locationKind(here);
  const refused = sourceRefusal(rule, kind);
  if (refused) return refused;
  if (entry.opposite && !(entry.ignoreOppositeFor ?? []).includes(kind)) {
    const target = locationKind(other);
    const allowed =
      entry.opposite === 'copy' && kind === 'archive'
        ? rules.folders.sources
        : allowedTargets(rule, kind);
    if (!allowed.includes(target))
      return translateUi(
        '另一邊是「{0}」,不能當作這個功能的對象,請先切到:{1}',
        translateUi(KIND_NAMES[target]),
        kindNames(allowed),
      );
  }
  return null;
}

/**
 * Why a named rule refuses a location, or null when it allows it: for operations that check a
 * location of their own choosing (the terminal launcher checks the folder it opens in, which is
 * not always the tab's path).
 */
export function ruleRefusal(
  name: string,
  here: { path: string; inArchive?: boolean },
): string | null {
  const rule = rules[name];
  if (!rule) return translateUi('此操作未登記位置能力。');
  if (rule.contextFree) return null;
  return sourceRefusal(rule, locationKind(here));
}
