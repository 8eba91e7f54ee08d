// Written by tools/contractgen from every *.contract.json of app/; edit those, not this file
// (`npm run contract` writes it again, and a test fails while it is not current).
//
// The records the back end writes, the rows of the commands whose contract is declared, and the
// events with their payload types; the schemas let the page's tests check a payload.

/** What the About window shows. */
export interface AboutInfo {
  version: string;
  architecture: string;
  homepage: string;
  shellVersion: string;
  /** Known only to the windowing shell: null here. */
  webviewVersion: string | null;
  portable: boolean;
  unrarNotice: string;
  licenseFound: boolean;
  thirdPartyFound: boolean;
  thirdPartyPath: string | null;
  thirdPartyProblem: string | null;
}

/** A notice file as found (or the built-in text when it is missing). */
export interface LicenseText {
  file: string;
  found: boolean;
  path: string | null;
  text: string;
  problem: string | null;
}

/** The automatic update's state: no update service is built in, so always disabled. */
export interface UpdateStatus {
  state: string;
  message: string | null;
  host: string | null;
}

/** A mounted volume: its label, mount point, file system, kind ("HDD", "SSD" or "Unknown") and sizes in bytes. */
export interface SysDiskInfo {
  name: string;
  mount: string;
  fs: string;
  kind: string;
  total: number;
  free: number;
  removable: boolean;
}

/** A network interface with its IPv4 addresses and byte counts. */
export interface SysNetInfo {
  name: string;
  mac: string;
  ips: string[];
  rx: number;
  tx: number;
}

/** The processes of one name: the first one's id, their memory and how many there are. */
export interface SysProcGroup {
  name: string;
  pid: number;
  memory: number;
  count: number;
}

/** The system report: the system, the processor (usage per core in percent), memory, volumes, interfaces and processes. */
export interface SysReport {
  os: string;
  osVersion: string;
  kernel: string;
  arch: string;
  host: string;
  bootTime: number;
  uptime: number;
  cpuBrand: string;
  cpuVendor: string;
  cpuPhysical: number;
  cpuLogical: number;
  cpuMhz: number;
  cpuUsage: number;
  cores: number[];
  memTotal: number;
  memUsed: number;
  swapTotal: number;
  swapUsed: number;
  disks: SysDiskInfo[];
  nets: SysNetInfo[];
  procs: SysProcGroup[];
  procTotal: number;
}

/** A run of differing bytes. */
export interface DiffRange {
  start: number;
  len: number;
}

/** The byte compare of two files: the first ranges that differ (rangesTruncated past the list's limit), every differing byte counted; incomplete says why a side could not be read to its end. */
export interface BinaryCompareResult {
  leftSize: number;
  rightSize: number;
  identical: boolean;
  firstDiff: number | null;
  ranges: DiffRange[];
  rangesTruncated: boolean;
  differingBytes: number;
  cancelled: boolean;
  incomplete: string | null;
}

/** A run of characters of one side of an OCR text compare, and whether it changed. */
export interface OcrDiffSegment {
  text: string;
  changed: boolean;
}

/** Lines that differ between the two OCR texts (0-based starts and counts). */
export interface OcrDiffLines {
  beforeStart: number;
  beforeCount: number;
  afterStart: number;
  afterCount: number;
}

/** Two OCR texts compared: the segments of the text before and of the text after, and the lines that differ. */
export interface OcrTextCompare {
  sides: OcrDiffSegment[][];
  lines: OcrDiffLines[];
}

export type CompareRowKind = 'equal' | 'left' | 'right' | 'changed';

/** One aligned row of the line compare; the side a row does not have has no number and no text. */
export interface CompareRow {
  kind: CompareRowKind;
  leftNo?: number;
  left?: string;
  rightNo?: number;
  right?: string;
}

/** Two texts compared line by line. */
export interface TextCompareText {
  rows: CompareRow[];
  bytesIdentical: boolean;
  linesEqual: boolean;
  leftEncoding: string;
  rightEncoding: string;
  eolDiffers: boolean;
  leftLines: number;
  rightLines: number;
  added: number;
  removed: number;
  changed: number;
  approximate: boolean;
}

/** A side that is not text, and why. */
export interface TextCompareBinary {
  reason: string;
}

/** The line compare: the rows, or the note that a side is not text. */
export type TextCompare =
  | ({ type: 'text' } & TextCompareText)
  | ({ type: 'binary' } & TextCompareBinary);

/** A group of duplicates as the user would delete it: the paths kept and those to delete. */
export interface RecheckGroup {
  keep: string[];
  delete: string[];
}

/** The paths to delete confirmed still equal to a kept file, and the refused ones as "<path>:<reason>". */
export interface DupRecheckResult {
  confirmed: string[];
  refused: string[];
}

/** The extraction's request; wrong says, when a password is asked for, whether one was given and refused. */
export interface ExtractRetry {
  archive: string;
  inner: string[];
  dest: string;
  rename: boolean;
  replace: string[];
  wrong?: boolean;
}

/** The answer to a conflict question: kind overwrite, skip, overwriteAll, skipAll, overwriteOlder, renameTo (with a name), autoRename or cancel. A tagged record read by its own declaration: other members are dropped. */
export type ConflictAnswer = { kind: string; name?: string };

/** One record as the journal stores it (its own codec, core/journal, writes the page's form). */
export type JournalRecord = { id: number; label: string; at: number; action: { kind: string } & Record<string, unknown>; createdVersions?: unknown[]; moveLayoutRecorded: boolean };

/** What an undo would do: the record (at: milliseconds since 1970) and the first of its steps, with the count of all of them. */
export interface JournalPreview {
  id: number;
  label: string;
  at: number;
  total: number;
  lines: string[];
}

/** One volume of drives: the mount point, its label and file system, its space, its kind (removable, fixed, network, optical, ram or unknown) and, for a network drive, its share. */
export interface Drive {
  path: string;
  label: string;
  fs: string;
  total: number;
  free: number;
  removable: boolean;
  kind: string;
  remote: string | null;
}

/** One requested step, by the tag `op`: each kind has its own fields (read by the step's own reader, whose texts name the kinds). */
export type PlanOp = { op: 'mkdir'; to: string; dir: string } | { op: 'rename'; id: string; name: string } | { op: 'move' | 'copy'; id: string; to: string; dir: string; name?: string | null } | { op: 'delete'; id: string } | { op: 'zip'; ids: string[]; to: string; dir: string; name: string } | { op: 'unzip'; id: string; to: string; dir: string };

export type PlanOpName = 'mkdir' | 'rename' | 'move' | 'copy' | 'delete' | 'zip' | 'unzip';

export type PlanStepStatus = 'ok' | 'noop' | 'exists' | 'missing' | 'invalid';

/** A step as the preview shows it; its paths are display forms. */
export interface PlanStep {
  index: number;
  op: PlanOpName;
  from: string | null;
  to: string | null;
  status: PlanStepStatus;
  message: string;
  isDir: boolean;
  bytes: number;
}

/** What a step does with a destination name that is taken. */
export type PlanOnExists = 'skip' | 'rename';

/** What a plan's run did; `errors` holds one "{label}: {text}" per failed step, in step order. */
export interface PlanOutcome {
  done: number;
  skipped: number;
  errors: string[];
}

/** What a copy or move does with an item whose name the destination holds. */
export type TransferPolicy = 'overwrite' | 'skip' | 'rename' | 'newer' | 'ask';

/** The tool in use: the one the user chose while it is still there (chosen), else the one found; path is null when there is none. */
export interface RarToolStatus {
  path: string | null;
  chosen: boolean;
}

/** A session's local copy changed. */
export interface RemoteEditChanged {
  id: string;
  name: string;
  path: string;
}

/** A session the exit question names: whether its editor is open and whether its copy holds changes not uploaded. */
export interface PendingEdit {
  editorOpen: boolean;
  name: string;
  unsynced: boolean;
}

/** An item to rename; modified in milliseconds since 1970 UTC. */
export interface RenameInput {
  path: string;
  modified: number | null;
  isDir: boolean;
}

export type RenameCaseMode = 'keep' | 'upper' | 'lower' | 'title' | 'sentence';

/** The counter token's start, step and zero-filled width. */
export interface RenameCounter {
  start: number;
  step: number;
  digits: number;
}

/** The rules of a batch rename; every one may be left out. */
export interface RenameRules {
  nameMask: string;
  extMask: string;
  search: string;
  replace: string;
  useRegex: boolean;
  matchCase: boolean;
  photoDate: boolean;
  caseMode: RenameCaseMode;
  counter: RenameCounter;
}

export type RenameStatus = 'ok' | 'same' | 'duplicate' | 'exists' | 'invalid';

/** One row of a batch rename, as previewed, checked and applied. */
export interface RenameRow {
  path: string;
  oldName: string;
  newName: string;
  status: RenameStatus;
  message: string;
}

/** The search record of `run_search`: a member left out keeps its default; one of the wrong type (null included, unless the member is optional) is refused. */
export interface SearchQuery {
  /** The folder searched. */
  root?: string;
  /** The name pattern; empty matches every name. */
  name?: string;
  nameRegex?: boolean;
  /** Text to find inside files; empty searches names only. */
  content?: string;
  contentRegex?: boolean;
  caseSensitive?: boolean;
  includeHidden?: boolean;
  /** Folders may be hits. */
  dirs?: boolean;
  minSize?: number | null;
  maxSize?: number | null;
  /** Unix milliseconds, inclusive. */
  modifiedAfter?: number | null;
  /** Unix milliseconds, inclusive. */
  modifiedBefore?: number | null;
  /** Folder levels below the root. */
  maxDepth?: number | null;
  limit?: number;
  respectGitignore?: boolean;
  skipBinary?: boolean;
  wholeWord?: boolean;
  /** Search exactly these items instead of walking the root. */
  onlyFiles?: string[] | null;
}

/** A valid pack of the lang folder, as lang_packs lists it (sorted by code). */
export interface LangPackInfo {
  code: string;
  name: string;
}

/** A language pack: its code and name (and the name AI prompts use), and its page and back-end texts by their originals. */
export interface LangPackRecord {
  code: string;
  name: string;
  aiName?: string;
  ui: Record<string, string>;
  backend: Record<string, string>;
}

/** A preview of an archive on the server. */
export interface SftpTarPreview {
  source: string;
}

/** A pack of items of the directory into a new archive. */
export interface SftpTarPack {
  sources: string[];
  dest: string;
}

/** An unpack of an archive, at the version its preview gave, into a new folder. */
export interface SftpTarUnpack {
  source: string;
  dest: string;
  version: string;
}

/** What `run_sftp_tar` asks of the server; every path is on the connection of the directory. */
export type SftpTarRequest =
  | ({ kind: 'preview' } & SftpTarPreview)
  | ({ kind: 'pack' } & SftpTarPack)
  | ({ kind: 'unpack' } & SftpTarUnpack);

/** The file system holding an SFTP folder, in bytes. */
export interface SftpSpace {
  available: number;
  readOnly: boolean;
  total: number;
  used: number;
}

/** The permission record of one SFTP item: the permission bits (the low 12), owner and group ids, size as decimal text (a 64-bit size does not fit a page number), modification time in seconds, the file-type bits, and whether it may be changed at all. */
export interface SftpPermAttrs {
  editable: boolean;
  fileType: number | null;
  gid: number | null;
  mode: number | null;
  mtime: number | null;
  size: string | null;
  uid: number | null;
}

/** One asked path: its record, or why it could not be read. */
export interface SftpPermissionRow {
  attrs?: SftpPermAttrs;
  error?: string;
  path: string;
}

/** One row per asked path, in order; `production` marks the connection. */
export interface SftpPermissions {
  production: boolean;
  rows: SftpPermissionRow[];
}

/** User and group names by their decimal ids, where the server knows them. */
export interface SftpAccountNames {
  groups: Record<string, string>;
  users: Record<string, string>;
}

/** An item the permission job changes, with the record the dialog showed of it. */
export interface SftpPermissionTarget {
  path: string;
  expected: SftpPermAttrs;
}

/** The permission job's items, checked by the job's own check (a malformed list is the job's refusal, not the call's). */
export type SftpPermissionTargets = SftpPermissionTarget[];

/** The change the permission job asks for; null leaves a value as it is. */
export interface PermissionPatch {
  mode: number | null;
  uid: number | null;
  gid: number | null;
}

/** The permission job's change, checked by the job's own check (as its items are). */
export type SftpPermissionPatch = PermissionPatch;

/** What a confirm window shows; theme null follows the main window's. */
export interface ConfirmQuestion {
  title: string;
  body: string;
  yes: string;
  no: string;
  theme: string | null;
}

export type DragPhase = 'enter' | 'over' | 'drop' | 'leave';

/** A point of the window in device pixels. */
export interface DragPoint {
  x: number;
  y: number;
}

/** One step of a drag of files from another program over the window. */
export interface ShellDrag {
  paths?: string[];
  position?: DragPoint;
  type: DragPhase;
}

/** The phase of an archive extraction; percent (0-100, null when unknown) while extracting only. */
export interface ArchiveProgress {
  phase: ArchivePhase;
  percent?: number;
}

export type ArchivePhase = 'extracting' | 'placing';

/** One progress record of a job; the totals are 0 while not counted yet. */
export interface JobProgress {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  current: string;
  scanning: boolean;
  bytesPerSecond?: number;
  /** What the job does now, for jobs whose work has named stages. */
  phase?: string;
  /** Counts of the job's own kind ({name: count}), in the order they are shown. */
  counters?: unknown;
  archiveProgress?: ArchiveProgress;
}

/** The payload of job-progress. */
export interface JobProgressEvent {
  id: number;
  progress: JobProgress;
}

/** The payload of job-done: the work's data when it succeeded, its error text when not, and the queue item's id for a queued job. */
export interface JobDone {
  id: number;
  kind: string;
  ok: boolean;
  cancelled: boolean;
  data?: unknown;
  error?: string;
  qid?: number;
}

/** A job's question about an item that exists already; answered with job_answer. */
export interface JobConflict {
  id: number;
  conflict: unknown;
}

/** One error met while a folder was measured. */
export interface SizeItemError {
  path: string;
  message: string;
}

/** The size of one folder of a size job; errors holds the first errors met, errorCount counts them all. */
export interface SizeItem {
  id: number;
  path: string;
  bytes: number;
  files: number;
  dirs: number;
  links: number;
  errorCount: number;
  errors: SizeItemError[];
}

/** One hit of a search job; line and snippet for content hits only. */
export interface SearchHit {
  path: string;
  name: string;
  isDir: boolean;
  size: number;
  modified: number | null;
  line: number | null;
  snippet: string | null;
}

/** The search-hits event: a batch of hits of one search job. */
export interface SearchHitsEvent {
  id: number;
  hits: SearchHit[];
}

export type ItemStatus = 'ok' | 'mismatch' | 'missing' | 'error';

/** One entry of a checksum file, settled. */
export interface VerifyItem {
  index: number;
  name: string;
  status: ItemStatus;
  expected: string;
  actual: string | null;
  size: number;
  message: string;
}

/** The checksum-items event: a batch of settled entries of one verification. */
export interface ChecksumItemsEvent {
  id: number;
  items: VerifyItem[];
}

export type QueueItemState = 'pending' | 'running' | 'done' | 'failed' | 'cancelled';

export type QueueItemKind = 'copy' | 'move' | 'extract';

/** One item of the transfer queue; keys in the order the snapshot has always written them (sorted). */
export interface QueueEntry {
  dest: string;
  error: string | null;
  /** The job running or last run for it. */
  job: number | null;
  kind: QueueItemKind;
  label: string;
  /** After the job ended: the entries of its result's errors and warnings. */
  problems: number;
  qid: number;
  state: QueueItemState;
}

/** The whole queue, in order, and whether it is paused. */
export interface QueueSnapshot {
  items: QueueEntry[];
  paused: boolean;
}

export type OpenAction = 'open' | 'edit' | 'view';

/** A folder to open (and an item to select), from a second start or the program's arguments. */
export interface OpenRequest {
  dir: string;
  select: string | null;
  action: OpenAction;
}

export type PromptKind = 'hostkey' | 'password' | 'code' | 'cert';

/** One question: its id and kind, and the facts of its kind (a host key's fingerprint and algorithm; a certificate's fingerprint, names and dates). Keys sorted, as the question's facts are. */
export interface Prompt {
  algorithm?: string;
  coversHost?: boolean;
  expired?: boolean;
  fingerprint?: string;
  host?: string;
  id: string;
  issuer?: string;
  kind: PromptKind;
  names?: string[];
  notAfter?: string;
  notBefore?: string;
  notYetValid?: boolean;
  port?: number;
  selfIssued?: boolean;
  sha256?: string;
  subject?: string;
  user?: string;
}

/** The question the back end stopped waiting for. */
export interface PromptWithdrawn {
  id: string;
}

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'lost';

/** One server connection's new state; keys sorted, as they have always been written. */
export interface RemoteStateEvent {
  host: string;
  port: number;
  proto: string;
  state: ConnectionState;
  user: string | null;
}

/** One command of the manifest: its argument keys in parameter order; its types in its type. */
export interface Row<K extends readonly string[], R, O> {
  readonly keys: K;
  /** Never set: carries the result type and the argument types for the compiler. */
  readonly contract?: { result: R; overrides: O };
}

export type NoOverrides = Record<never, never>;

/** A row: `row<Result, { key: Type }>()('key', ...)`. */
export function row<R, O extends object = NoOverrides>() {
  return <const K extends readonly string[]>(...keys: K): Row<K, R, O> => ({ keys });
}

/** The declared commands of the main operation list. */
export const declaredPlainCommands = {
  about_info: row<AboutInfo, NoOverrides>()(),
  about_license: row<LicenseText, { which: string }>()('which'),
  about_open_website: row<null, NoOverrides>()(),
  update_status: row<UpdateStatus, NoOverrides>()(),
  archive_set_password: row<null, { archive: string; password: string | null }>()('archive', 'password'),
  archive_forget: row<null, { archive: string }>()('archive'),
  archive_set_encoding: row<null, { archive: string; encoding: string | null }>()('archive', 'encoding'),
  archive_encoding: row<string | null, { archive: string }>()('archive'),
  temp_extract: row<string, { virtualPath: string }>()('virtualPath'),
  archive_view_fetch: row<string, { virtualPath: string }>()('virtualPath'),
  archive_edit_open: row<string, { virtualPath: string }>()('virtualPath'),
  sys_report: row<SysReport, NoOverrides>()(),
  compare_files: row<null, { left: string; right: string; theme: string | null }>()('left', 'right', 'theme'),
  ocr_text_diff: row<OcrTextCompare, { before: string; after: string }>()('before', 'after'),
  dup_recheck: row<DupRecheckResult, { groups: RecheckGroup[] }>()('groups'),
  extract_conflicts: row<string[], { archive: string; inner: string[]; dest: string }>()('archive', 'inner', 'dest'),
  cancel_job: row<null, { id: number }>()('id'),
  job_answer: row<null, { id: number; answer: ConflictAnswer }>()('id', 'answer'),
  journal_list: row<JournalRecord[], NoOverrides>()(),
  journal_preview: row<JournalPreview, { id: number | null }>()('id'),
  journal_undo: row<string, { id: number | null }>()('id'),
  drives: row<Drive[], NoOverrides>()(),
  drive_space: row<[number, number] | null, { root: string }>()('root'),
  netdrive_connect: row<string, { unc: string; letter: string; user: string | null; password: string | null }>()('unc', 'letter', 'user', 'password'),
  netdrive_disconnect: row<null, { letter: string }>()('letter'),
  plan_resolve: row<PlanStep[], { ops: PlanOp[] }>()('ops'),
  plan_apply: row<PlanOutcome, { ops: PlanOp[]; onExists: PlanOnExists; label: string | null }>()('ops', 'onExists', 'label'),
  queue_add: row<number, { kind: QueueItemKind; sources: string[]; dest: string; policy: TransferPolicy; label: string; confirmProd: boolean | null; serverCopy: boolean | null; archive: string | null; inner: string[] | null; rename: boolean | null; replace: string[] | null; known: string[] | null; mask: string | null }>()('kind', 'sources', 'dest', 'policy', 'label', 'confirmProd', 'serverCopy', 'archive', 'inner', 'rename', 'replace', 'known', 'mask'),
  queue_list: row<QueueSnapshot, NoOverrides>()(),
  queue_remove: row<boolean, { qid: number }>()('qid'),
  queue_move: row<boolean, { qid: number; delta: number }>()('qid', 'delta'),
  queue_pause: row<null, NoOverrides>()(),
  queue_resume: row<null, NoOverrides>()(),
  queue_clear_done: row<null, NoOverrides>()(),
  rar_tool_status: row<RarToolStatus, NoOverrides>()(),
  rar_tool_set: row<RarToolStatus, { path: string; interactive: boolean | null }>()('path', 'interactive'),
  rename_preview: row<RenameRow[], { inputs: RenameInput[]; rules: RenameRules }>()('inputs', 'rules'),
  rename_check: row<RenameRow[], { items: RenameRow[] }>()('items'),
  rename_apply: row<number, { items: RenameRow[]; label: string | null }>()('items', 'label'),
  lang_packs: row<LangPackInfo[], NoOverrides>()(),
  lang_pack: row<LangPackRecord | null, { code: string }>()('code'),
  set_lang: row<null, { lang: string }>()('lang'),
  set_lang_pref: row<null, { pref: string }>()('pref'),
  sftp_copy_available: row<boolean, { source: string; dest: string }>()('source', 'dest'),
  sftp_space: row<SftpSpace | null, { path: string; refresh: boolean | null }>()('path', 'refresh'),
  sftp_permissions: row<SftpPermissions, { directory: string; paths: string[] }>()('directory', 'paths'),
  sftp_account_names: row<SftpAccountNames, { directory: string; uids: number[]; gids: number[] }>()('directory', 'uids', 'gids'),
  confirm_ready: row<ConfirmQuestion, NoOverrides>()(),
  confirm_show: row<null, { height: number }>()('height'),
  confirm_answer: row<null, { yes: boolean }>()('yes'),
} as const;

/** The declared job commands: each answers its job's id. */
export const declaredJobCommands = {
  run_archive_edit: row<number, { path: string; op: string; name: string }>()('path', 'op', 'name'),
  run_archive_test: row<number, { path: string }>()('path'),
  run_checksum_create: row<number, { sources: string[]; algo: string; dest: string }>()('sources', 'algo', 'dest'),
  run_checksum_verify: row<number, { path: string }>()('path'),
  run_hash: row<number, { path: string }>()('path'),
  run_appdata_scan: row<number, NoOverrides>()(),
  run_winjunk_scan: row<number, NoOverrides>()(),
  run_folder_compare: row<number, { left: string; right: string; byContent: boolean; exclude: string[] }>()('left', 'right', 'byContent', 'exclude'),
  run_zip: row<number, { sources: string[]; destZip: string; format: string | null; moveSources: boolean | null; password: string | null }>()('sources', 'destZip', 'format', 'moveSources', 'password'),
  run_copy_as: row<number, { source: string; name: string }>()('source', 'name'),
  run_duplicates: row<number, { roots: string[]; minSize: number }>()('roots', 'minSize'),
  run_extract: row<number, { archive: string; inner: string[] | null; dest: string; rename: boolean | null; replace: string[] | null }>()('archive', 'inner', 'dest', 'rename', 'replace'),
  run_photo_clean: row<number, { sources: string[]; dest: string }>()('sources', 'dest'),
  run_tree_scan: row<number, { path: string }>()('path'),
  run_space_scan: row<number, { path: string }>()('path'),
  run_usage: row<number, { path: string; selected: string[] | null }>()('path', 'selected'),
  run_search: row<number, { query: SearchQuery }>()('query'),
  run_sftp_tar: row<number, { directory: string; format: string; request: SftpTarRequest }>()('directory', 'format', 'request'),
  run_sftp_sha256: row<number, { directory: string; paths: string[] }>()('directory', 'paths'),
  run_sftp_permissions: row<number, { directory: string; targets: SftpPermissionTargets; patch: SftpPermissionPatch; confirmed: boolean | null; confirmProd: boolean | null }>()('directory', 'targets', 'patch', 'confirmed', 'confirmProd'),
  run_dir_size: row<number, { path: string }>()('path'),
  run_dir_sizes: row<number, { paths: string[] }>()('paths'),
  run_copy: row<number, { sources: string[]; dest: string; policy: TransferPolicy; confirmProd: boolean | null; serverCopy: boolean | null; mask: string | null }>()('sources', 'dest', 'policy', 'confirmProd', 'serverCopy', 'mask'),
  run_move: row<number, { sources: string[]; dest: string; policy: TransferPolicy; confirmProd: boolean | null; mask: string | null }>()('sources', 'dest', 'policy', 'confirmProd', 'mask'),
  run_delete: row<number, { targets: string[]; permanent: boolean; confirmProd: boolean | null }>()('targets', 'permanent', 'confirmProd'),
} as const;

/** The declared commands the pages call outside the main operation list. */
export const declaredPageCommands = {
  ed_diff_text: row<TextCompare, { left: string; right: string; ignoreCase: boolean; ignoreSpace: boolean }>()('left', 'right', 'ignoreCase', 'ignoreSpace'),
  ed_diff_binary: row<BinaryCompareResult, { left: string; right: string }>()('left', 'right'),
  job_ready: row<null, { id: number }>()('id'),
  ed_lang: row<string | null, NoOverrides>()(),
} as const;

/** The declared commands of the editor program's own table. */
export const declaredEditorCommands = {

} as const;

/** The commands the back end answers whose contract is not declared yet. */
export const unmovedCommands: readonly string[] = [
  'ai_ask_document',
  'ai_balance',
  'ai_clear_key',
  'ai_content_preview',
  'ai_dedupe',
  'ai_dedupe_preview',
  'ai_diagnose',
  'ai_document_target',
  'ai_enterprise_check',
  'ai_enterprise_set',
  'ai_enterprise_status',
  'ai_explain_errors',
  'ai_explain_errors_preview',
  'ai_find_command',
  'ai_guess_key',
  'ai_judge',
  'ai_judge_preview',
  'ai_mkdirs',
  'ai_models',
  'ai_ocr_correct',
  'ai_ocr_image',
  'ai_providers',
  'ai_reveal_keys',
  'ai_search_conditions',
  'ai_select',
  'ai_set_key',
  'ai_set_model',
  'ai_set_provider',
  'ai_space',
  'ai_status',
  'ai_subtitle_batch',
  'ai_subtitle_reference',
  'ai_suggest',
  'ai_summarize',
  'ai_swap_key',
  'ai_topup',
  'ai_usage_stamp',
  'ai_whatis',
  'app_exit_confirmed',
  'archive_write_info',
  'audio_export',
  'audio_meta',
  'audio_wave',
  'bin_find',
  'bin_info',
  'bin_read',
  'bin_write',
  'cancel_list',
  'check_conflicts',
  'checked_open',
  'clip_get_files',
  'clip_paste_done',
  'clip_put_files',
  'clip_seq',
  'convert_apply',
  'convert_clear',
  'convert_keep',
  'convert_plan',
  'convert_resume',
  'convert_retry',
  'convert_skip',
  'convert_start',
  'convert_state',
  'convert_stop',
  'document_search',
  'document_slice',
  'double_click_metrics',
  'drag_out',
  'ed_ai_explain',
  'ed_ai_explain_preview',
  'ed_arg_theme',
  'ed_args',
  'ed_compare_args',
  'ed_diff_cancel',
  'ed_image_styles',
  'ed_image_styles_save',
  'ed_open',
  'ed_remote_info',
  'ed_remote_title',
  'ed_save',
  'ed_theme',
  'edit_path',
  'enter_target',
  'epub_chapter',
  'epub_open',
  'explorer_menu_set',
  'explorer_menu_status',
  'file_icon_cancel',
  'file_icon_png',
  'hdr_pixels',
  'hdr_preview',
  'hdr_probe',
  'hostkey_answer',
  'hostkey_forget',
  'hostkey_label',
  'img_detect',
  'img_document_detect',
  'img_edit_preview',
  'img_exif',
  'img_export',
  'img_info',
  'is_debug_build',
  'kdbx_close',
  'kdbx_copy',
  'kdbx_entry',
  'kdbx_open',
  'kdbx_reveal',
  'kdbx_totp',
  'list_dir',
  'list_fonts',
  'load_settings',
  'local_shell_launch',
  'make_dir',
  'make_dirs',
  'make_file',
  'office_deck',
  'office_deck_save',
  'office_deck_slide',
  'office_preview_native',
  'office_preview_stop',
  'office_read',
  'office_sheet_grid',
  'office_sheet_html',
  'office_sheet_save',
  'office_slide',
  'office_slide_media',
  'office_word',
  'office_word_html',
  'office_word_save',
  'open_path',
  'open_terminal',
  'operation_log_info',
  'operation_log_open',
  'pdf_assemble',
  'pdf_images',
  'pdf_images_begin',
  'pdf_images_finish',
  'pdf_images_page',
  'pdf_info',
  'pdf_merge',
  'pdf_number',
  'pdf_ocr_capabilities',
  'pdf_ocr_page',
  'pdf_optimize',
  'pdf_overlay',
  'pdf_protect',
  'pdf_save_markdown',
  'pdf_set_info',
  'pdf_split',
  'pdf_stamp',
  'pdf_unlock',
  'pick_file',
  'pick_files',
  'pick_folder',
  'pick_save',
  'places',
  'plan_make',
  'prompt_answer',
  'rdp_answer',
  'rdp_ask_ready',
  'rdp_banner_ready',
  'rdp_conn_delete',
  'rdp_conn_list',
  'rdp_conn_save',
  'rdp_disconnect',
  'rdp_monitor_cut',
  'rdp_open',
  'rdp_resume_asking',
  'rdp_set_guest',
  'rdp_set_open_router_port',
  'rdp_status',
  'rdp_unblock_ip',
  'read_hex',
  'read_text',
  'remote_cert_probe',
  'remote_connected',
  'remote_disconnect',
  'remote_edit_open',
  'remote_edit_sync',
  'remote_probe_code',
  'remote_reconnect',
  'remote_session_auth',
  'remote_state',
  'remote_status',
  'remote_stream_close',
  'remote_stream_open',
  'remote_view_fetch',
  'remotes_delete',
  'remotes_list',
  'remotes_save',
  'remotes_test',
  'remotes_url',
  'rename_one',
  'reveal_path',
  'run_command',
  'run_virustotal_history',
  'run_virustotal_scan',
  'save_settings',
  'screen_capture',
  'screen_recording_start',
  'screen_recording_status',
  'screen_recording_stop',
  'screen_recording_targets',
  'servers_add_user',
  'servers_ddns_clear_token',
  'servers_ddns_has_token',
  'servers_ddns_set_token',
  'servers_ddns_update',
  'servers_ddns_zones',
  'servers_diagnose',
  'servers_disconnect',
  'servers_locked_ips',
  'servers_log',
  'servers_pending_binding',
  'servers_rebind_user',
  'servers_remove_user',
  'servers_sessions',
  'servers_set_config',
  'servers_set_enabled',
  'servers_set_perms',
  'servers_set_sftp_folder',
  'servers_set_upnp_auto',
  'servers_start',
  'servers_status',
  'servers_stop',
  'servers_stop_all',
  'servers_unlock_ip',
  'servers_upnp_auto',
  'servers_upnp_close',
  'servers_upnp_open',
  'servers_upnp_probe',
  'servers_users',
  'servers_verify_binding',
  'servers_wan_check',
  'shell_menu',
  'ssh_identity',
  'ssh_launch',
  'ssh_options',
  'ssh_regenerate_host_key',
  'ssh_set_options',
  'startup_open',
  'stat_entries',
  'stat_path',
  'sys_icons_ext',
  'sys_open_tool',
  'term_list',
  'term_open',
  'thumbnail',
  'tools_status',
  'update_check',
  'video_audio_cancel',
  'video_audio_chunk',
  'video_audio_export',
  'video_audio_sources',
  'video_cancel',
  'video_export',
  'video_info',
  'video_subtitle_cancel',
  'video_subtitle_export',
  'video_subtitle_load',
  'video_subtitle_prepare',
  'video_subtitle_prepare_cancel',
  'video_subtitle_sources',
  'view_encodings',
  'view_external',
  'view_find',
  'view_rows',
  'view_text',
  'viewer_open',
  'viewer_ready',
  'virustotal_has_key',
  'virustotal_quotas',
  'virustotal_set_key',
  'virustotal_versions',
  'vpn_client_clear_stale',
  'vpn_client_connect',
  'vpn_client_disconnect',
  'vpn_client_restore',
  'vpn_client_stale',
  'vpn_client_status',
  'vpn_connection_code',
  'vpn_doh',
  'vpn_doh_presets',
  'vpn_identity',
  'vpn_parse_connection_code',
  'vpn_regenerate_identity',
  'vpn_set_doh',
  'watch_dirs',
  'who_locks',
];

/** Each event's payload type, by the operation that follows it. */
export interface EventPayloads {
  archivePassword: ExtractRetry;
  rarToolNeeded: ExtractRetry;
  dirChanged: string[];
  scanBadgeInvalidated: string;
  vpnClientPinned: unknown;
  vpnClientProgress: unknown;
  vpnClientState: null;
  vpnClientStats: unknown;
  vpnClientLog: unknown;
  screenRecordingStatus: unknown;
  convertUpdate: unknown;
  aiKeySaved: null;
  aiProviderChanged: null;
  serversUpdate: null;
  rdpUpdate: null;
  remoteEditChanged: RemoteEditChanged;
  dragDrop: ShellDrag;
  markupPreviewEscape: string;
  jobProgress: JobProgressEvent;
  jobDone: JobDone;
  jobConflict: JobConflict;
  sizeItem: SizeItem;
  searchHits: SearchHitsEvent;
  checksumItems: ChecksumItemsEvent;
  queueUpdate: QueueSnapshot;
  openPath: OpenRequest;
  confirmExitEdits: PendingEdit[];
  confirmExitQueue: number;
  screenRecordingCloseBlocked: null;
  hostKeyPrompt: Prompt;
  hostKeyCancel: PromptWithdrawn;
  passwordPrompt: Prompt;
  passwordCancel: PromptWithdrawn;
  codePrompt: Prompt;
  codeCancel: PromptWithdrawn;
  certPrompt: Prompt;
  certCancel: PromptWithdrawn;
  remoteState: RemoteStateEvent;
}

/** Operation → [event name, whether the callback gets the payload]. */
export const eventTable = {
  archivePassword: ['archive-password', true],
  rarToolNeeded: ['rar-tool-needed', true],
  dirChanged: ['dir-changed', true],
  scanBadgeInvalidated: ['scan-badge-invalidated', true],
  vpnClientPinned: ['vpn-client-pinned', true],
  vpnClientProgress: ['vpn-client-progress', true],
  vpnClientState: ['vpn-client-state', false],
  vpnClientStats: ['vpn-client-stats', true],
  vpnClientLog: ['vpn-client-log', true],
  screenRecordingStatus: ['screen-recording-status', true],
  convertUpdate: ['convert-update', true],
  aiKeySaved: ['ai-key-saved', false],
  aiProviderChanged: ['ai-provider-changed', false],
  serversUpdate: ['servers-update', false],
  rdpUpdate: ['rdp-update', false],
  remoteEditChanged: ['remote-edit-changed', true],
  dragDrop: ['tw:drag-drop', true],
  markupPreviewEscape: ['markup-preview-escape', true],
  jobProgress: ['job-progress', true],
  jobDone: ['job-done', true],
  jobConflict: ['job-conflict', true],
  sizeItem: ['size-item', true],
  searchHits: ['search-hits', true],
  checksumItems: ['checksum-items', true],
  queueUpdate: ['queue-update', true],
  openPath: ['open-path', true],
  confirmExitEdits: ['confirm-exit-edits', true],
  confirmExitQueue: ['confirm-exit-queue', true],
  screenRecordingCloseBlocked: ['screen-recording-close-blocked', false],
  hostKeyPrompt: ['hostkey-prompt', true],
  hostKeyCancel: ['hostkey-cancel', true],
  passwordPrompt: ['password-prompt', true],
  passwordCancel: ['password-cancel', true],
  codePrompt: ['code-prompt', true],
  codeCancel: ['code-cancel', true],
  certPrompt: ['cert-prompt', true],
  certCancel: ['cert-cancel', true],
  remoteState: ['remote-state', true],
} as const;

/** A payload's declared type, by event name (the declaration's own type text). */
export const eventSchemas: Readonly<Record<string, string>> = {
  'archive-password': 'ExtractRetry',
  'rar-tool-needed': 'ExtractRetry',
  'dir-changed': 'string[]',
  'scan-badge-invalidated': 'string',
  'vpn-client-pinned': 'json',
  'vpn-client-progress': 'json',
  'vpn-client-state': 'null',
  'vpn-client-stats': 'json',
  'vpn-client-log': 'json',
  'screen-recording-status': 'json',
  'convert-update': 'json',
  'ai-key-saved': 'null',
  'ai-provider-changed': 'null',
  'servers-update': 'null',
  'rdp-update': 'null',
  'remote-edit-changed': 'RemoteEditChanged',
  'tw:drag-drop': 'ShellDrag',
  'markup-preview-escape': 'string',
  'job-progress': 'JobProgressEvent',
  'job-done': 'JobDone',
  'job-conflict': 'JobConflict',
  'size-item': 'SizeItem',
  'search-hits': 'SearchHitsEvent',
  'checksum-items': 'ChecksumItemsEvent',
  'queue-update': 'QueueSnapshot',
  'open-path': 'OpenRequest',
  'confirm-exit-edits': 'PendingEdit[]',
  'confirm-exit-queue': 'u64',
  'screen-recording-close-blocked': 'null',
  'hostkey-prompt': 'Prompt',
  'hostkey-cancel': 'PromptWithdrawn',
  'password-prompt': 'Prompt',
  'password-cancel': 'PromptWithdrawn',
  'code-prompt': 'Prompt',
  'code-cancel': 'PromptWithdrawn',
  'cert-prompt': 'Prompt',
  'cert-cancel': 'PromptWithdrawn',
  'remote-state': 'RemoteStateEvent',
};

/** Each record's fields: [key, type, whether it may be absent]; or an enum's values. */
export const recordSchemas: Readonly<
  Record<
    string,
    {
      fields: readonly (readonly [string, string, boolean])[];
      values?: readonly string[];
      opaque?: boolean;
    }
  >
> = {
  AboutInfo: {
    fields: [
      ['version', 'string', false],
      ['architecture', 'string', false],
      ['homepage', 'string', false],
      ['shellVersion', 'string', false],
      ['webviewVersion', 'string?', false],
      ['portable', 'bool', false],
      ['unrarNotice', 'string', false],
      ['licenseFound', 'bool', false],
      ['thirdPartyFound', 'bool', false],
      ['thirdPartyPath', 'string?', false],
      ['thirdPartyProblem', 'string?', false],
    ],
  },
  LicenseText: {
    fields: [
      ['file', 'string', false],
      ['found', 'bool', false],
      ['path', 'string?', false],
      ['text', 'string', false],
      ['problem', 'string?', false],
    ],
  },
  UpdateStatus: {
    fields: [
      ['state', 'string', false],
      ['message', 'string?', false],
      ['host', 'string?', false],
    ],
  },
  SysDiskInfo: {
    fields: [
      ['name', 'string', false],
      ['mount', 'string', false],
      ['fs', 'string', false],
      ['kind', 'string', false],
      ['total', 'u64', false],
      ['free', 'u64', false],
      ['removable', 'bool', false],
    ],
  },
  SysNetInfo: {
    fields: [
      ['name', 'string', false],
      ['mac', 'string', false],
      ['ips', 'string[]', false],
      ['rx', 'u64', false],
      ['tx', 'u64', false],
    ],
  },
  SysProcGroup: {
    fields: [
      ['name', 'string', false],
      ['pid', 'u32', false],
      ['memory', 'u64', false],
      ['count', 'u32', false],
    ],
  },
  SysReport: {
    fields: [
      ['os', 'string', false],
      ['osVersion', 'string', false],
      ['kernel', 'string', false],
      ['arch', 'string', false],
      ['host', 'string', false],
      ['bootTime', 'u64', false],
      ['uptime', 'u64', false],
      ['cpuBrand', 'string', false],
      ['cpuVendor', 'string', false],
      ['cpuPhysical', 'u32', false],
      ['cpuLogical', 'u32', false],
      ['cpuMhz', 'u64', false],
      ['cpuUsage', 'f64', false],
      ['cores', 'f64[]', false],
      ['memTotal', 'u64', false],
      ['memUsed', 'u64', false],
      ['swapTotal', 'u64', false],
      ['swapUsed', 'u64', false],
      ['disks', 'SysDiskInfo[]', false],
      ['nets', 'SysNetInfo[]', false],
      ['procs', 'SysProcGroup[]', false],
      ['procTotal', 'u32', false],
    ],
  },
  DiffRange: {
    fields: [
      ['start', 'u64', false],
      ['len', 'u64', false],
    ],
  },
  BinaryCompareResult: {
    fields: [
      ['leftSize', 'u64', false],
      ['rightSize', 'u64', false],
      ['identical', 'bool', false],
      ['firstDiff', 'u64?', false],
      ['ranges', 'DiffRange[]', false],
      ['rangesTruncated', 'bool', false],
      ['differingBytes', 'u64', false],
      ['cancelled', 'bool', false],
      ['incomplete', 'string?', false],
    ],
  },
  OcrDiffSegment: {
    fields: [
      ['text', 'string', false],
      ['changed', 'bool', false],
    ],
  },
  OcrDiffLines: {
    fields: [
      ['beforeStart', 'u64', false],
      ['beforeCount', 'u64', false],
      ['afterStart', 'u64', false],
      ['afterCount', 'u64', false],
    ],
  },
  OcrTextCompare: {
    fields: [
      ['sides', 'OcrDiffSegment[][]', false],
      ['lines', 'OcrDiffLines[]', false],
    ],
  },
  CompareRowKind: { fields: [], values: ['equal', 'left', 'right', 'changed'] },
  CompareRow: {
    fields: [
      ['kind', 'CompareRowKind', false],
      ['leftNo', 'u32?', true],
      ['left', 'string?', true],
      ['rightNo', 'u32?', true],
      ['right', 'string?', true],
    ],
  },
  TextCompareText: {
    fields: [
      ['rows', 'CompareRow[]', false],
      ['bytesIdentical', 'bool', false],
      ['linesEqual', 'bool', false],
      ['leftEncoding', 'string', false],
      ['rightEncoding', 'string', false],
      ['eolDiffers', 'bool', false],
      ['leftLines', 'u64', false],
      ['rightLines', 'u64', false],
      ['added', 'u64', false],
      ['removed', 'u64', false],
      ['changed', 'u64', false],
      ['approximate', 'bool', false],
    ],
  },
  TextCompareBinary: {
    fields: [
      ['reason', 'string', false],
    ],
  },
  TextCompare: { fields: [], opaque: true },
  RecheckGroup: {
    fields: [
      ['keep', 'place[]', false],
      ['delete', 'place[]', false],
    ],
  },
  DupRecheckResult: {
    fields: [
      ['confirmed', 'string[]', false],
      ['refused', 'string[]', false],
    ],
  },
  ExtractRetry: {
    fields: [
      ['archive', 'string', false],
      ['inner', 'string[]', false],
      ['dest', 'string', false],
      ['rename', 'bool', false],
      ['replace', 'string[]', false],
      ['wrong', 'bool?', true],
    ],
  },
  ConflictAnswer: { fields: [], opaque: true },
  JournalRecord: { fields: [], opaque: true },
  JournalPreview: {
    fields: [
      ['id', 'u64', false],
      ['label', 'string', false],
      ['at', 'i64', false],
      ['total', 'u64', false],
      ['lines', 'string[]', false],
    ],
  },
  Drive: {
    fields: [
      ['path', 'string', false],
      ['label', 'string', false],
      ['fs', 'string', false],
      ['total', 'u64', false],
      ['free', 'u64', false],
      ['removable', 'bool', false],
      ['kind', 'string', false],
      ['remote', 'string?', false],
    ],
  },
  PlanOp: { fields: [], opaque: true },
  PlanOpName: { fields: [], values: ['mkdir', 'rename', 'move', 'copy', 'delete', 'zip', 'unzip'] },
  PlanStepStatus: { fields: [], values: ['ok', 'noop', 'exists', 'missing', 'invalid'] },
  PlanStep: {
    fields: [
      ['index', 'u64', false],
      ['op', 'PlanOpName', false],
      ['from', 'string?', false],
      ['to', 'string?', false],
      ['status', 'PlanStepStatus', false],
      ['message', 'string', false],
      ['isDir', 'bool', false],
      ['bytes', 'u64', false],
    ],
  },
  PlanOnExists: { fields: [], values: ['skip', 'rename'] },
  PlanOutcome: {
    fields: [
      ['done', 'u64', false],
      ['skipped', 'u64', false],
      ['errors', 'string[]', false],
    ],
  },
  TransferPolicy: { fields: [], values: ['overwrite', 'skip', 'rename', 'newer', 'ask'] },
  RarToolStatus: {
    fields: [
      ['path', 'string?', false],
      ['chosen', 'bool', false],
    ],
  },
  RemoteEditChanged: {
    fields: [
      ['id', 'string', false],
      ['name', 'string', false],
      ['path', 'string', false],
    ],
  },
  PendingEdit: {
    fields: [
      ['editorOpen', 'bool', false],
      ['name', 'string', false],
      ['unsynced', 'bool', false],
    ],
  },
  RenameInput: {
    fields: [
      ['path', 'string', false],
      ['modified', 'i64?', false],
      ['isDir', 'bool', true],
    ],
  },
  RenameCaseMode: { fields: [], values: ['keep', 'upper', 'lower', 'title', 'sentence'] },
  RenameCounter: {
    fields: [
      ['start', 'i64', true],
      ['step', 'i64', true],
      ['digits', 'u64', true],
    ],
  },
  RenameRules: {
    fields: [
      ['nameMask', 'string', true],
      ['extMask', 'string', true],
      ['search', 'string', true],
      ['replace', 'string', true],
      ['useRegex', 'bool', true],
      ['matchCase', 'bool', true],
      ['photoDate', 'bool', true],
      ['caseMode', 'RenameCaseMode', true],
      ['counter', 'RenameCounter', true],
    ],
  },
  RenameStatus: { fields: [], values: ['ok', 'same', 'duplicate', 'exists', 'invalid'] },
  RenameRow: {
    fields: [
      ['path', 'string', false],
      ['oldName', 'string', false],
      ['newName', 'string', false],
      ['status', 'RenameStatus', false],
      ['message', 'string', false],
    ],
  },
  SearchQuery: {
    fields: [
      ['root', 'string', true],
      ['name', 'string', true],
      ['nameRegex', 'bool', true],
      ['content', 'string', true],
      ['contentRegex', 'bool', true],
      ['caseSensitive', 'bool', true],
      ['includeHidden', 'bool', true],
      ['dirs', 'bool', true],
      ['minSize', 'u64?', true],
      ['maxSize', 'u64?', true],
      ['modifiedAfter', 'i64?', true],
      ['modifiedBefore', 'i64?', true],
      ['maxDepth', 'u64?', true],
      ['limit', 'u64', true],
      ['respectGitignore', 'bool', true],
      ['skipBinary', 'bool', true],
      ['wholeWord', 'bool', true],
      ['onlyFiles', 'string[]?', true],
    ],
  },
  LangPackInfo: {
    fields: [
      ['code', 'string', false],
      ['name', 'string', false],
    ],
  },
  LangPackRecord: {
    fields: [
      ['code', 'string', false],
      ['name', 'string', false],
      ['aiName', 'string?', true],
      ['ui', '{string}', false],
      ['backend', '{string}', false],
    ],
  },
  SftpTarPreview: {
    fields: [
      ['source', 'place', false],
    ],
  },
  SftpTarPack: {
    fields: [
      ['sources', 'place[]', false],
      ['dest', 'place', false],
    ],
  },
  SftpTarUnpack: {
    fields: [
      ['source', 'place', false],
      ['dest', 'place', false],
      ['version', 'string', false],
    ],
  },
  SftpTarRequest: { fields: [], opaque: true },
  SftpSpace: {
    fields: [
      ['available', 'u64', false],
      ['readOnly', 'bool', false],
      ['total', 'u64', false],
      ['used', 'u64', false],
    ],
  },
  SftpPermAttrs: {
    fields: [
      ['editable', 'bool', false],
      ['fileType', 'u32?', false],
      ['gid', 'u32?', false],
      ['mode', 'u32?', false],
      ['mtime', 'u32?', false],
      ['size', 'string?', false],
      ['uid', 'u32?', false],
    ],
  },
  SftpPermissionRow: {
    fields: [
      ['attrs', 'SftpPermAttrs?', true],
      ['error', 'string?', true],
      ['path', 'string', false],
    ],
  },
  SftpPermissions: {
    fields: [
      ['production', 'bool', false],
      ['rows', 'SftpPermissionRow[]', false],
    ],
  },
  SftpAccountNames: {
    fields: [
      ['groups', '{string}', false],
      ['users', '{string}', false],
    ],
  },
  SftpPermissionTarget: {
    fields: [
      ['path', 'string', false],
      ['expected', 'SftpPermAttrs', false],
    ],
  },
  SftpPermissionTargets: { fields: [], opaque: true },
  PermissionPatch: {
    fields: [
      ['mode', 'u32?', false],
      ['uid', 'u32?', false],
      ['gid', 'u32?', false],
    ],
  },
  SftpPermissionPatch: { fields: [], opaque: true },
  ConfirmQuestion: {
    fields: [
      ['title', 'string', false],
      ['body', 'string', false],
      ['yes', 'string', false],
      ['no', 'string', false],
      ['theme', 'string?', false],
    ],
  },
  DragPhase: { fields: [], values: ['enter', 'over', 'drop', 'leave'] },
  DragPoint: {
    fields: [
      ['x', 'i32', false],
      ['y', 'i32', false],
    ],
  },
  ShellDrag: {
    fields: [
      ['paths', 'string[]?', true],
      ['position', 'DragPoint?', true],
      ['type', 'DragPhase', false],
    ],
  },
  ArchiveProgress: {
    fields: [
      ['phase', 'ArchivePhase', false],
      ['percent', 'u8?', true],
    ],
  },
  ArchivePhase: { fields: [], values: ['extracting', 'placing'] },
  JobProgress: {
    fields: [
      ['filesDone', 'u64', false],
      ['filesTotal', 'u64', false],
      ['bytesDone', 'u64', false],
      ['bytesTotal', 'u64', false],
      ['current', 'string', false],
      ['scanning', 'bool', false],
      ['bytesPerSecond', 'u64?', true],
      ['phase', 'string?', true],
      ['counters', 'json?', true],
      ['archiveProgress', 'ArchiveProgress?', true],
    ],
  },
  JobProgressEvent: {
    fields: [
      ['id', 'u64', false],
      ['progress', 'JobProgress', false],
    ],
  },
  JobDone: {
    fields: [
      ['id', 'u64', false],
      ['kind', 'string', false],
      ['ok', 'bool', false],
      ['cancelled', 'bool', false],
      ['data', 'json?', true],
      ['error', 'string?', true],
      ['qid', 'u64?', true],
    ],
  },
  JobConflict: {
    fields: [
      ['id', 'u64', false],
      ['conflict', 'json', false],
    ],
  },
  SizeItemError: {
    fields: [
      ['path', 'string', false],
      ['message', 'string', false],
    ],
  },
  SizeItem: {
    fields: [
      ['id', 'u64', false],
      ['path', 'string', false],
      ['bytes', 'u64', false],
      ['files', 'u64', false],
      ['dirs', 'u64', false],
      ['links', 'u64', false],
      ['errorCount', 'u64', false],
      ['errors', 'SizeItemError[]', false],
    ],
  },
  SearchHit: {
    fields: [
      ['path', 'string', false],
      ['name', 'string', false],
      ['isDir', 'bool', false],
      ['size', 'u64', false],
      ['modified', 'i64?', false],
      ['line', 'u32?', false],
      ['snippet', 'string?', false],
    ],
  },
  SearchHitsEvent: {
    fields: [
      ['id', 'u64', false],
      ['hits', 'SearchHit[]', false],
    ],
  },
  ItemStatus: { fields: [], values: ['ok', 'mismatch', 'missing', 'error'] },
  VerifyItem: {
    fields: [
      ['index', 'u64', false],
      ['name', 'string', false],
      ['status', 'ItemStatus', false],
      ['expected', 'string', false],
      ['actual', 'string?', false],
      ['size', 'u64', false],
      ['message', 'string', false],
    ],
  },
  ChecksumItemsEvent: {
    fields: [
      ['id', 'u64', false],
      ['items', 'VerifyItem[]', false],
    ],
  },
  QueueItemState: { fields: [], values: ['pending', 'running', 'done', 'failed', 'cancelled'] },
  QueueItemKind: { fields: [], values: ['copy', 'move', 'extract'] },
  QueueEntry: {
    fields: [
      ['dest', 'string', false],
      ['error', 'string?', false],
      ['job', 'u64?', false],
      ['kind', 'QueueItemKind', false],
      ['label', 'string', false],
      ['problems', 'u64', false],
      ['qid', 'u64', false],
      ['state', 'QueueItemState', false],
    ],
  },
  QueueSnapshot: {
    fields: [
      ['items', 'QueueEntry[]', false],
      ['paused', 'bool', false],
    ],
  },
  OpenAction: { fields: [], values: ['open', 'edit', 'view'] },
  OpenRequest: {
    fields: [
      ['dir', 'string', false],
      ['select', 'string?', false],
      ['action', 'OpenAction', false],
    ],
  },
  PromptKind: { fields: [], values: ['hostkey', 'password', 'code', 'cert'] },
  Prompt: {
    fields: [
      ['algorithm', 'string?', true],
      ['coversHost', 'bool?', true],
      ['expired', 'bool?', true],
      ['fingerprint', 'string?', true],
      ['host', 'string?', true],
      ['id', 'string', false],
      ['issuer', 'string?', true],
      ['kind', 'PromptKind', false],
      ['names', 'string[]?', true],
      ['notAfter', 'string?', true],
      ['notBefore', 'string?', true],
      ['notYetValid', 'bool?', true],
      ['port', 'u16?', true],
      ['selfIssued', 'bool?', true],
      ['sha256', 'string?', true],
      ['subject', 'string?', true],
      ['user', 'string?', true],
    ],
  },
  PromptWithdrawn: {
    fields: [
      ['id', 'string', false],
    ],
  },
  ConnectionState: { fields: [], values: ['disconnected', 'connecting', 'connected', 'lost'] },
  RemoteStateEvent: {
    fields: [
      ['host', 'string', false],
      ['port', 'u16', false],
      ['proto', 'string', false],
      ['state', 'ConnectionState', false],
      ['user', 'string?', false],
    ],
  },
};
