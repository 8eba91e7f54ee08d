// The page's layer over the command channel: the plain call, the job handshake, the operation
// table of every command the pages use, the event subscriptions, the failure texts and the
// serial settings saves.

import { noteDestination } from './aiDestination';
import { invoke, listen } from '../shell';
import {
  argumentKeys,
  commandNames,
  isJobCommand,
  operationName,
  type ArgsOf,
  type CommandName,
  type JobCommand,
  type OperationName,
  type ParamsOf,
  type ResultOf,
} from './commands';
import type {
  AiScopeArg,
  AiSpaceItem,
  LocalShellKind,
  PermissionPatch,
  RenameRules,
  SftpPermissionTarget,
  SortKey,
  SyncMode,
} from './records';
import {
  eventTable,
  type EventPayloads,
  type JobDone,
  type PlanOp,
  type QueueItemKind,
  type SubtitleCue,
  type TransferPolicy,
} from './contract.gen';
import { translateBackend, translateUi } from './lang';

export type Args = Record<string, unknown>;

/** The marker text of a listing or job that was cancelled or replaced by a newer one. */
export const CANCELLED = 'tw:cancelled';

/**
 * A command that failed with a text. The message is the back end's text as it came, so callers
 * can test it (prefixes, the cancellation marker); the text form is translated for the user.
 */
export class CommandFailure extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CommandFailure';
  }

  override toString(): string {
    return translateBackend(this.message);
  }
}

/**
 * Calls one back-end command of the manifest with its typed argument object. A failure text
 * becomes a CommandFailure; other failures pass. Pages call the operations of `api` instead.
 */
export async function invokeCommand<C extends CommandName>(
  name: C,
  args: ArgsOf<C> = {},
): Promise<ResultOf<C>> {
  try {
    return await invoke<ResultOf<C>>(name, args as Args);
  } catch (err) {
    throw typeof err === 'string' ? new CommandFailure(err) : err;
  }
}

/**
 * Starts a job and resolves with its id. The back end holds the job's reports until `job_ready`;
 * that is sent on a later timer, after the caller's continuation has recorded the id, so no
 * event of the job can reach the page before the page knows the job.
 */
export async function startJob<C extends JobCommand>(
  name: C,
  args: ArgsOf<C> = {},
): Promise<number> {
  const id = await invokeCommand(name, args);
  setTimeout(() => {
    invoke('job_ready', { id }).catch(() => {
      // The job reports whatever happens to it through its job-done event.
    });
  }, 0);
  return id;
}

// ---------------------------------------------------------------------------------------------
// Failures

/** The current AI provider as the last ai_status answer named it. */
export interface AiProviderState {
  provider: string | null;
  providerName: string;
  hasBalance: boolean;
}

let aiProvider: AiProviderState = { provider: null, providerName: '', hasBalance: false };

export function aiProviderState(): AiProviderState {
  return aiProvider;
}

/** Takes the provider fields of an ai_status answer. */
export function noteAiStatus(status: unknown): void {
  if (status === null || typeof status !== 'object') return;
  const s = status as Record<string, unknown>;
  aiProvider = {
    provider: typeof s.provider === 'string' ? s.provider : null,
    providerName: typeof s.providerName === 'string' ? s.providerName : '',
    hasBalance: s.hasBalance === true,
  };
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function aiErrorText(kind: string, detail: unknown): string | null {
  const { provider, providerName, hasBalance } = aiProvider;
  switch (kind) {
    case 'ai':
      return errorText(detail);
    case 'targetChanged':
      return translateUi('AI 服務已變更。請重新確認送出對象。');
    case 'snapshotChanged':
      return translateUi('檔案內容已變更。請重新預覽並確認送出。');
    case 'outputLimit':
      return translateUi('AI 回覆達到輸出上限，未能完成。');
    case 'noKey': {
      const name =
        provider !== 'enterprise' && typeof detail === 'string' && detail !== ''
          ? detail
          : providerName;
      return translateUi('尚未設定 {0} 金鑰', name);
    }
    case 'endpoint':
      return translateUi('企業端點無法使用:{0}', detail ?? '');
    case 'noBalance':
      return translateUi('此 AI 供應商不提供餘額查詢');
    case 'unauthorized':
      return translateUi('金鑰無效或已被撤銷');
    case 'insufficientCredits':
      return hasBalance
        ? translateUi('點數不足,請先儲值')
        : translateUi('{0} 帳戶的額度不足,請到 {0} 網站儲值或調整用量上限', providerName);
    case 'rateLimited':
      return translateUi('請求太頻繁,請稍後再試');
    case 'http': {
      const [status, reply] = Array.isArray(detail) ? detail : [];
      return translateUi('伺服器回應 {0}: {1}', status ?? '', reply ?? '');
    }
    case 'network':
      return translateUi('連線失敗: {0}', detail ?? '');
    case 'parse':
      return translateUi('無法解析 AI 回應: {0}', translateBackend(String(detail ?? '')));
    default:
      return null;
  }
}

/** The text to show for any failure of a command or job. */
export function errorText(failure: unknown): string {
  if (failure === null || failure === undefined || failure === '') return translateUi('未知錯誤');
  if (typeof failure === 'string') return translateBackend(failure);
  if (failure instanceof CommandFailure) return failure.toString();
  if (typeof failure === 'object' && typeof (failure as { kind?: unknown }).kind === 'string') {
    const { kind, detail } = failure as { kind: string; detail?: unknown };
    const text = aiErrorText(kind, detail);
    if (text !== null) return text;
  }
  // A thrown Error (a fault of the page itself) has no useful JSON form: show its message.
  if (failure instanceof Error) return translateBackend(failure.message || failure.name);
  return jsonText(failure);
}

/** True for a listing or job that was cancelled; pages drop such failures without a message. */
export function isCancelled(failure: unknown): boolean {
  if (failure === CANCELLED) return true;
  return (
    failure !== null &&
    typeof failure === 'object' &&
    (failure as { message?: unknown }).message === CANCELLED
  );
}

export type { JobDone };

/** True when the job succeeded and its result lists no item errors. */
export function jobSucceeded(done: JobDone): boolean {
  if (done.ok !== true) return false;
  const data = done.data as { errors?: unknown } | null | undefined;
  const errors = data && typeof data === 'object' ? data.errors : undefined;
  return !(Array.isArray(errors) && errors.length > 0);
}

// ---------------------------------------------------------------------------------------------
// Settings saves

let saveTail: Promise<unknown> = Promise.resolve();

/**
 * Saves the settings value. Saves go out one at a time in call order: each waits until the one
 * before it has settled, whether it succeeded or not, so a later save always lands last.
 */
export function saveSettings(value: unknown): Promise<null> {
  const run = saveTail.then(() => invokeCommand('save_settings', { value }));
  saveTail = run.catch(() => undefined);
  return run;
}

// ---------------------------------------------------------------------------------------------
// The operation table

/** The bulk-rename form's starting record; each call gives a fresh copy. */
export function defaultRenameRules(): RenameRules {
  return {
    nameMask: '[N]',
    extMask: '[E]',
    search: '',
    replace: '',
    useRegex: false,
    matchCase: false,
    caseMode: 'keep',
    photoDate: false,
    counter: { start: 1, step: 1, digits: 1 },
  };
}

/** The document root's theme, which the terminal windows start with. */
function currentThemeAttribute(): string | null {
  const doc = (globalThis as { document?: Document }).document;
  return doc?.documentElement.getAttribute('data-theme') ?? null;
}

function call(name: CommandName, args: Args): Promise<unknown> {
  return isJobCommand(name)
    ? startJob(name as JobCommand, args)
    : invokeCommand(name, args as ArgsOf<typeof name>);
}

/** Every key whose value is given (not undefined) goes into the argument object. */
function argsOf(keys: readonly string[], params: readonly unknown[]): Args {
  const args: Args = {};
  keys.forEach((key, i) => {
    if (params[i] !== undefined) args[key] = params[i];
  });
  return args;
}

/** The operation generated for each command: its parameters go under its argument keys. */
export type GeneratedApi = {
  [C in CommandName as OperationName<C>]: (...params: ParamsOf<C>) => Promise<ResultOf<C>>;
};

function generatedApi(): GeneratedApi {
  const ops: Record<string, (...params: unknown[]) => Promise<unknown>> = {};
  for (const name of commandNames) {
    const keys = argumentKeys(name)!;
    ops[operationName(name)] = (...params) => call(name, argsOf(keys, params));
  }
  return ops as unknown as GeneratedApi;
}

/** A conflict policy of copy and move. */
export type Policy = TransferPolicy;

/** A transfer put into the queue instead of started at once. */
export interface QueueItem {
  kind: QueueItemKind;
  sources: string[];
  dest: string;
  policy: Policy;
  label: string;
  confirmProd?: boolean;
  serverCopy?: boolean;
  archive?: string | null;
  /** Extract: the archive's members to extract, by their paths inside it. */
  inner?: string[] | null;
  rename?: boolean;
  replace?: string[];
  known?: string[];
  mask?: string | null;
}

/** The members of a document record that the document search and slice take from it. */
export type DocumentSource = Pick<ArgsOf<'document_search'>, 'path' | 'encoding'>;

/** The operations whose argument objects need more than their parameters in order. */
const shaped = {
  listDir: (path: string, sort: SortKey, desc: boolean, panel?: string, req?: number) =>
    // A reload sends no panel and request id: it is not one of the panel's own listings.
    invokeCommand(
      'list_dir',
      argsOf(['path', 'sort', 'desc', 'panel', 'req'], [path, sort, desc, panel, req]),
    ),
  cancelList: (panel: string) => invokeCommand('cancel_list', { panel }),
  runCopy: (
    sources: string[],
    dest: string,
    policy: Policy,
    confirmProd = false,
    serverCopy = false,
    mask?: string | null,
  ) =>
    startJob('run_copy', {
      sources,
      dest,
      policy,
      confirmProd,
      ...(serverCopy ? { serverCopy: true } : {}),
      ...(mask != null ? { mask } : {}),
    }),
  runMove: (
    sources: string[],
    dest: string,
    policy: Policy,
    confirmProd = false,
    mask?: string | null,
  ) =>
    startJob('run_move', {
      sources,
      dest,
      policy,
      confirmProd,
      ...(mask != null ? { mask } : {}),
    }),
  runDelete: (targets: string[], permanent: boolean, confirmProd = false) =>
    startJob('run_delete', { targets, permanent, confirmProd }),
  /** A new folder (`op` "mkdir") or a new name (`op` "rename") inside an archive. */
  runArchiveEdit: (path: string, op: 'mkdir' | 'rename', name: string) =>
    startJob('run_archive_edit', { path, op, name }),
  runExtract: (
    archive: string,
    inner: string[],
    dest: string,
    rename = true,
    replace: string[] = [],
  ) => startJob('run_extract', { archive, inner, dest, rename, replace }),
  runZip: (
    sources: string[],
    destZip: string,
    format = 'zip',
    moveSources = false,
    password = '',
  ) =>
    startJob('run_zip', {
      sources,
      destZip,
      format,
      ...(moveSources ? { moveSources: true } : {}),
      ...(password !== '' ? { password } : {}),
    }),
  /** The save picker: the chosen path, or null when the user cancelled. */
  pickSave: (title: string, current: string, filters: [string, string[]][]) =>
    invokeCommand('pick_save', { title, current, filters }),
  queueAdd: (item: QueueItem) =>
    invokeCommand('queue_add', {
      kind: item.kind,
      sources: item.sources,
      dest: item.dest,
      policy: item.policy,
      label: item.label,
      confirmProd: item.confirmProd ?? false,
      serverCopy: item.serverCopy ?? false,
      archive: item.archive ?? null,
      inner: item.inner ?? null,
      rename: item.rename ?? true,
      replace: item.replace ?? [],
      known: item.known ?? [],
      mask: item.mask ?? null,
    }),
  cancelJob: (id: number) => invokeCommand('cancel_job', { id }),
  saveSettings,
  checkedOpen: (path: string, forEditor = false) =>
    invokeCommand('checked_open', { path, ...(forEditor ? { forEditor: true } : {}) }),
  hdrPreview: (path: string, wantRaw = false) => invokeCommand('hdr_preview', { path, wantRaw }),
  hdrProbe: (path: string) => invokeCommand('hdr_probe', { path }),
  viewText: (
    path: string,
    offset: number,
    maxBytes: number,
    maxLines: number,
    encoding: string | null,
    before = false,
    exact = false,
  ) => invokeCommand('view_text', { path, offset, maxBytes, maxLines, encoding, before, exact }),
  documentSearch: (source: DocumentSource, keyword: string, searchId: string, request: number) =>
    invokeCommand('document_search', { ...source, keyword, searchId, request }),
  documentSlice: (
    source: DocumentSource,
    range: object,
    maxBytes: number,
    searchId: string,
    request: number,
  ) => invokeCommand('document_slice', { ...source, range, maxBytes, searchId, request }),
  videoSubtitleExport: (
    out: string,
    cues: SubtitleCue[],
    replace: string | null | { token: string; backup?: boolean },
  ) => {
    const record = replace !== null && typeof replace === 'object' ? replace : null;
    return invokeCommand(
      'video_subtitle_export',
      record
        ? { out, cues, replace: record.token, backup: record.backup ?? null }
        : { out, cues, replace: replace as string | null },
    );
  },
  pdfOcrPage: (
    jpeg: string,
    language: string,
    includeWords?: boolean,
    options?: { layout?: string; noRed?: boolean },
  ) =>
    invokeCommand('pdf_ocr_page', {
      jpeg,
      language,
      ...(includeWords ? { includeWords: true } : {}),
      ...(options?.layout != null ? { layout: options.layout } : {}),
      ...(options?.noRed ? { noRed: true } : {}),
    }),
  pdfSaveMarkdown: (out: string, markdown: string, image?: boolean) =>
    invokeCommand('pdf_save_markdown', {
      out,
      markdown,
      ...(image !== undefined && image !== null ? { image } : {}),
    }),
  shellMenu: (request: ArgsOf<'shell_menu'>) => invokeCommand('shell_menu', request),
  planMake: (request: ArgsOf<'plan_make'>) => invokeCommand('plan_make', request),
  planResolve: (ops: PlanOp[], planId: number) => invokeCommand('plan_resolve', { ops, planId }),
  planApply: (ops: PlanOp[], planId: number, label: string | null = null) =>
    invokeCommand('plan_apply', { ops, onExists: 'rename', label, planId }),
  sshSetOptions: (options: ArgsOf<'ssh_set_options'>) => invokeCommand('ssh_set_options', options),
  sshLaunch: (id: string) => invokeCommand('ssh_launch', { id, theme: currentThemeAttribute() }),
  localShellLaunch: (kind: LocalShellKind, directory: string, agent?: string | null) =>
    invokeCommand('local_shell_launch', {
      kind,
      directory,
      theme: currentThemeAttribute(),
      agent: agent ?? null,
    }),
  sftpPermissionsApply: (
    directory: string,
    targets: SftpPermissionTarget[],
    patch: PermissionPatch,
    confirmProd = false,
  ) =>
    startJob('run_sftp_permissions', { directory, targets, patch, confirmed: true, confirmProd }),
  remoteEditOpen: (path: string, saveDir: string | null = null) =>
    startJob('remote_edit_open', { path, saveDir }),
  remoteEditSync: (id: string, mode: SyncMode, confirmProd = false) =>
    startJob('remote_edit_sync', { id, mode, confirmProd }),
  remoteSessionAuth: (
    path: string,
    auth: string,
    secret: string | null,
    keyPath: string | null,
    save: boolean,
    name: string | null,
    allowPlain = false,
  ) =>
    invokeCommand('remote_session_auth', {
      path,
      auth,
      secret,
      keyPath,
      save,
      name,
      allowPlain,
    }),
  hostkeyAnswer: (id: string, fingerprint: string, decision: string) =>
    invokeCommand('hostkey_answer', { id, fingerprint, decision }),
  aiStatus: async () => {
    const status = await invokeCommand('ai_status');
    noteAiStatus(status);
    noteDestination(status);
    return status;
  },
  aiSetKey: (key: string, provider?: string | null) =>
    invokeCommand('ai_set_key', { key, provider: provider ?? null }),
  aiClearKey: (provider?: string | null) =>
    invokeCommand('ai_clear_key', { provider: provider ?? null }),
  aiRevealKeys: (provider?: string | null, copy?: 'current' | 'previous' | null) =>
    invokeCommand('ai_reveal_keys', { provider: provider ?? null, copy: copy ?? null }),
  aiSpace: (items: AiSpaceItem[], model: string | null, scope: AiScopeArg, kind?: string | null) =>
    invokeCommand('ai_space', { items, model, scope, kind: kind ?? null }),
  setLang: (lang: string) => invokeCommand('set_lang', { lang }),
  setLangPref: (pref: string) => invokeCommand('set_lang_pref', { pref }),
  langPack: (code: string) => invokeCommand('lang_pack', { code }),
  langPacks: () => invokeCommand('lang_packs'),
};

export type Api = Omit<GeneratedApi, keyof typeof shaped> & typeof shaped;

/** One operation per back-end command the pages use. */
export const api: Api = { ...generatedApi(), ...shaped };

// ---------------------------------------------------------------------------------------------
// Events

/** Each event's subscription: its callback gets the payload its declaration gives it. */
type EventOps = {
  [K in keyof typeof eventTable]: (typeof eventTable)[K][1] extends true
    ? (callback: (payload: EventPayloads[K]) => void) => Promise<() => void>
    : (callback: () => void) => Promise<() => void>;
};

/**
 * One subscription per back-end event the pages follow. Each resolves with the operation that
 * ends the subscription.
 */
export const events: EventOps = Object.fromEntries(
  Object.entries(eventTable).map(([op, [event, withPayload]]) => [
    op,
    async (callback: (payload?: unknown) => void) =>
      listen(event, withPayload ? (payload) => callback(payload) : () => callback()),
  ]),
) as unknown as EventOps;
