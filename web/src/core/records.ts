// The records the back end answers to the pages, as its writers lay them out. The command
// manifest (commands.ts) names them as the results of its commands; the panel store and the pages
// read them. Nothing here calls the back end. The records whose contract is declared come from
// the generated contract (contract.gen.ts); the others move there as their areas are declared.

import type { BinaryCompareResult, ConnectionState, RemoteListEntry } from './contract.gen';

export type {
  AiScopeArg,
  AiSpaceItem,
  ClipboardFileList,
  CompareRow,
  ConfirmQuestion,
  ConnectedRemote,
  Drive,
  EncodingChoice,
  Entry,
  FindStep,
  FoldersMade,
  HexFileState,
  HexPatch,
  HexSaved,
  JournalPreview,
  JournalRecord,
  LangPackInfo,
  LangPackRecord,
  Listing,
  LocalShellKind,
  OpenRequest,
  PermissionPatch,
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
  SearchQuery,
  SftpAccountNames,
  SftpPermAttrs,
  SftpPermissionRow,
  SftpPermissionTarget,
  SftpPermissions,
  SftpSpace,
  SftpTarRequest,
  SysReport,
  TerminalEntry,
  TerminalKind,
  TextCompare,
  TextHead,
  TextWindow,
} from './contract.gen';

export type SortKey = 'name' | 'ext' | 'size' | 'modified' | 'path';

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
 * What a remote edit's sync does: check and send a saved copy, overwrite the server file whatever
 * it holds now, or store the copy as a new file of that name beside it.
 */
export type SyncMode = { mode: 'check' } | { mode: 'overwrite' } | { mode: 'saveAs'; name: string };

/** The byte compare (`ed_diff_binary`). */
export type BinaryCompare = BinaryCompareResult;
