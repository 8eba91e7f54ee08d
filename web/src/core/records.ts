// The records the back end answers to the pages, as its writers lay them out. The command
// manifest (commands.ts) names them as the results of its commands; the panel store and the pages
// read them. Nothing here calls the back end. The records whose contract is declared come from
// the generated contract (contract.gen.ts); the others move there as their areas are declared.

import type { BinaryCompareResult } from './contract.gen';

export type {
  CompareRow,
  ConfirmQuestion,
  Drive,
  JournalPreview,
  JournalRecord,
  LangPackInfo,
  LangPackRecord,
  OpenRequest,
  PermissionPatch,
  RenameCaseMode,
  RenameInput,
  RenameRow,
  RenameRules,
  RenameStatus,
  SearchHit,
  SearchHitsEvent,
  SearchQuery,
  SftpAccountNames,
  SftpPermAttrs,
  SftpPermissionRow,
  SftpPermissionTarget,
  SftpPermissions,
  SftpSpace,
  SftpTarRequest,
  TextCompare,
} from './contract.gen';

/** One element of a listing (`list_dir` or `stat_entries`). In a result list `name` is a path. */
export interface Entry {
  name: string;
  isDir: boolean;
  isSymlink: boolean;
  hidden: boolean;
  system: boolean;
  readonly: boolean;
  size: number;
  modified: number | null;
  created: number | null;
  ext: string;
  encrypted?: boolean;
}

export type SortKey = 'name' | 'ext' | 'size' | 'modified' | 'path';

/** The answer of `list_dir`: the folder as listed (links resolved), its entries, and notes. */
export interface Listing {
  path: string;
  entries: Entry[];
  inArchive: boolean;
  /** Names left out because they cannot be used on the other system. */
  warnings?: string[];
}

/** One known folder of `places`. */
export interface Place {
  name: string;
  path: string;
}

/** The file list on the desktop's clipboard (`clip_get_files`); `paths` null when it holds none. */
export interface ClipboardFileList {
  seq: number;
  paths: string[] | null;
  moves: boolean;
}

/** The head of a text file (`read_text`). */
export interface TextHead {
  text: string;
  encoding: string;
  size: number;
  truncated: boolean;
  binary: boolean;
}

/** A window of decoded text of the lister (`view_text`). */
export interface TextWindow {
  text: string;
  start: number;
  end: number;
  size: number;
  encoding: string;
  bom: boolean;
  binary: boolean;
  lineStart: boolean;
}

/** Rows of bytes of the lister (`view_rows`). */
export interface RowsPage {
  offset: number;
  size: number;
  rows: string[];
  encoding: string;
}

/** One step of the lister's find (`view_find`); `col` and `len` in UTF-16 code units. */
export interface FindStep {
  hit: { lineStart: number; col: number; len: number } | null;
  next: number;
  done: boolean;
  encoding: string;
}

/** An encoding the lister offers (`view_encodings`). */
export interface EncodingChoice {
  id: string;
  name: string;
  cp: number;
}

/** A saved connection as `remotes_list` lists it: the profile without secrets. */
export interface RemoteListEntry {
  id: string;
  name: string;
  proto?: string;
  host: string;
  port: number;
  user: string;
  auth: string;
  hasSecret?: boolean;
  codeLogin?: boolean;
  [field: string]: unknown;
}

/** The saved login a `remote_status` answer carries. */
export interface SavedLogin {
  auth?: string;
  hasSecret?: boolean;
  codeLogin?: boolean;
  [field: string]: unknown;
}

/** `remote_status`: what the program knows of a remote location. */
export interface RemoteStatus {
  proto: string;
  host: string;
  port: number;
  user: string;
  path: string;
  saved: SavedLogin | null;
  needsAuth: boolean;
  [field: string]: unknown;
}

/** `remote_state`: "connected", "disconnected" and the other connection states. */
export type RemoteState = string;

/** `remote_connected`: one location with a live session; `user` is null when it names none. */
export interface ConnectedRemote {
  proto: string;
  user: string | null;
  host: string;
  port: number;
}

/** The settings object of `load_settings`, as stored; the page merges it over its defaults. */
export type StoredSettings = Record<string, unknown>;

/** Any JSON value. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/**
 * The result of a command whose page has not been built yet: its shape is described when a page
 * starts to read it.
 */
export type NotDescribed = unknown;

/** One selected item handed to `rename_preview`. */
/** The terminal kinds of the launcher, in menu order. */
export type TerminalKind = 'cmd' | 'powershell' | 'gitbash' | 'pwsh' | 'claude' | 'codex';

/** One row of `term_list`: a terminal kind, its name, whether it is installed, and a note. */
export interface TerminalEntry {
  kind: TerminalKind;
  label: string;
  available: boolean;
  detail: string;
}

/** The shell kinds the embedded AI terminal starts (`local_shell_launch`). */
export type LocalShellKind = 'cmd' | 'powershell' | 'pwsh';

/**
 * What a remote edit's sync does: check and send a saved copy, overwrite the server file whatever
 * it holds now, or store the copy as a new file of that name beside it.
 */
export type SyncMode = { mode: 'check' } | { mode: 'overwrite' } | { mode: 'saveAs'; name: string };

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

/** The byte compare (`ed_diff_binary`). */
export type BinaryCompare = BinaryCompareResult;
