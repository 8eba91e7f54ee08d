// The records of the main window's panel store, shared by its slices. Types only: every slice
// imports them from here, so the slices never import one another for a record.

import type {
  Drive,
  Entry,
  JournalPreview,
  Place,
  RemoteListEntry,
  RenameInput,
  SortKey,
} from '../records';
import type { ListMetrics } from '../selection';
import type { JobDone } from '../api';
import type { DocumentTarget, JobProgress } from '../contract.gen';

/** The progress record of a running job (job-progress). */
export type { JobProgress };

export type View = 'list' | 'detail' | 'thumbs';
export type Side = 0 | 1;
export type ToastKind = 'info' | 'ok' | 'error';

/** Shown over a tab while a remote folder is being opened. */
export interface ConnectRecord {
  who: string;
  path: string;
  retry: () => void;
  error: string | null;
}

export interface Tab {
  id: string;
  path: string;
  sortKey: SortKey;
  desc: boolean;
  entries: Entry[];
  selected: ReadonlySet<string>;
  cursor: string | null;
  filter: string;
  back: string[];
  fwd: string[];
  loading: boolean;
  /** The last failure of the tab's listing, as the back end wrote it (translated where shown). */
  error: string | null;
  inArchive: boolean;
  connect: ConnectRecord | null;
}

export interface Pane {
  tabs: Tab[];
  active: number;
  view: View;
}

export interface NavigateOptions {
  push?: boolean;
  cursor?: string | null;
  announce?: boolean;
  authed?: boolean;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export interface ClipboardRecord {
  paths: string[];
  cut: boolean;
  seq: number | null;
  onSystem: boolean;
}

export interface SavedTab {
  path: string;
  sortKey: SortKey;
  desc: boolean;
}

export interface SavedPane {
  tabs: SavedTab[];
  active: number;
  view: View;
}

export interface SessionRecord {
  panes: SavedPane[];
  activeSide: Side;
}

export interface Settings {
  theme: string;
  showHidden: boolean;
  showSystem: boolean;
  confirmDelete: boolean;
  editor: string;
  density: string;
  bookmarks: unknown[];
  recent: string[];
  aiRulesHistory: unknown[];
  session?: SessionRecord;
  [key: string]: unknown;
}

/** One item of the transfer queue as the back end's snapshot gives it. */
export interface QueueItem {
  qid: number;
  kind: string;
  label: string;
  /** "pending", "running", "done", "failed" or "cancelled". */
  state: string;
  dest?: string;
  job?: number | null;
  error?: string | null;
  problems?: number;
  [k: string]: unknown;
}

export interface QueueSnapshot {
  items: QueueItem[];
  paused: boolean;
}

/** A job the page started (or the queue runs), from its start until a while after its end. */
export interface JobRecord {
  id: number;
  kind: string;
  label: string;
  progress: JobProgress | null;
  startedAt: number;
  done: JobDone | null;
}

/** The line about the job that ended last. */
export interface LastJob {
  label: string;
  ok: boolean;
  cancelled: boolean;
  outcomeUnknown: boolean;
  detail: string;
}

/** The two sides of a name conflict a running job asks about. */
export interface ConflictRecord {
  src: string;
  dst: string;
  srcSize: number | null;
  srcModified: number | null;
  srcIsDir: boolean;
  dstSize: number | null;
  dstModified: number | null;
  dstIsDir: boolean;
  /** "src", "dst", "same" or "unknown". */
  newer: string;
  /** Why the last answer could not be used (a refused new name); null for a first question. */
  note: string | null;
}

export interface ConflictQuestion {
  id: number;
  conflict: ConflictRecord;
  label: string;
}

/** What a cancelled copy or move finished (and half finished), which can be rolled back. */
export interface CancelPartial {
  kind: 'copy' | 'move';
  journalId: number;
  done: number;
  partial: number;
}

/** The outcome of one queued job, gathered until the queue is idle. */
export interface QueueResult {
  qid: number;
  kind: string;
  label: string;
  ok: boolean;
  cancelled: boolean;
  error: string | null;
  errors: string[];
  warnings: string[];
  shortened: number;
  partial: CancelPartial | null;
  skipped: number;
  newConflicts: string[];
}

/** What the copy and move dialog is opened with. */
export interface TransferDialog {
  type: 'transfer';
  move: boolean;
  sources: string[];
  dest: string;
  side: number;
  /** Set when the destination lies inside an archive that can be written. */
  archiveNote?: string | null;
  // --- desktop clipboard ---
  /** The clipboard number of a pasted cut: the move reports it when it ended well. */
  clipSeq?: number | null;
}

/** What the delete dialog is opened with. */
export interface DeleteDialog {
  type: 'delete';
  paths: string[];
  permanent: boolean;
  side: number;
  archiveNote?: string | null;
}

/** What the compress dialog is opened with. */
export interface CompressDialog {
  type: 'compress';
  sources: string[];
  /** The proposed archive path (for the zip and other formats but gz). */
  proposed: string;
  /** Compress, then move the sources to the recycle bin. */
  move: boolean;
  /** The proposed .gz path when exactly one plain file is selected; gz is offered only then. */
  gzPath: string | null;
  side: number;
}

/** A remote edit whose upload found the remote file changed; waits its turn as a dialog. */
export interface EditConflict {
  /** The remote edit's id. */
  id: string;
  path: string;
  name: string;
  /** "deleted", "unverified", or another kind meaning the remote file changed. */
  kind: string;
  remoteLen: number | null;
  remoteMtimeMs: number | null;
  localLen: number;
}

/** A remote file still open for editing when the program is asked to end. */
export interface PendingEdit {
  name: string;
  editorOpen: boolean;
  unsynced: boolean;
}

/** One record per type for the dialogs that carry nothing but their type. */
type PlainDialog<T extends string> = T extends string ? { type: T } : never;

/** The open dialog: its `type` names the dialog that draws it and fixes the fields it carries. */
export type DialogRecord =
  | PlainDialog<'about' | 'help' | 'settings' | 'queue' | 'tree' | 'journal'>
  // The cleaning advisers and the system information.
  | PlainDialog<'sysinfo' | 'winjunk' | 'appdata'>
  // The screen recording and the screenshot.
  | PlainDialog<'screen-record' | 'screenshot'>
  | { type: 'photo-clean'; paths: string[]; dest: string; skipped: number; side: number }
  | { type: 'multi-extract'; paths: string[]; dest: string; side: number }
  | { type: 'undo-confirm'; preview: JournalPreview; fromJournal: boolean }
  // The items to rename with each one's size (the AI tab sends it), and the tab to start on.
  | { type: 'rename-tool'; inputs: RenameInput[]; sizes: number[]; ai: boolean }
  | { type: 'password'; archive: string; wrong: boolean; retry: () => void }
  | { type: 'archive-test'; paths: string[] }
  | { type: 'sftp-sha256'; directory: string; paths: string[] }
  // TAR archives packed and unpacked by an SFTP server: the panel's folder names the connection.
  | { type: 'sftp-tar-pack'; directory: string; sources: string[]; proposed: string; side: number }
  | { type: 'sftp-tar-unpack'; directory: string; archive: string; dest: string; side: number }
  | { type: 'sftp-props'; directory: string; paths: string[] }
  | { type: 'sftp-space'; path: string }
  | { type: 'rar-tool'; retry: () => void }
  | { type: 'remote-auth'; path: string; side: number; message: string | null; retry: () => void }
  | { type: 'hostkey-changed'; message: string }
  // The saved connections (`create` opens a new form), an address to open, a host key to forget.
  | { type: 'remotes'; side: number; create?: boolean }
  | { type: 'connect-url'; side: number }
  | { type: 'hostkey-forget'; label: string }
  | ({ type: 'edit-conflict' } & EditConflict)
  | { type: 'exit-edits'; list: PendingEdit[] }
  | { type: 'exit-queue'; count: number }
  | { type: 'queue-summary'; results: QueueResult[] }
  | TransferDialog
  | DeleteDialog
  | CompressDialog
  | { type: 'errors'; title: string; errors: string[] }
  | { type: 'cancel-partial'; record: CancelPartial }
  | { type: 'toolong'; paths: string[] }
  // Navigation, selection and tool dialogs of the main window.
  | { type: 'select'; side: number; mode: 'add' | 'remove' }
  | { type: 'search'; side: number; root: string; form?: SearchForm | null }
  | { type: 'ai-judge'; side: number; list: string }
  | {
      type: 'viewer';
      path: string;
      list: string[];
      labels?: string[];
      /** The names the list's entries are shown under (a converted file under its final name). */
      names?: string[];
      /** The dialog that opened the viewer, shown again when it closes. */
      back?: DialogRecord;
    }
  | { type: 'goto'; side: number }
  | { type: 'locate'; side: number }
  | { type: 'locks'; paths: string[] }
  | { type: 'netdrive' }
  // Disk scans: the folder structure, the usage map and the space advisor.
  | { type: 'structure'; side: number; root: string }
  | { type: 'usage-map'; side: number; root: string; selected: string[] | null }
  | { type: 'space'; side: number; root: string }
  // Checksum files and duplicates.
  | { type: 'checksum-verify'; path: string }
  | { type: 'checksum-create'; sources: string[]; folder: string }
  | { type: 'duplicates'; root: string }
  // The batch conversion of the selected files and folders.
  | { type: 'convert'; paths: string[] }
  | { type: 'compare'; left: string; right: string }
  // The folder planner: the AI's plan for the active panel, reviewed before anything moves.
  | { type: 'organize'; side: number }
  // What the selected entries are, by the AI, and which of them are safe to remove.
  | { type: 'ai-whatis'; side: number }
  // The AI summary of one local file: the text that would be sent, then the summary.
  | { type: 'ai-summary'; path: string }
  // Questions about one file's text in a running conversation, to the target the summary named.
  | { type: 'ai-ask'; name: string; text: string; truncated: boolean; target: DocumentTarget }
  // The AI gate panel: why AI is not usable yet.
  | { type: 'ai-gate'; reason: 'nokey' | 'empty' | 'invalid' }
  // File actions: the prompt of a new folder or file, a copy beside the item, a result list's rename.
  | {
      type: 'name-prompt';
      kind: 'mkdir' | 'newfile' | 'copy-as' | 'rename';
      side: number;
      /** The folder the new item goes into (a result list's own path for its renames). */
      dir: string;
      /** The item copied or renamed; null for new items. */
      source: string | null;
      initial: string;
      isDir: boolean;
    };

/** What the search dialog holds, kept with a result list so "search again" reopens it. */
export interface SearchForm {
  name: string;
  nameRegex: boolean;
  content: string;
  contentRegex: boolean;
  caseSensitive: boolean;
  /** Content matches only whole words. */
  wholeWord?: boolean;
  /** Content search passes over binary files (on unless turned off). */
  skipBinary?: boolean;
  /** The walk leaves out what .gitignore and .ignore files exclude. */
  respectGitignore?: boolean;
}

export type DialogType = DialogRecord['type'];

/** The dialog record of one type. */
export type DialogOf<T extends DialogType> = Extract<DialogRecord, { type: T }>;

// ---------------------------------------------------------------------------------------------
// The state of each slice; the panel's state is all of them in one object.

/** Tabs and listings: both panes, the active side, the quick search and the page's clipboard. */
export interface TabsState {
  ready: boolean;
  panes: [Pane, Pane];
  side: Side;
  quickView: boolean;
  quick: string;
  clipboard: ClipboardRecord | null;
  /** The active side's list shape, which the page and sideways moves step by. */
  listMetrics: ListMetrics;
}

export interface SettingsState {
  settings: Settings;
}

export interface PlacesState {
  drives: Drive[];
  places: Place[];
}

export interface RemotesState {
  remotes: RemoteListEntry[];
}

/** The job side, filled by the job tracking. */
export interface JobsState {
  /** Remote-edit conflicts waiting for the open dialog to close, first in first out. */
  conflictQueue: EditConflict[];
  /** Conflict questions of running jobs; the first one is shown. */
  conflictPrompts: ConflictQuestion[];
  jobs: Record<number, JobRecord>;
  lastJob: LastJob | null;
  queue: QueueSnapshot;
  /** Results of queued jobs gathered since the queue was last idle. */
  queueResults: QueueResult[];
  /** Queue results with problems waiting for the open dialog to close. */
  queueSummaryWaiting: QueueResult[];
}

export interface DialogsState {
  dialog: DialogRecord | null;
  toasts: Toast[];
}

export type PanelState = TabsState &
  SettingsState &
  PlacesState &
  RemotesState &
  JobsState &
  DialogsState;
