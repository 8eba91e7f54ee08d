// The records the back end answers to the pages, as its writers lay them out. The command
// manifest (commands.ts) names them as the results of its commands; the panel store and the pages
// read them. Nothing here calls the back end. The records whose contract is declared come from
// the generated contract (contract.gen.ts); the others move there as their areas are declared.

import type { BinaryCompareResult, ConnectionState, RemoteListEntry } from './contract.gen';

export type {
  ClipboardFileList,
  ConfirmQuestion,
  ConnectedRemote,
  Drive,
  EncodingChoice,
  Entry,
  FindStep,
  FoldersMade,
  JournalPreview,
  JournalRecord,
  LangPackInfo,
  LangPackRecord,
  Listing,
  LocalShellKind,
  OpenRequest,
  Place,
  RemoteListEntry,
  RemoteStatus,
  RenameCaseMode,
  RenameInput,
  RenameRow,
  RenameRules,
  RenameStatus,
  RowsPage,
  SearchHit,
  SearchHitsEvent,
  SysReport,
  TerminalEntry,
  TerminalKind,
  TextHead,
  TextWindow,
} from './contract.gen';

export type SortKey = 'name' | 'ext' | 'size' | 'modified' | 'path';

/** `sftp_space`: the file system holding an SFTP folder, in bytes. */
export interface SftpSpace {
  total: number;
  used: number;
  available: number;
  readOnly: boolean;
}

/**
 * The permission record of one SFTP item as `sftp_permissions` reads it: the permission bits
 * (the low 12), owner and group ids, size as decimal text, modification time in seconds, the
 * file-type bits, and whether it may be changed at all. The permission job takes it back as
 * what the dialog showed and answers the record read after the change.
 */
export interface SftpPermAttrs {
  mode: number | null;
  uid: number | null;
  gid: number | null;
  size: string | null;
  mtime: number | null;
  fileType: number | null;
  editable: boolean;
}

/** `sftp_permissions`: one row per asked path, in order; `production` marks the connection. */
export interface SftpPermissions {
  production: boolean;
  rows: { path: string; attrs?: SftpPermAttrs; error?: string }[];
}

/** `sftp_account_names`: user and group names by their decimal ids, where the server knows them. */
export interface SftpAccountNames {
  users: Record<string, string>;
  groups: Record<string, string>;
}

/** An item the permission job changes, with the record the dialog showed of it. */
export interface SftpPermissionTarget {
  path: string;
  expected: SftpPermAttrs;
}

/** The change the permission job asks for; null leaves a value as it is. */
export interface PermissionPatch {
  mode: number | null;
  uid: number | null;
  gid: number | null;
}

/** The saved login a `remote_status` answer carries. */
export type SavedLogin = RemoteListEntry;

/** `remote_state`: "connected", "disconnected" and the other connection states. */
export type RemoteState = ConnectionState;

/** The settings object of `load_settings`, as stored; the page merges it over its defaults. */
export type StoredSettings = Record<string, unknown>;

/** Any JSON value. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/**
 * The result of a command whose page has not been built yet: its shape is described when a page
 * starts to read it.
 */
export type NotDescribed = unknown;

/**
 * What `run_sftp_tar` asks of the server: a preview of an archive, a pack of items of the
 * directory into a new archive, or an unpack of an archive (at the version its preview gave)
 * into a new folder. Every path is on the connection of the directory.
 */
/**
 * What a remote edit's sync does: check and send a saved copy, overwrite the server file whatever
 * it holds now, or store the copy as a new file of that name beside it.
 */
export type SyncMode = { mode: 'check' } | { mode: 'overwrite' } | { mode: 'saveAs'; name: string };

export type SftpTarRequest =
  | { kind: 'preview'; source: string }
  | { kind: 'pack'; sources: string[]; dest: string }
  | { kind: 'unpack'; source: string; dest: string; version: string };

/** The search record of `run_search`; the keys the search dialog adds are optional. */
export interface SearchQuery {
  root: string;
  name: string;
  nameRegex: boolean;
  content: string;
  contentRegex: boolean;
  caseSensitive: boolean;
  includeHidden: boolean;
  dirs: boolean;
  limit: number;
  maxDepth?: number;
  respectGitignore?: boolean;
  skipBinary?: boolean;
  wholeWord?: boolean;
  minSize?: number | null;
  maxSize?: number | null;
  modifiedAfter?: string | null;
  modifiedBefore?: string | null;
  onlyFiles?: string[] | null;
}

/** What the hex view keeps of its file between writes (`bin_info`, `bin_write`). */
export interface HexFileState {
  size: number;
  mtime: number;
  version: string | null;
}

/** What a hex write answers: the file's new state; a hex write makes no backup archive. */
export interface HexSaved extends HexFileState {
  backup: null;
}

/** One run of consecutive edited bytes, written at its offset. */
export interface HexPatch {
  offset: number;
  bytes: number[];
}

/** One aligned row of the line compare. */
export interface CompareRow {
  kind: 'equal' | 'left' | 'right' | 'changed';
  /** Number and text of a side; both left out on the side a row does not have. */
  leftNo?: number;
  left?: string;
  rightNo?: number;
  right?: string;
}

/** The line compare (`ed_diff_text`): the rows, or the note that a side is not text. */
export type TextCompare =
  | { type: 'binary'; reason: string }
  | {
      type: 'text';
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
    };

/** The byte compare (`ed_diff_binary`). */
export type BinaryCompare = BinaryCompareResult;
