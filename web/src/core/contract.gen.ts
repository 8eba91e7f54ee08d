// Written by tools/contractgen from every *.contract.json of app/; edit those, not this file
// (`npm run contract` writes it again, and a test fails while it is not current).
//
// The records the back end writes, the rows of the commands whose contract is declared, and the
// events with their payload types; the schemas let the page's tests check a payload.

/** The text a summary would send, exactly as the page shows it before the user agrees: the reader that produced it (text, docx, pptx or xlsx), the text (tidied, at most 30000 characters), whether the file holds more, its number of characters and the file's size in bytes. */
export interface SummaryText {
  kind: string;
  text: string;
  truncated: boolean;
  chars: number;
  size: number;
}

export interface AiFileSummary {
  what: string;
  points: string[];
  keywords: string[];
}

export interface AiSummaryResult {
  summary: AiFileSummary;
  promptTokens: number;
  completionTokens: number;
}

/** One earlier question of a document conversation and its answer. */
export interface AiDocumentTurn {
  question: string;
  answer: string;
}

/** The answer text; token counts null when the provider did not report them. */
export interface AiTextAnswer {
  content: string;
  promptTokens: number | null;
  completionTokens: number | null;
  cachedTokens: number | null;
  outputLimited: boolean;
}

/** How much of each folder's content is described: levels of names and which totals. */
export interface AiScopeArg {
  depth: number;
  size: boolean;
  newest: boolean;
  exts: boolean;
}

/** One panel entry as the page sends it; a full path as name when the panel shows search results. */
export interface AiEntryArg {
  name: string;
  isDir: boolean;
  size: number;
  modified: string | null;
}

/** Where a request would go: the record the user confirms before a document leaves the computer. */
export interface DocumentTarget {
  provider: string;
  host: string;
  base: string;
  route: string;
  model: string;
  textBytes: number;
  questionBytes: number;
  webSearch: boolean;
}

export interface WhatIsItem {
  name: string;
  what: string;
  risk: string;
}

/** The what-is answers, the counts of what was dropped, left unanswered, sent and listed, and the token usage. */
export interface WhatIsResult {
  items: WhatIsItem[];
  dropped: number;
  missing: number;
  sent: number;
  listed: number;
  promptTokens: number;
  completionTokens: number;
}

export interface AiSelectResult {
  names: string[];
  dropped: number;
  sent: number;
  listed: number;
  cut: number;
  partial: number;
  promptTokens: number;
  completionTokens: number;
}

/** The search form's fields as the AI filled them. */
export interface AiSearchConditionFields {
  name: string;
  nameRegex: boolean;
  content: string;
  contentRegex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
  minSize: number | null;
  maxSize: number | null;
  modifiedAfter: string | null;
  modifiedBefore: string | null;
  note: string;
}

export interface AiSearchConditionsResult {
  conditions: AiSearchConditionFields;
  promptTokens: number;
  completionTokens: number;
}

export interface AiMkdirsResult {
  names: string[];
  note: string;
  dropped: number;
  promptTokens: number;
  completionTokens: number;
}

export type AiDiagnoseStatus = 'ok' | 'warn' | 'fail' | 'unknown';

export interface AiDiagnoseCheck {
  id: string;
  status: AiDiagnoseStatus;
  detail: string;
}

export interface AiDiagnoseResult {
  summary: string;
  steps: string[];
  promptTokens: number;
  completionTokens: number;
}

/** One of the biggest places a space scan found: its relative name, full path, kind, bytes and files. */
export interface AiSpaceItem {
  rel: string;
  path: string;
  isDir: boolean;
  bytes: number;
  files: number;
}

export interface AiPaletteCommand {
  id: string;
  title: string;
  group: string;
}

export interface AiCommandHit {
  id: string;
  why: string;
}

export interface AiFindCommandResult {
  hits: AiCommandHit[];
  promptTokens: number;
  completionTokens: number;
}

export interface AiErrorExplanation {
  message: string;
  count: number;
  meaning: string;
  fix: string;
}

export interface AiExplainErrorsResult {
  items: AiErrorExplanation[];
  sent: number;
  promptTokens: number;
  completionTokens: number;
}

/** One row of the rename dialog: the file's full path and what the panel knows of it. */
export interface AiSuggestFile {
  path: string;
  isDir: boolean;
  size: number;
  modified: string | null;
}

export interface AiSuggestResult {
  items: RenameRow[];
  promptTokens: number;
  completionTokens: number;
}

/** A file of a duplicate group: its path and modification time (milliseconds since 1970 UTC). */
export interface AiDedupeFile {
  path: string;
  modified: number | null;
}

/** A group of identical files and the size of each. */
export interface AiDedupeGroup {
  size: number;
  files: AiDedupeFile[];
}

export interface AiDedupePreview {
  groups: number;
  files: number;
  skippedBig: number;
  skippedOverLimit: number;
  chars: number;
}

/** The copy to keep: the group's index in the list sent and the file's position in the group. */
export interface AiDedupePick {
  group: number;
  keep: number;
  why: string;
}

export interface AiDedupeResult {
  picks: AiDedupePick[];
  sentGroups: number;
  skippedBig: number;
  skippedOverLimit: number;
  ignored: number;
  unanswered: number;
  promptTokens: number;
  completionTokens: number;
}

/** One line of a found file that matched the search. */
export interface JudgeSnipIn {
  line: number | null;
  text: string;
}

/** One found file as the page sends it; the start of its text is read here, never taken from the page. */
export interface JudgeFileIn {
  path: string;
  size: number;
  /** Milliseconds since 1970-01-01 UTC. */
  modified: number | null;
  snippets: JudgeSnipIn[];
}

/** What a send would carry: its snapshot, the files sent and left out, the row text's length, and whether file content may be attached. */
export interface AiJudgePreview {
  snapshot: string;
  files: number;
  skipped: number;
  chars: number;
  contentAllowed: boolean;
}

/** The verdict on one file, by its index in the files sent: "yes", "maybe" or "no" with a short reason. */
export interface AiJudgeVerdict {
  file: number;
  verdict: string;
  why: string;
}

export interface AiJudgeResult {
  verdicts: AiJudgeVerdict[];
  sent: number;
  skipped: number;
  ignored: number;
  missing: number;
  promptTokens: number;
  completionTokens: number;
}

/** One numbered line of a batch: {id, text} (other keys ignored) or [id, text]. */
export type AiSubtitleLineArg = { id: number; text: string } | [number, string];

/** One line of a batch's answer: its number and its new text. */
export interface AiSubtitleLine {
  id: number;
  text: string;
}

/** A provider as the provider lists show it. */
export interface AiProviderEntry {
  id: string;
  name: string;
  host: string;
  hasKey: boolean;
  hasBalance: boolean;
}

export type AiKeyGuessKind = 'is' | 'openAiOrDeepSeek' | 'unknown';

/** Whose key a typed key looks like. */
export interface AiKeyGuess {
  kind: AiKeyGuessKind;
  /** With kind is: veldra, openai or anthropic. */
  provider?: string;
}

/** The provider in force with its key and the gateway's top-up facts. */
export interface AiStatus {
  hasKey: boolean;
  canTopUp: boolean;
  hasPrevKey: boolean;
  /** Seconds since 1970 of the last gateway key saved by hand or by a checkout. */
  topupAt: number | null;
  provider: string;
  providerName: string;
  host: string;
  hasBalance: boolean;
  locked: boolean;
  enterpriseAllowed: boolean;
}

export interface AiModelEntry {
  id: string;
  label: string;
}

export type AiEnterpriseKindId = 'openai-compat' | 'azure' | 'azure-v1';

/** An enterprise endpoint's settings as the page edits them; every key may be absent. */
export interface AiEnterpriseConfig {
  kind: AiEnterpriseKindId;
  baseUrl: string;
  deployment: string;
  apiVersion: string;
  model: string;
}

export type AiEnterpriseSource = 'user' | 'admin';

/** The enterprise endpoint in force and whether its key is stored. */
export interface AiEnterpriseStatus {
  source: AiEnterpriseSource | null;
  locked: boolean;
  error: string | null;
  config: AiEnterpriseConfig;
  host: string | null;
  base: string | null;
  idn: boolean;
  confirmed: boolean;
  hasKey: boolean;
  keyForOtherHost: boolean;
  adminFile: string;
  adminWarning: string | null;
  defaultApiVersion: string;
}

/** A proposed endpoint, validated: where it would send and whether that base is confirmed already. */
export interface AiEnterpriseCheck {
  base: string;
  host: string;
  idn: boolean;
  confirmed: boolean;
}

export type AiRevealCopy = 'current' | 'previous';

export interface AiHeldKeys {
  current: boolean;
  previous: boolean;
}

export interface AiRevealAnswer {
  held: AiHeldKeys;
  copied: boolean;
}

/** The gateway key's credit; what the gateway did not say is null. */
export interface AiBalance {
  credits: number | null;
  usd: number | null;
  minimumRequired: number | null;
  status: string | null;
}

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

/** What the explanation would send: its snapshot, the hunks sent and found, the characters of their lines, whether a hunk is cut, whether the whole new text goes along, and the two names. */
export interface DiffExplainPreview {
  snapshot: string;
  hunks: number;
  totalHunks: number;
  chars: number;
  truncated: boolean;
  fileSent: boolean;
  fileChars: number;
  oldName: string;
  newName: string;
}

/** One hunk explained: its id, the kind of change, its importance, the text, and where the hunk starts in the compare. */
export interface DiffExplainItem {
  id: number;
  kind: string;
  importance: string;
  text: string;
  row: number;
  leftLine: number;
  rightLine: number;
}

/** The explanation: the summary, one item per explained hunk, and the figures of the exchange. */
export interface DiffExplanation {
  summary: string;
  items: DiffExplainItem[];
  hunks: number;
  totalHunks: number;
  truncated: boolean;
  unexplained: number;
  dropped: number;
  promptTokens: number;
  completionTokens: number;
}

/** The certificate a server presented; dates as YYYY-MM-DD (UTC), empty when unreadable. Keys sorted, as they have always been written. */
export interface RemoteCertificate {
  /** Whether its names cover the host asked for. */
  coversHost: boolean;
  expired: boolean;
  issuer: string;
  /** The DNS names and IP addresses of its alternative names. */
  names: string[];
  notAfter: string;
  notBefore: string;
  notYetValid: boolean;
  selfIssued: boolean;
  sha256: string;
  subject: string;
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

/** The files on the clipboard (null when it holds none) and whether they are to be moved; seq is the clipboard counter after the read. */
export interface ClipboardFileList {
  seq: number;
  paths: string[] | null;
  moves: boolean;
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

/** What a batch would convert (source, kind, target extension, size) and every picked file that it would leave alone, with the reason. */
export type ConvertPlanResult = { items: { src: string; kind: 'image' | 'audio' | 'video'; ext: string; inBytes: number }[]; leftOut: [string, string][] };

/** A batch: its session, settings, mode, items in plan order and whether a runner works on it. */
export type ConvertSnapshot = { session: string; settings: { goal: 'save' | 'compat'; imageQuality: number; audioFmt: string; audioKbps: number; videoFactor: number }; mode: 'immediate' | 'review'; items: { id: number; src: string; kind: 'image' | 'audio' | 'video'; ext: string; out: string; status: 'pending' | 'running' | 'done' | 'applied' | 'failed' | 'skipped' | 'stalled' | 'nogain' | 'discarded'; progress: number; inBytes: number; outBytes: number; error: string; keep: boolean; finalPath: string; sourceVersion?: unknown; outputVersion?: unknown }[]; running: boolean };

/** The batch with readOnly (another process owns it), or null without one. */
export type ConvertState = null | ({ readOnly: boolean } & ConvertSnapshot);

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

/** One entry of a book's table of contents. */
export interface EpubTocEntry {
  label: string;
  chapter: number;
  /** The link's fragment, null without one. */
  anchor: string | null;
  depth: number;
}

/** What the book view shows before a chapter. */
export interface EpubBookInfo {
  title: string;
  author: string;
  language: string;
  chapters: number;
  toc: EpubTocEntry[];
  rtl: boolean;
}

/** A chapter's body as HTML for the sandboxed frame; truncated when something was left out. */
export interface EpubChapterHtml {
  html: string;
  truncated: boolean;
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

/** A file's size, last-write time and version token, as the hex editor checks them before a write. */
export interface HexFileState {
  size: number;
  mtime: number;
  version: string | null;
}

/** What a hex write answers: the file's new state, in the text save's shape; a hex write makes no backup archive, so backup is always null. */
export interface HexSaved {
  size: number;
  mtime: number;
  version: string | null;
  backup: null;
}

/** One run of consecutive edited bytes, written at its offset: {offset, bytes} or [offset, bytes]. Read by its own reader, which refuses anything else. */
export type HexPatch = { offset: number; bytes: number[] };

/** One row of the EXIF panel. */
export interface ImageExifItem {
  label: string;
  value: string;
}

/** A titled group of the EXIF panel (camera, shot, image, location). */
export interface ImageExifGroup {
  title: string;
  items: ImageExifItem[];
}

/** What the file carries beside its pixels. */
export interface ImageTraitFlags {
  exif: boolean;
  icc: boolean;
  animated: boolean;
  alpha: boolean;
}

/** An HDR still decoded once into a fresh scratch folder: the PNG to show, and the linear half floats when asked for and the kind has them. */
export interface HdrPreview {
  path: string;
  width: number;
  height: number;
  /** "sdr", "scRGB", "ultrahdr", "radiance" or "exr". */
  kind: string;
  /** The brightest luminance, 1.0 being standard white; null when not finite. */
  peak: number | null;
  /** The hdr.f16 file (width × height × 8 bytes), or null. */
  raw: string | null;
}

/** What the image view learns of a picture before it shows it. */
export interface ImageFacts {
  width: number;
  height: number;
  format: string;
  /** "keep", "lose" or empty. */
  hdr: string;
  /** A PNG to show in place of a picture the web view cannot draw; null when it draws the picture itself. */
  preview: string | null;
  has: ImageTraitFlags;
  /** The re-editable objects an earlier layered export stored; a text the page parses itself. */
  tw?: string;
}

/** A found area in whole pixels of the edited picture. */
export interface DetectedArea {
  /** "face", "plate" or "text". */
  kind: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** One proposed corner, in pixels of the grey picture. */
export interface DocumentCorner {
  x: number;
  y: number;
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

export interface KdbxGroupSummary {
  id: string;
  parent: string | null;
  name: string;
  depth: number;
  icon: number | null;
  recycled: boolean;
}

export interface KdbxEntrySummary {
  id: string;
  group: string;
  title: string;
  username: string;
  url: string;
  tags: string[];
  icon: number | null;
  hasPassword: boolean;
  hasOtp: boolean;
  attachments: number;
  modified: string | null;
  expires: string | null;
  expired: boolean;
  recycled: boolean;
  notes: string;
}

export interface KdbxTree {
  name: string;
  version: string;
  groups: KdbxGroupSummary[];
  entries: KdbxEntrySummary[];
}

/** The session number and the tree of the opened database. */
export interface KdbxOpened {
  session: number;
  tree: KdbxTree;
}

export interface KdbxCustomField {
  name: string;
  protected: boolean;
  /** Null for a protected field. */
  value: string | null;
}

export interface KdbxAttachment {
  name: string;
  size: number;
}

export interface KdbxHistoryItem {
  index: number;
  modified: string | null;
  title: string;
}

export interface KdbxEntryDetail {
  id: string;
  title: string;
  username: string;
  url: string;
  notes: string;
  hidden: string[];
  tags: string[];
  hasPassword: boolean;
  hasOtp: boolean;
  custom: KdbxCustomField[];
  attachments: KdbxAttachment[];
  created: string | null;
  modified: string | null;
  expires: string | null;
  expired: boolean;
  history: KdbxHistoryItem[];
}

export interface KdbxTotpCode {
  code: string;
  period: number;
  remaining: number;
}

/** A Word document laid out as page boxes of HTML for the sandboxed frame, whether a limit cut it short, the hints (noPageBreaks, sections, pageCount), the page count, the page count Word stored (null when none) and the page width in points. */
export interface WordHtml {
  html: string;
  truncated: boolean;
  hints: string[];
  pages: number;
  savedPages: number | null;
  widthPt: number;
}

/** The plain content: kind word with blocks (paragraphs and tables), excel with sheets (rows of cell texts) or powerPoint with slides (lines of text), then whether a limit dropped or cut content. A tagged record written by its own declaration. */
export type OfficeText = { kind: "word"; blocks: ({ kind: "paragraph"; content: string } | { kind: "table"; content: string[][] })[]; truncated: boolean } | { kind: "excel"; sheets: { name: string; rows: { number: number; cells: string[] }[] }[]; truncated: boolean } | { kind: "powerPoint"; slides: string[][]; truncated: boolean };

/** One worksheet as an HTML grid for the sandboxed frame, whether a limit left rows, columns or text out, the hints (limit, formulas, volatile, drawings, conditional, notes), the formula cells without a stored result, and the row and column limits. */
export interface SheetHtml {
  html: string;
  truncated: boolean;
  hints: string[];
  missingResults: number;
  maxRows: number;
  maxCols: number;
}

/** A slide's transition: its kind, its direction (one character) and its duration in milliseconds. */
export interface SlideTransition {
  kind: string;
  dir: string;
  ms: number;
}

/** Audio or video on a slide: its kind (audio or video), its part under ppt/media/ and its frame as fractions of the slide's width and height. */
export interface SlideMedia {
  kind: string;
  part: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** An editable box of a slide: the shape's id (-1 without one), its frame as fractions of the slide, and for a table its column widths and row heights as fractions of the box. */
export interface SlideBox {
  shape: number;
  x: number;
  y: number;
  w: number;
  h: number;
  cols: number[];
  rows: number[];
}

/** One slide as a self-contained SVG document (shown as a picture, never inlined), its size in points, its speaker notes, whether it is hidden in a show, its transition (null when none), its audio and video, and its editable boxes. */
export interface SlideSvg {
  svg: string;
  width: number;
  height: number;
  notes: string;
  hidden: boolean;
  transition: SlideTransition | null;
  media: SlideMedia[];
  boxes: SlideBox[];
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

/** What a batch of new folders did: how many were made, the names that existed already, and the failures (each with its name). */
export interface FoldersMade {
  created: number;
  existed: string[];
  failed: string[];
}

/** The sort keys of a listing. */
export type ListingSortKey = 'name' | 'ext' | 'size' | 'modified';

/** One item of a listing. In a result list `name` is a path. */
export interface Entry {
  name: string;
  isDir: boolean;
  isSymlink: boolean;
  hidden: boolean;
  system: boolean;
  readonly: boolean;
  /** 0 for a folder. */
  size: number;
  /** Milliseconds since 1970-01-01 UTC; null when unknown. */
  modified: number | null;
  /** Milliseconds since 1970-01-01 UTC; null when unknown. */
  created: number | null;
  /** Lower case; empty for a folder. */
  ext: string;
  /** Always written by the listings; optional for the page, whose own entries (the parent row, entries of its tests) leave it out. */
  encrypted?: boolean;
}

/** A folder as listed (links resolved), its entries in order, and the names left out because they cannot be used on this system. */
export interface Listing {
  path: string;
  entries: Entry[];
  inArchive: boolean;
  warnings?: string[];
}

/** A well-known folder of the user's (the desktop, downloads, ...), by its shown name. */
export interface Place {
  name: string;
  path: string;
}

/** The desktop's double click: the time in milliseconds and the rectangle, centred on the first click, the second must fall in. */
export interface DoubleClickMetrics {
  time: number;
  cx: number;
  cy: number;
}

/** One of the code pages of the user's locale the viewer offers (ANSI, OEM). */
export interface EncodingChoice {
  id: string;
  name: string;
  cp: number;
}

/** The running operation log's folder and the count of lines it could not write. */
export interface OperationLogInfo {
  directory: string;
  missed: number;
}

/** One type icon asked for: the extension, whether a folder, and the size in device pixels. */
export interface IconRequest {
  ext: string;
  dir: boolean;
  px: number;
}

/** One filter of a chooser: its display name and its extensions (a pair, read by its own reader). */
export type PickerFilter = [string, string[]];

/** One requested step, by the tag `op`: each kind has its own fields (read by the step's own reader, whose texts name the kinds). */
export type PlanOp = { op: 'mkdir'; to: string; dir: string } | { op: 'rename'; id: string; name: string } | { op: 'move' | 'copy'; id: string; to: string; dir: string; name?: string | null } | { op: 'delete'; id: string } | { op: 'zip'; ids: string[]; to: string; dir: string; name: string } | { op: 'unzip'; id: string; to: string; dir: string };

/** A panel as the planner reads it: its folder as shown and the names selected in it (an object, or the array [path, selected]). */
export type PlanPane = { path: string; selected: string[] } | [string, string[]];

/** The plan the AI proposed for the active panel, with the listing's figures; `planId` names the plan that the ids of `ops` belong to. */
export interface PlanMade {
  summary: string;
  ops: PlanOp[];
  skipped: number;
  truncated: boolean;
  listingTruncated: boolean;
  leftCount: number;
  rightCount: number;
  leftTruncated: boolean;
  rightTruncated: boolean;
  omitted: number;
  itemCount: number;
  promptTokens: number;
  completionTokens: number;
  sentTags: boolean;
  planId: number;
}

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

/** The decoded head of a file, its encoding's label, the file's size, and whether the head was cut or looks binary. */
export interface TextHead {
  text: string;
  encoding: string;
  size: number;
  truncated: boolean;
  binary: boolean;
}

/** A saved connection as the pages read it: the stored profile without its secret, and whether a secret is stored for it. */
export interface RemoteListEntry {
  id: string;
  name: string;
  proto: string;
  host: string;
  port: number;
  user: string;
  auth: string;
  keyPath: string | null;
  startDir: string;
  color: string;
  /** "prod" marks a production connection. */
  env: string | null;
  allowPlain: boolean;
  encoding: string;
  certPin: string | null;
  /** The server asked a verification code at the last sign-in. */
  codeLogin: boolean;
  hasSecret: boolean;
}

/** What the program knows of a remote location: its server, the saved connection serving it (null when none), and whether the page must ask for a secret before connecting. */
export interface RemoteStatus {
  proto: string;
  host: string;
  port: number;
  user: string;
  path: string;
  saved: RemoteListEntry | null;
  needsAuth: boolean;
}

/** A connection test that signed in and listed the start folder; keys sorted, as they have always been written. */
export interface RemoteTestPassed {
  folder: string;
  ok: boolean;
}

/** The sign-in data taken for this run; name is the saved connection's name when it was saved too, else null. */
export interface RemoteSessionAuthDone {
  name: string | null;
}

/** One location with a live session; user is null when it names none. */
export interface ConnectedRemote {
  proto: string;
  user: string | null;
  host: string;
  port: number;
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

/** One capture target; monitors first (the primary one first), then windows from the top of the stacking order. */
export interface CaptureTargetInfo {
  /** "screen:<handle>" or "window:<handle>:<pid>"; under Wayland the one "screen:portal" (the desktop's chooser picks the screen or window; its size is 0 × 0). */
  id: string;
  /** Monitors "1", "2", ...; windows their title. */
  name: string;
  screen: boolean;
  primary: boolean;
  width: number;
  height: number;
}

/** The written picture, or the capture error with an empty path and zero size. */
export interface ScreenshotResult {
  path: string;
  width: number;
  height: number;
  /** unavailable, targetLost, targetNotForeground, invalidSize, captureFailed, writeFailed or noFrames. */
  error: string | null;
}

/** What the recorder last reported while it records. */
export interface RecordingProgress {
  width: number;
  height: number;
  elapsedMs: number;
  /** Ctrl+Shift+F11 is registered and stops the recording. */
  hotkey: boolean;
  /** The stop point is fixed and the file is being finished. */
  finishing: boolean;
  /** The encoder is more than 250 ms behind real time. */
  framesBehind: boolean;
}

/** The current or last recording: the answer of the start and the payload of its status event. */
export interface RecordingStatus {
  id: number;
  revision: number;
  /** starting, recording, finishing, done or failed. */
  phase: string;
  path: string;
  fps: number;
  progress: RecordingProgress | null;
  /** stopped or targetChanged, for a recording that is done. */
  reason: string | null;
  /** The error kind of a failed recording. */
  error: string | null;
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

/** One pattern of failure messages (their paths replaced) and how many messages had it. */
export interface FailureGroup {
  message: string;
  count: number;
}

/** The state of the running screen recording as its recorder last set it, each key left out while the recorder has not set it. */
export interface ScreenRecordingState {
  id?: number;
  revision?: number;
  phase?: string;
}

/** The terminal kinds of the launcher. */
export type TerminalKind = 'cmd' | 'powershell' | 'pwsh' | 'claude' | 'codex' | 'gitbash';

/** The shells the embedded AI terminal starts. */
export type LocalShellKind = 'cmd' | 'powershell' | 'pwsh';

/** One row of the terminal launcher: a kind, its name, whether it can be opened here, and a note (the program, or why it cannot). */
export interface TerminalEntry {
  kind: TerminalKind;
  label: string;
  available: boolean;
  detail: string;
}

/** A process that holds some of the files: its id and name, its program and service when they can be read, what kind of process it is, and how many of the files it holds. */
export interface FileLocker {
  pid: number;
  name: string;
  exe: string | null;
  service: string | null;
  /** "service", "explorer" (the desktop's file manager), "system", "app" or "other". */
  kind: string;
  files: number;
}

/** Who holds the selected files, how many files were checked, and whether the check stopped at its limit. */
export interface LockReport {
  lockers: FileLocker[];
  checked: number;
  truncated: boolean;
}

/** Hex dump rows (one per 16 bytes) from the offset asked for, and the file's length. */
export interface HexRows {
  offset: number;
  size: number;
  rows: string[];
}

/** A window of decoded text: its byte range (end exclusive), the file's size, the encoding, whether a byte-order mark was there, whether the bytes look binary, and whether start begins a line. */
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

/** Rows of a fixed width from the row holding the offset, as text cells or hex lines. */
export interface RowsPage {
  offset: number;
  size: number;
  rows: string[];
  encoding: string;
}

/** A match: the byte offset of the segment holding it, its column and length in UTF-16 units of that segment. */
export interface FindHit {
  lineStart: number;
  col: number;
  len: number;
}

/** One step of a find: the match (null when none in this step), where the next step continues, and whether the search reached its end. */
export interface FindStep {
  hit: FindHit | null;
  next: number;
  done: boolean;
  encoding: string;
}

/** Decoded text of a document (a time range or its tail) and whether it was cut to the byte limit. */
export interface DocumentSlice {
  text: string;
  clipped: boolean;
}

/** Lines around a keyword match: the first and last line shown and the matching line. */
export interface DocumentExcerpt {
  firstLine: number;
  lastLine: number;
  matchLine: number;
  text: string;
}

/** The excerpts of a keyword search and whether it stopped at its limit. */
export interface DocumentSearchResult {
  excerpts: DocumentExcerpt[];
  reachedLimit: boolean;
}

/** What a viewer window starts with: the file, the files it may step through (holding the file, else the file alone), and the request's text entries for labels and names. */
export interface ViewerPayload {
  /** Always "viewer". */
  type: string;
  path: string;
  list: string[];
  /** The request's text entries by key, in key order; left out when there are none. Their keys are the page's own. */
  labels?: unknown;
  /** As labels. */
  names?: unknown;
}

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

/** The edits kept by the page, applied in order over the untouched source; read by the operation list's own reader (a key repeated in an operation is refused). */
export type ImageEditOps = Array<{ t: 'rotate'; deg: number } | { t: 'flip'; horizontal: boolean } | { t: 'crop'; x: number; y: number; w: number; h: number } | { t: 'resize'; w: number; h: number } | { t: 'document'; points: { x: number; y: number }[]; w: number; h: number } | { t: 'redactBrush'; points: [number, number][]; width: number; kind: { k: 'mosaic'; block: number } | { k: 'blur'; radius: number } | { k: 'fill'; rgba: [number, number, number, number] }; feather?: number } | { t: 'redact'; x: number; y: number; w: number; h: number; shape: 'rect' | 'ellipse'; kind: { k: 'mosaic'; block: number } | { k: 'blur'; radius: number } | { k: 'fill'; rgba: [number, number, number, number] }; radius?: number; feather?: number } | { t: 'overlay'; png: string } | { t: 'layer'; png: string; name: string }>;

/** The format of an export, by its lower-case name. */
export type ImageExportFormat = 'png' | 'jpeg' | 'webp' | 'bmp' | 'gif' | 'exr' | 'hdr' | 'psd';

/** The file an export wrote. */
export interface ImageExported {
  path: string;
  width: number;
  height: number;
  bytes: number;
}

/** Kept stretches, each [start, end] in seconds, in playing order; empty keeps the whole recording. */
export type MediaRanges = [number, number][];

/** What an audio export keeps (ranges), the ten tags the written file carries, its cover (keep, remove, or set from a JPEG or PNG file) and the bit rate of an encoded output (192 when absent); or the same four values as an array. */
export type AudioExportSpec = { ranges?: [number, number][]; tags?: { title?: string; artist?: string; album?: string; albumArtist?: string; genre?: string; year?: string; track?: string; disc?: string; comment?: string; lyrics?: string }; cover?: { t: 'keep' } | { t: 'remove' } | { t: 'set'; path: string }; kbps?: number } | unknown[];

/** The written format: the source's own (same), MP3, M4A or WAV. */
export type AudioOutputFormat = 'same' | 'mp3' | 'm4a' | 'wav';

/** The picture area a video export keeps, in source pixels; or the same four values as an array. */
export type VideoCrop = { x: number; y: number; w: number; h: number } | [number, number, number, number];

/** An audio file's tags, type, length, technical figures, size, cover picture (copied out to a private file) and the lyrics file beside it. */
export type AudioMeta = { tags: { title: string; artist: string; album: string; albumArtist: string; genre: string; year: string; track: string; disc: string; comment: string; lyrics: string }; format: string; durationMs: number; bitrateKbps: number | null; sampleRate: number | null; channels: number | null; bitDepth: number | null; size: number; cover: { path: string; mime: string; bytes: number } | null; lrc: string | null };

/** A video's length in seconds (null when not finite), picture size and file size (0 when it cannot be read). */
export interface VideoInfo {
  duration: number | null;
  width: number;
  height: number;
  size: number;
}

/** The file an export wrote and its size (0 when it cannot be read). */
export interface MediaExportResult {
  path: string;
  bytes: number;
}

/** A video export's progress in percent, null when not a finite number. */
export interface VidProgress {
  id: string;
  percent: number | null;
}

/** An editable text body of a slide: its key on the slide (b0, b1, ... or notes), the shape's name and id (-1 without one; 0 for the notes), its kind (title, body, text, cell or notes), the table row and column of a cell (from 1, else 0), the text of each paragraph, whether it holds fields or line breaks (its text then cannot change), and the format all its runs share (null when they differ). */
export interface DeckTextBox {
  key: string;
  name: string;
  shape: number;
  kind: string;
  row: number;
  col: number;
  paragraphs: string[];
  locked: boolean;
  bold: boolean;
  italic: boolean;
  size: number | null;
  color: string | null;
}

/** One slide: hidden in the show, linked (another slide or a custom show refers to it, so it cannot be deleted), and its text boxes with the notes last. */
export interface DeckSlideOutline {
  hidden: boolean;
  linked: boolean;
  boxes: DeckTextBox[];
}

/** A deck as the editor shows it: the version (BLAKE3 of the file, sent back with the edits), the slides in presentation order, and whether it has sections (slides then cannot be moved, only deleted). */
export interface DeckOutline {
  version: string;
  slides: DeckSlideOutline[];
  sections: boolean;
}

/** One changed box, named by its slide's position as read and its key; only the changed members are sent. May also be an array of the seven values in this order. */
export interface DeckTextEdit {
  slide: number;
  key: string;
  /** The new text, one string a paragraph. */
  paragraphs?: string[] | null;
  bold?: boolean | null;
  italic?: boolean | null;
  /** Points; 1 to 400 on the page. */
  size?: number | null;
  /** "#" and six hex digits, or empty for automatic colour. */
  color?: string | null;
}

/** The page's changes to a deck: the version they were made on, the changed boxes, and the new slide order (positions as read; one left out is deleted) or null to keep it. May also be an array of its values in this order. */
export interface DeckEdits {
  version: string;
  texts?: DeckTextEdit[];
  order?: number[] | null;
}

/** A saved office document: the written file, the backup archive of the file it replaced (null when none was made), its size in bytes and the package parts the save changed. */
export interface OfficeSaveResult {
  path: string;
  backup: string | null;
  bytes: number;
  parts: string[];
}

/** One worksheet as the editor's grid: the worksheet names, the default font, grid lines, header and row-number sizes, the columns and rows shown with each cell's shown text, style, spans, text for editing and current look, whether the sheet goes beyond what is shown, the renderer's hints, the row and column limits (3000 and 200) and the BLAKE3 of the file as read, which a save sends back. */
export type SheetGrid = { sheets: string[]; font: string; size: number; lines: boolean; head: number; numW: number; cols: { c: number; name: string; w: number; left: number | null }[]; rows: { r: number; h: number; top: number | null; cells: { c: number; text: string; style: string; class: string; rs: number; cs: number; input: string; formula: boolean; kind: string; bold: boolean; italic: boolean; color: string | null; fill: string | null; align: string }[] }[]; truncated: boolean; hints: string[]; maxRows: number; maxCols: number; version: string };

/** One cell's change: the worksheet position, the cell in A1 form, the typed input (empty clears the value) and the look to give it; absent or null leaves a field unchanged. */
export type SheetCellEdit = { sheet: number; cell: string; input?: string | null; style?: { bold?: boolean | null; italic?: boolean | null; color?: string | null; fill?: string | null; align?: string | null } | null };

/** A Word document's body as editable blocks: paragraphs standing in the body, tables of paragraphs and read-only placeholders, with the BLAKE3 of the file as read (sent back with the edits) and whether the 20,000-paragraph limit was reached. Written by its own declaration. */
export type WordDoc = { version: string; blocks: (({ type: 'para' } & { id: number; text: string; locked: boolean; keep: boolean; heading: number; list: boolean; bold: boolean; italic: boolean; underline: boolean; size: number | null; color: string | null; align: string }) | { type: 'table'; rows: { id: number; text: string; locked: boolean; keep: boolean; heading: number; list: boolean; bold: boolean; italic: boolean; underline: boolean; size: number | null; color: string | null; align: string }[][][] } | { type: 'other'; label: string })[]; truncated: boolean };

/** The page's changes: the version the document was read with, and the changed paragraphs in ascending id order with their new text, whole-paragraph formats, deletion and the new paragraphs after them. Read by its declared fields (the array form too). */
export type WordEdits = { version: string; paras?: { id: number; text?: string | null; delete?: boolean; after?: { text: string; bold?: boolean | null; italic?: boolean | null; underline?: boolean | null; size?: number | null; color?: string | null; align?: string | null }[]; bold?: boolean | null; italic?: boolean | null; underline?: boolean | null; size?: number | null; color?: string | null; align?: string | null }[] };

/** A begun page-image batch: its id and the folder made for it. */
export interface PageImageBatchStart {
  batch: number;
  dir: string;
}

/** One recognised word and its box, in pixels of the submitted picture. */
export interface PdfOcrWord {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One recognised line: its text, the box around its words, and its words when they were asked for and found. */
export interface PdfOcrLine {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  words?: PdfOcrWord[];
}

/** An OCR language: the tag to send back and its display name. */
export interface PdfOcrLanguage {
  tag: string;
  name: string;
}

/** The OCR worker's languages and the largest picture side it takes. */
export interface PdfOcrCapabilities {
  languages: PdfOcrLanguage[];
  maxDimension: number;
}

/** A password: read straight into wiped memory, never written back. */
export type PdfPassword = string;

/** The consent to replace the destination: the token an "EXISTS:" or "CHANGED:" refusal named (a boolean is taken too; the page never sends one). */
export type PdfReplace = string | boolean;

/** One PDF input: the file, its password, and the version token pdf_info gave (refused when the file changed since). */
export interface PdfSource {
  path: string;
  password: PdfPassword | null;
  sourceVersion: string | null;
}

/** The document properties. */
export interface PdfMeta {
  title: string;
  author: string;
  subject: string;
  keywords: string;
}

/** A page's size as shown (turned a quarter, width and height swap). */
export interface PdfPageSize {
  w: number;
  h: number;
}

/** What the file holds beyond its pages that a rebuilt output drops. */
export interface PdfExtras {
  bookmarks: boolean;
  forms: boolean;
  signed: boolean;
  attachments: boolean;
}

/** What the editor reads of a PDF file before it offers any tool. */
export interface PdfInfo {
  pages: number;
  bytes: number;
  version: string;
  /** Handed back as a source's sourceVersion. */
  sourceVersion: string;
  meta: PdfMeta;
  sizes: PdfPageSize[];
  /** 0, 90, 180 or 270 per page. */
  rotations: number[];
  extras: PdfExtras;
}

/** What a PDF tool wrote. */
export interface PdfOutput {
  path: string;
  bytes: number;
  pages: number;
}

/** One output page: a page of a source, turned by `rotate` degrees more. */
export interface PdfPageItem {
  src: number;
  page: number;
  rotate: number;
}

/** How split groups the pages: typed ranges (`t` "ranges", `spec`), runs of `n` pages (`t` "every") or one file per page (`t` "each"). A tagged record read by its own reader. */
export type PdfSplitMode = { t: 'ranges'; spec: string } | { t: 'every'; n: number } | { t: 'each' };

/** Page numbers: the label (ASCII, with {n} and maybe {N}), its place (`h` 0 left, 2 right, else centre; `top`), the number of page 1, the size and margin in points, and the pages to label (empty: all). */
export interface PdfNumbering {
  format: string;
  h: number;
  top: boolean;
  start: number;
  size: number;
  margin: number;
  pages: string;
}

export type PdfPictureMode = 'good' | 'small';

/** One picture (PNG bytes) drawn on chosen pages: centre (`cx` from the left, `cy` from the top) and `width` as fractions of the page as displayed, `opacity` 0-1, `angle` in degrees counter-clockwise. */
export interface PdfStamp {
  png: number[];
  pages: string;
  cx: number;
  cy: number;
  width: number;
  opacity: number;
  angle: number;
}

/** One placed item: a picture (PNG bytes) on page `page` (1 first), centred at (`cx`, `cy`) and `width` wide as fractions of the page as displayed. */
export interface PdfOverlayItem {
  page: number;
  png: number[];
  cx: number;
  cy: number;
  width: number;
  angle: number;
  opacity: number;
}

export type PdfImageFit = 'image' | 'a4';

/** A text document as the editor opens it. */
export interface TextDocument {
  path: string;
  /** Empty when the file is too big or binary. */
  text: string;
  size: number;
  /** The token of the version read; sent back with the next save. */
  version: string | null;
  encoding: string;
  tooBig: boolean;
  binary: boolean;
  readonly: boolean;
  /** Milliseconds since 1970. */
  mtime: number;
  /** Why saving the text back would change the file: "binary", "bytes" or "eol". */
  loss: string | null;
}

/** What a text save answers. */
export interface TextSaved {
  size: number;
  mtime: number;
  version: string | null;
  /** The ZIP backup made of the old file; null when none was made. */
  backup: string | null;
}

/** The editor window's arguments for a local copy of a remote file: whether it is read-only, and where a save-as copy goes (null when nowhere). */
export interface EditorRemoteInfo {
  readonly: boolean;
  saveAs: string | null;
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

/** A track's title and language; empty when the file names none. */
export interface AudioTrackTags {
  title: string;
  language: string;
}

/** 1 marks the file's default track. */
export interface AudioTrackDisposition {
  default: number;
}

/** One audio stream; `index` counts every stream of the file and serves only for display. */
export interface AudioTrack {
  index: number;
  codec_name: string;
  profile: string;
  channels: number;
  tags: AudioTrackTags;
  disposition: AudioTrackDisposition;
}

/** The audio streams in file order (at most 128); `compatible` when they can be decoded here. */
export interface AudioTrackList {
  compatible: boolean;
  tracks: AudioTrack[];
}

/** A subtitle track inside a Matroska film; `id` is passed back as `track`. */
export interface EmbeddedSubtitleTrack {
  id: string;
  name: string;
  language: string;
  codec: string;
  supported: boolean;
  forced: boolean;
}

/** An SRT or SUP file beside the film that belongs to it by name. */
export interface SidecarSubtitle {
  path: string;
  name: string;
  bitmap: boolean;
  language: string;
}

/** A film's subtitle sources; `embeddedError` says why a Matroska film lists no tracks. */
export interface SubtitleSources {
  embedded: EmbeddedSubtitleTrack[];
  sidecars: SidecarSubtitle[];
  embeddedError: string | null;
}

/** One cue: start, end, kind "text" with text, or kind "bitmap" with png (Base64), x, y, width and height (fractions of the frame). Read and written by its own declaration. */
export type SubtitleCue = { start: number | null; end: number | null; kind: 'text' | 'bitmap'; text?: string; png?: string; x?: number; y?: number; width?: number; height?: number };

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

/** A host-key question's answer as the waiting connect reads it. */
export interface HostKeyVerdict {
  /** "once", "save" or "reject". */
  decision: string;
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
  ai_content_preview: row<SummaryText, { path: string }>()('path'),
  ai_document_target: row<DocumentTarget, { model: string | null }>()('model'),
  ai_summarize: row<AiSummaryResult, { name: string; text: string; truncated: boolean; target: DocumentTarget }>()('name', 'text', 'truncated', 'target'),
  ai_ask_document: row<AiTextAnswer, { target: DocumentTarget; text: string; question: string; partial: boolean; history: AiDocumentTurn[] }>()('target', 'text', 'question', 'partial', 'history'),
  ai_ocr_correct: row<AiTextAnswer, { target: DocumentTarget; text: string }>()('target', 'text'),
  ai_ocr_image: row<AiTextAnswer, { target: DocumentTarget; jpeg: string; language: string; layout: string; noRed: boolean }>()('target', 'jpeg', 'language', 'layout', 'noRed'),
  ai_whatis: row<WhatIsResult, { folder: string; entries: AiEntryArg[]; model: string | null; scope: AiScopeArg }>()('folder', 'entries', 'model', 'scope'),
  ai_select: row<AiSelectResult, { instruction: string; folder: string; entries: AiEntryArg[]; model: string | null; scope: AiScopeArg }>()('instruction', 'folder', 'entries', 'model', 'scope'),
  ai_search_conditions: row<AiSearchConditionsResult, { description: string; today: string; model: string | null }>()('description', 'today', 'model'),
  ai_mkdirs: row<AiMkdirsResult, { request: string; model: string | null }>()('request', 'model'),
  ai_diagnose: row<AiDiagnoseResult, { server: string; checks: AiDiagnoseCheck[]; model: string | null }>()('server', 'checks', 'model'),
  ai_space: row<WhatIsResult, { items: AiSpaceItem[]; model: string | null; scope: AiScopeArg; kind: string | null }>()('items', 'model', 'scope', 'kind'),
  ai_find_command: row<AiFindCommandResult, { query: string; commands: AiPaletteCommand[]; model: string | null }>()('query', 'commands', 'model'),
  ai_explain_errors: row<AiExplainErrorsResult, { errors: string[]; model: string | null }>()('errors', 'model'),
  ai_suggest: row<AiSuggestResult, { instruction: string; files: AiSuggestFile[]; model: string | null; scope: AiScopeArg }>()('instruction', 'files', 'model', 'scope'),
  ai_dedupe_preview: row<AiDedupePreview, { groups: AiDedupeGroup[] }>()('groups'),
  ai_dedupe: row<AiDedupeResult, { groups: AiDedupeGroup[]; model: string | null }>()('groups', 'model'),
  ai_judge_preview: row<AiJudgePreview, { files: JudgeFileIn[]; includeContent: boolean }>()('files', 'includeContent'),
  ai_judge: row<AiJudgeResult, { keyword: string; description: string; files: JudgeFileIn[]; includeContent: boolean; target: DocumentTarget; snapshot: string }>()('keyword', 'description', 'files', 'includeContent', 'target', 'snapshot'),
  ai_subtitle_reference: row<string | null, { target: DocumentTarget; title: string }>()('target', 'title'),
  ai_subtitle_batch: row<AiSubtitleLine[], { target: DocumentTarget; lines: AiSubtitleLineArg[]; language: string; title: string; context: string; correct: boolean }>()('target', 'lines', 'language', 'title', 'context', 'correct'),
  ai_providers: row<AiProviderEntry[], NoOverrides>()(),
  ai_set_provider: row<null, { provider: string }>()('provider'),
  ai_set_key: row<null, { key: string; provider: string | null }>()('key', 'provider'),
  ai_guess_key: row<AiKeyGuess, { key: string }>()('key'),
  ai_swap_key: row<null, NoOverrides>()(),
  ai_clear_key: row<null, { provider: string | null }>()('provider'),
  ai_status: row<AiStatus, NoOverrides>()(),
  ai_models: row<AiModelEntry[], NoOverrides>()(),
  ai_set_model: row<null, { provider: string; model: string; migrate: boolean | null }>()('provider', 'model', 'migrate'),
  ai_enterprise_status: row<AiEnterpriseStatus, NoOverrides>()(),
  ai_enterprise_check: row<AiEnterpriseCheck, { config: AiEnterpriseConfig }>()('config'),
  ai_enterprise_set: row<null, { config: AiEnterpriseConfig }>()('config'),
  ai_reveal_keys: row<AiRevealAnswer, { provider: string | null; copy: AiRevealCopy | null }>()('provider', 'copy'),
  ai_usage_stamp: row<string | null, NoOverrides>()(),
  ai_balance: row<AiBalance, NoOverrides>()(),
  ai_topup: row<string, NoOverrides>()(),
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
  remote_cert_probe: row<RemoteCertificate, { proto: string; host: string; port: number }>()('proto', 'host', 'port'),
  checked_open: row<string | null, { path: string; forEditor: boolean | null }>()('path', 'forEditor'),
  sys_report: row<SysReport, NoOverrides>()(),
  clip_seq: row<number, NoOverrides>()(),
  clip_put_files: row<number, { paths: string[]; cut: boolean }>()('paths', 'cut'),
  clip_get_files: row<ClipboardFileList, NoOverrides>()(),
  clip_paste_done: row<boolean, { seq: number; sources: string[] }>()('seq', 'sources'),
  compare_files: row<null, { left: string; right: string; theme: string | null }>()('left', 'right', 'theme'),
  ocr_text_diff: row<OcrTextCompare, { before: string; after: string }>()('before', 'after'),
  convert_plan: row<ConvertPlanResult, { paths: string[]; settings: unknown }>()('paths', 'settings'),
  convert_start: row<ConvertSnapshot, { paths: string[]; settings: unknown; mode: string }>()('paths', 'settings', 'mode'),
  convert_state: row<ConvertState, NoOverrides>()(),
  convert_resume: row<null, { session: string | null }>()('session'),
  convert_retry: row<null, { id: number; session: string | null }>()('id', 'session'),
  convert_keep: row<null, { id: number; keep: boolean; session: string | null }>()('id', 'keep', 'session'),
  convert_apply: row<null, { session: string | null }>()('session'),
  convert_clear: row<null, { session: string | null }>()('session'),
  convert_stop: row<null, { session: string | null }>()('session'),
  convert_skip: row<null, { session: string | null }>()('session'),
  dup_recheck: row<DupRecheckResult, { groups: RecheckGroup[] }>()('groups'),
  epub_open: row<EpubBookInfo, { path: string }>()('path'),
  epub_chapter: row<EpubChapterHtml, { path: string; index: number }>()('path', 'index'),
  extract_conflicts: row<string[], { archive: string; inner: string[]; dest: string }>()('archive', 'inner', 'dest'),
  img_info: row<ImageFacts, { path: string }>()('path'),
  img_exif: row<ImageExifGroup[], { path: string }>()('path'),
  hdr_probe: row<boolean, { path: string }>()('path'),
  hdr_preview: row<HdrPreview, { path: string; wantRaw: boolean }>()('path', 'wantRaw'),
  hdr_pixels: row<Uint8Array, { path: string; width: number; height: number }>()('path', 'width', 'height'),
  ed_image_styles: row<string, NoOverrides>()(),
  ed_image_styles_save: row<null, { json: string }>()('json'),
  img_detect: row<DetectedArea[], { src: string; ops: unknown; faces: boolean; plates: boolean; text: boolean }>()('src', 'ops', 'faces', 'plates', 'text'),
  img_document_detect: row<DocumentCorner[] | null, { width: number; height: number; gray: number[] }>()('width', 'height', 'gray'),
  cancel_job: row<null, { id: number }>()('id'),
  job_answer: row<null, { id: number; answer: ConflictAnswer }>()('id', 'answer'),
  journal_list: row<JournalRecord[], NoOverrides>()(),
  journal_preview: row<JournalPreview, { id: number | null }>()('id'),
  journal_undo: row<string, { id: number | null }>()('id'),
  kdbx_open: row<KdbxOpened, { path: string; password: string | null; keyFile: string | null; allowHeavy: boolean }>()('path', 'password', 'keyFile', 'allowHeavy'),
  kdbx_entry: row<KdbxEntryDetail, { session: number; id: string; history: number | null }>()('session', 'id', 'history'),
  kdbx_reveal: row<string, { session: number; id: string; history: number | null; field: string }>()('session', 'id', 'history', 'field'),
  kdbx_copy: row<number, { session: number; id: string; history: number | null; field: string }>()('session', 'id', 'history', 'field'),
  kdbx_totp: row<KdbxTotpCode, { session: number; id: string; history: number | null }>()('session', 'id', 'history'),
  kdbx_close: row<null, { session: number }>()('session'),
  office_preview_native: row<string, { path: string; request: number; title: string }>()('path', 'request', 'title'),
  office_preview_stop: row<null, { request: number }>()('request'),
  office_read: row<OfficeText, { path: string }>()('path'),
  office_word_html: row<WordHtml, { path: string }>()('path'),
  office_slide: row<SlideSvg, { path: string; index: number }>()('path', 'index'),
  office_sheet_html: row<SheetHtml, { path: string; index: number }>()('path', 'index'),
  office_slide_media: row<string, { path: string; part: string }>()('path', 'part'),
  open_path: row<null, { path: string }>()('path'),
  edit_path: row<boolean, { path: string }>()('path'),
  drives: row<Drive[], NoOverrides>()(),
  drive_space: row<[number, number] | null, { root: string }>()('root'),
  netdrive_connect: row<string, { unc: string; letter: string; user: string | null; password: string | null }>()('unc', 'letter', 'user', 'password'),
  netdrive_disconnect: row<null, { letter: string }>()('letter'),
  stat_entries: row<Entry[], { paths: string[] }>()('paths'),
  rename_one: row<string, { path: string; newName: string }>()('path', 'newName'),
  make_dir: row<null, { path: string }>()('path'),
  make_dirs: row<FoldersMade, { base: string; names: string[] }>()('base', 'names'),
  check_conflicts: row<string[], { sources: string[]; dest: string }>()('sources', 'dest'),
  list_dir: row<Listing, { path: string; sort: ListingSortKey | null; desc: boolean | null; panel: string | null; req: number | null }>()('path', 'sort', 'desc', 'panel', 'req'),
  stat_path: row<Entry, { path: string }>()('path'),
  save_settings: row<null, { value: unknown }>()('value'),
  operation_log_open: row<null, NoOverrides>()(),
  places: row<Place[], NoOverrides>()(),
  reveal_path: row<null, { path: string }>()('path'),
  enter_target: row<string, { name: string; inArchive: boolean }>()('name', 'inArchive'),
  make_file: row<null, { path: string }>()('path'),
  double_click_metrics: row<DoubleClickMetrics, NoOverrides>()(),
  view_encodings: row<EncodingChoice[], NoOverrides>()(),
  operation_log_info: row<OperationLogInfo, NoOverrides>()(),
  file_icon_cancel: row<null, { request: number }>()('request'),
  file_icon_png: row<string | null, { path: string; size: number; request: number }>()('path', 'size', 'request'),
  sys_icons_ext: row<(string | null)[], { items: IconRequest[] }>()('items'),
  thumbnail: row<Uint8Array, { path: string; size: number }>()('path', 'size'),
  watch_dirs: row<null, { paths: string[] }>()('paths'),
  plan_make: row<PlanMade, { instruction: string; left: PlanPane; right: PlanPane; active: string; scope: AiScopeArg; sendTags: boolean; model: string | null }>()('instruction', 'left', 'right', 'active', 'scope', 'sendTags', 'model'),
  plan_resolve: row<PlanStep[], { ops: PlanOp[]; planId: number | null }>()('ops', 'planId'),
  plan_apply: row<PlanOutcome, { ops: PlanOp[]; onExists: PlanOnExists; label: string | null; planId: number | null }>()('ops', 'onExists', 'label', 'planId'),
  queue_add: row<number, { kind: QueueItemKind; sources: string[]; dest: string; policy: TransferPolicy; label: string; confirmProd: boolean | null; serverCopy: boolean | null; archive: string | null; inner: string[] | null; rename: boolean | null; replace: string[] | null; known: string[] | null; mask: string | null }>()('kind', 'sources', 'dest', 'policy', 'label', 'confirmProd', 'serverCopy', 'archive', 'inner', 'rename', 'replace', 'known', 'mask'),
  queue_list: row<QueueSnapshot, NoOverrides>()(),
  queue_remove: row<boolean, { qid: number }>()('qid'),
  queue_move: row<boolean, { qid: number; delta: number }>()('qid', 'delta'),
  queue_pause: row<null, NoOverrides>()(),
  queue_resume: row<null, NoOverrides>()(),
  queue_clear_done: row<null, NoOverrides>()(),
  rar_tool_status: row<RarToolStatus, NoOverrides>()(),
  rar_tool_set: row<RarToolStatus, { path: string; interactive: boolean | null }>()('path', 'interactive'),
  read_text: row<TextHead, { path: string; maxBytes: number | null }>()('path', 'maxBytes'),
  remotes_list: row<RemoteListEntry[], NoOverrides>()(),
  remotes_save: row<RemoteListEntry, { conn: unknown; secret: string | null }>()('conn', 'secret'),
  remotes_delete: row<null, { id: string }>()('id'),
  remotes_test: row<RemoteTestPassed, { conn: unknown; secret: string | null }>()('conn', 'secret'),
  remotes_url: row<string, { id: string }>()('id'),
  remote_status: row<RemoteStatus, { path: string }>()('path'),
  remote_reconnect: row<null, { path: string }>()('path'),
  remote_session_auth: row<RemoteSessionAuthDone, { path: string; auth: string; secret: string | null; keyPath: string | null; save: boolean | null; name: string | null; allowPlain: boolean | null }>()('path', 'auth', 'secret', 'keyPath', 'save', 'name', 'allowPlain'),
  hostkey_label: row<string, { id: string }>()('id'),
  remote_state: row<ConnectionState, { path: string }>()('path'),
  remote_connected: row<ConnectedRemote[], NoOverrides>()(),
  remote_disconnect: row<null, { path: string }>()('path'),
  remote_probe_code: row<boolean, { path: string }>()('path'),
  rename_preview: row<RenameRow[], { inputs: RenameInput[]; rules: RenameRules }>()('inputs', 'rules'),
  rename_check: row<RenameRow[], { items: RenameRow[] }>()('items'),
  rename_apply: row<number, { items: RenameRow[]; label: string | null }>()('items', 'label'),
  run_command: row<null, { path: string; command: string }>()('path', 'command'),
  screen_recording_targets: row<CaptureTargetInfo[], NoOverrides>()(),
  screen_capture: row<ScreenshotResult, { target: string; excludeTaskbar: boolean; folder: string }>()('target', 'excludeTaskbar', 'folder'),
  screen_recording_start: row<RecordingStatus, { target: string; fps: number; excludeTaskbar: boolean; path: string }>()('target', 'fps', 'excludeTaskbar', 'path'),
  screen_recording_stop: row<null, NoOverrides>()(),
  load_settings: row<unknown, NoOverrides>()(),
  lang_packs: row<LangPackInfo[], NoOverrides>()(),
  lang_pack: row<LangPackRecord | null, { code: string }>()('code'),
  set_lang: row<null, { lang: string }>()('lang'),
  set_lang_pref: row<null, { pref: string }>()('pref'),
  sftp_copy_available: row<boolean, { source: string; dest: string }>()('source', 'dest'),
  sftp_space: row<SftpSpace | null, { path: string; refresh: boolean | null }>()('path', 'refresh'),
  sftp_permissions: row<SftpPermissions, { directory: string; paths: string[] }>()('directory', 'paths'),
  sftp_account_names: row<SftpAccountNames, { directory: string; uids: number[]; gids: number[] }>()('directory', 'uids', 'gids'),
  is_debug_build: row<boolean, NoOverrides>()(),
  app_exit_confirmed: row<null, NoOverrides>()(),
  screen_recording_status: row<ScreenRecordingState | null, NoOverrides>()(),
  video_subtitle_cancel: row<null, { request: number }>()('request'),
  video_subtitle_prepare_cancel: row<null, { jobId: string }>()('jobId'),
  ai_explain_errors_preview: row<FailureGroup[], { errors: string[] }>()('errors'),
  cancel_list: row<boolean, { panel: string }>()('panel'),
  startup_open: row<OpenRequest | null, NoOverrides>()(),
  term_list: row<TerminalEntry[], NoOverrides>()(),
  term_open: row<null, { kind: TerminalKind; path: string; admin: boolean }>()('kind', 'path', 'admin'),
  open_terminal: row<null, { path: string }>()('path'),
  local_shell_launch: row<null, { kind: LocalShellKind; directory: string; theme: string | null; agent: string | null }>()('kind', 'directory', 'theme', 'agent'),
  sys_open_tool: row<null, { tool: string }>()('tool'),
  who_locks: row<LockReport, { paths: string[] }>()('paths'),
  read_hex: row<HexRows, { path: string; offset: number; len: number }>()('path', 'offset', 'len'),
  view_text: row<TextWindow, { path: string; offset: number; maxBytes: number; maxLines: number | null; encoding: string | null; before: boolean | null; exact: boolean | null }>()('path', 'offset', 'maxBytes', 'maxLines', 'encoding', 'before', 'exact'),
  view_rows: row<RowsPage, { path: string; offset: number; rows: number; width: number; hex: boolean; encoding: string | null }>()('path', 'offset', 'rows', 'width', 'hex', 'encoding'),
  view_find: row<FindStep, { path: string; needle: string; matchCase: boolean; wholeWord: boolean; origin: number; limit: number; backward: boolean; budget: number | null; encoding: string | null }>()('path', 'needle', 'matchCase', 'wholeWord', 'origin', 'limit', 'backward', 'budget', 'encoding'),
  document_slice: row<DocumentSlice, { path: string; encoding: string; range: unknown | null; maxBytes: number; searchId: string; request: number }>()('path', 'encoding', 'range', 'maxBytes', 'searchId', 'request'),
  document_search: row<DocumentSearchResult, { path: string; encoding: string; keyword: string; searchId: string; request: number }>()('path', 'encoding', 'keyword', 'searchId', 'request'),
  remote_view_fetch: row<string, { path: string }>()('path'),
  remote_stream_open: row<string | null, { path: string }>()('path'),
  remote_stream_close: row<null, { token: string }>()('token'),
  view_external: row<null, { path: string; alt: boolean }>()('path', 'alt'),
  viewer_open: row<string, { request: unknown }>()('request'),
  viewer_ready: row<ViewerPayload, NoOverrides>()(),
  confirm_ready: row<ConfirmQuestion, NoOverrides>()(),
  confirm_show: row<null, { height: number }>()('height'),
  confirm_answer: row<null, { yes: boolean }>()('yes'),
  img_export: row<ImageExported, { src: string; ops: ImageEditOps; out: string; format: ImageExportFormat; quality: number; replace: PdfReplace | null; backup: boolean | null; tw: string | null }>()('src', 'ops', 'out', 'format', 'quality', 'replace', 'backup', 'tw'),
  img_edit_preview: row<Uint8Array, { src: string; ops: ImageEditOps }>()('src', 'ops'),
  audio_meta: row<AudioMeta, { path: string }>()('path'),
  audio_wave: row<number[], { path: string }>()('path'),
  video_info: row<VideoInfo, { path: string }>()('path'),
  audio_export: row<MediaExportResult, { src: string; spec: AudioExportSpec; out: string; format: AudioOutputFormat; replace: PdfReplace | null; backup: boolean | null }>()('src', 'spec', 'out', 'format', 'replace', 'backup'),
  video_export: row<MediaExportResult, { src: string; ranges: MediaRanges; out: string; replace: PdfReplace | null; backup: boolean | null; crop: VideoCrop | null; jobId: string }>()('src', 'ranges', 'out', 'replace', 'backup', 'crop', 'jobId'),
  video_audio_export: row<MediaExportResult, { src: string; ranges: MediaRanges; kbps: number; out: string; format: AudioOutputFormat; replace: PdfReplace | null; backup: boolean | null }>()('src', 'ranges', 'kbps', 'out', 'format', 'replace', 'backup'),
  video_cancel: row<null, { jobId: string }>()('jobId'),
  office_sheet_grid: row<SheetGrid, { path: string; index: number }>()('path', 'index'),
  office_sheet_save: row<OfficeSaveResult, { path: string; edits: SheetCellEdit[]; out: string; replace: PdfReplace | null; backup: boolean | null; version: string | null }>()('path', 'edits', 'out', 'replace', 'backup', 'version'),
  office_word: row<WordDoc, { path: string }>()('path'),
  office_word_save: row<OfficeSaveResult, { path: string; edits: WordEdits; out: string; replace: PdfReplace | null; backup: boolean | null }>()('path', 'edits', 'out', 'replace', 'backup'),
  pdf_images_begin: row<PageImageBatchStart, { parent: string; stem: string; total: number; format: string }>()('parent', 'stem', 'total', 'format'),
  pdf_images_page: row<null, { batch: number; page: number; data: string }>()('batch', 'page', 'data'),
  pdf_images_finish: row<number, { batch: number }>()('batch'),
  pdf_save_markdown: row<null, { out: string; markdown: string; image: boolean | null }>()('out', 'markdown', 'image'),
  pdf_ocr_page: row<PdfOcrLine[], { jpeg: string; language: string; includeWords: boolean | null; layout: string | null; noRed: boolean | null }>()('jpeg', 'language', 'includeWords', 'layout', 'noRed'),
  pdf_ocr_capabilities: row<PdfOcrCapabilities, NoOverrides>()(),
  video_audio_sources: row<AudioTrackList, { path: string }>()('path'),
  video_audio_chunk: row<Uint8Array, { path: string; track: number; start: number; request: number }>()('path', 'track', 'start', 'request'),
  video_audio_cancel: row<null, { request: number }>()('request'),
  video_subtitle_sources: row<SubtitleSources, { path: string; sidecars: boolean }>()('path', 'sidecars'),
  video_subtitle_load: row<SubtitleCue[], { path: string; track: string | null; request: number; trackPosition: number | null }>()('path', 'track', 'request', 'trackPosition'),
  video_subtitle_prepare: row<SubtitleCue[], { path: string; track: string | null; language: string | null; jobId: string }>()('path', 'track', 'language', 'jobId'),
  video_subtitle_export: row<null, { out: string; cues: SubtitleCue[]; replace: string | null; backup: boolean | null }>()('out', 'cues', 'replace', 'backup'),
  prompt_answer: row<null, { id: string; answer: string | null }>()('id', 'answer'),
  hostkey_answer: row<null, { id: string; fingerprint: string; decision: string }>()('id', 'fingerprint', 'decision'),
  hostkey_forget: row<number, { label: string }>()('label'),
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
  remote_edit_open: row<number, { path: string; saveDir: string | null }>()('path', 'saveDir'),
  remote_edit_sync: row<number, { id: string; mode: unknown; confirmProd: boolean | null }>()('id', 'mode', 'confirmProd'),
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
  ed_ai_explain_preview: row<DiffExplainPreview, { left: string; right: string; ignoreCase: boolean; ignoreSpace: boolean }>()('left', 'right', 'ignoreCase', 'ignoreSpace'),
  ed_ai_explain: row<DiffExplanation, { left: string; right: string; ignoreCase: boolean; ignoreSpace: boolean; target: DocumentTarget; snapshot: string }>()('left', 'right', 'ignoreCase', 'ignoreSpace', 'target', 'snapshot'),
  ed_diff_text: row<TextCompare, { left: string; right: string; ignoreCase: boolean; ignoreSpace: boolean }>()('left', 'right', 'ignoreCase', 'ignoreSpace'),
  ed_diff_binary: row<BinaryCompareResult, { left: string; right: string }>()('left', 'right'),
  bin_info: row<HexFileState, { path: string }>()('path'),
  bin_read: row<number[], { path: string; offset: number; len: number }>()('path', 'offset', 'len'),
  bin_write: row<HexSaved, { path: string; patches: HexPatch[]; truncateTo: number | null; expectMtime: number; expectVersion: string | null }>()('path', 'patches', 'truncateTo', 'expectMtime', 'expectVersion'),
  job_ready: row<null, { id: number }>()('id'),
  pick_file: row<string | null, { title: string | null; startDir: string | null; filters: PickerFilter[] }>()('title', 'startDir', 'filters'),
  pick_files: row<string[], { title: string | null; startDir: string | null; filters: PickerFilter[] }>()('title', 'startDir', 'filters'),
  pick_folder: row<string | null, { title: string | null; startDir: string | null }>()('title', 'startDir'),
  pick_save: row<string | null, { title: string | null; current: string | null; filters: PickerFilter[] }>()('title', 'current', 'filters'),
  ed_lang: row<string | null, NoOverrides>()(),
  ed_diff_cancel: row<null, NoOverrides>()(),
  bin_find: row<number | null, { path: string; pattern: number[]; from: number; backward: boolean }>()('path', 'pattern', 'from', 'backward'),
  office_deck: row<DeckOutline, { path: string }>()('path'),
  office_deck_slide: row<SlideSvg, { path: string; edits: DeckEdits | null; index: number }>()('path', 'edits', 'index'),
  office_deck_save: row<OfficeSaveResult, { path: string; edits: DeckEdits; out: string; replace: PdfReplace | null; backup: boolean | null }>()('path', 'edits', 'out', 'replace', 'backup'),
  pdf_info: row<PdfInfo, { path: string; password: PdfPassword | null }>()('path', 'password'),
  pdf_set_info: row<PdfOutput, { source: PdfSource; meta: PdfMeta; out: string; replace: PdfReplace | null; backup: boolean | null }>()('source', 'meta', 'out', 'replace', 'backup'),
  pdf_merge: row<PdfOutput, { sources: PdfSource[]; out: string; replace: PdfReplace | null; backup: boolean | null }>()('sources', 'out', 'replace', 'backup'),
  pdf_assemble: row<PdfOutput, { sources: PdfSource[]; pages: PdfPageItem[]; meta: PdfMeta | null; out: string; replace: PdfReplace | null; backup: boolean | null }>()('sources', 'pages', 'meta', 'out', 'replace', 'backup'),
  pdf_split: row<PdfOutput[], { source: PdfSource; mode: PdfSplitMode; dir: string }>()('source', 'mode', 'dir'),
  pdf_number: row<PdfOutput, { source: PdfSource; numbering: PdfNumbering; out: string; replace: PdfReplace | null; backup: boolean | null }>()('source', 'numbering', 'out', 'replace', 'backup'),
  pdf_protect: row<PdfOutput, { source: PdfSource; user: PdfPassword; owner: PdfPassword | null; out: string; replace: PdfReplace | null; backup: boolean | null }>()('source', 'user', 'owner', 'out', 'replace', 'backup'),
  pdf_unlock: row<PdfOutput, { source: PdfSource; out: string; replace: PdfReplace | null; backup: boolean | null }>()('source', 'out', 'replace', 'backup'),
  pdf_optimize: row<PdfOutput, { source: PdfSource; out: string; replace: PdfReplace | null; backup: boolean | null; pictures: PdfPictureMode | null }>()('source', 'out', 'replace', 'backup', 'pictures'),
  pdf_stamp: row<PdfOutput, { source: PdfSource; stamp: PdfStamp; out: string; replace: PdfReplace | null; backup: boolean | null }>()('source', 'stamp', 'out', 'replace', 'backup'),
  pdf_overlay: row<PdfOutput, { source: PdfSource; items: PdfOverlayItem[]; out: string; replace: PdfReplace | null; backup: boolean | null }>()('source', 'items', 'out', 'replace', 'backup'),
  pdf_images: row<PdfOutput, { images: string[]; fit: PdfImageFit; out: string; replace: PdfReplace | null; backup: boolean | null }>()('images', 'fit', 'out', 'replace', 'backup'),
  ed_open: row<TextDocument, { path: string }>()('path'),
  ed_save: row<TextSaved, { path: string; text: string; encoding: string; eol: string; expectMtime: number; expectVersion: string | null; backup: boolean | null }>()('path', 'text', 'encoding', 'eol', 'expectMtime', 'expectVersion', 'backup'),
  ed_args: row<string | null, NoOverrides>()(),
  ed_compare_args: row<string[] | null, NoOverrides>()(),
  ed_remote_info: row<EditorRemoteInfo, NoOverrides>()(),
  ed_remote_title: row<string | null, NoOverrides>()(),
  ed_arg_theme: row<string | null, NoOverrides>()(),
} as const;

/** The declared commands of the editor program's own table. */
export const declaredEditorCommands = {
  ed_theme: row<string | null, NoOverrides>()(),
} as const;

/** The commands whose subsystem is not built: they answer the not-built error, and declare nothing. */
export const unbuiltCommands: readonly string[] = [
  'archive_write_info',
  'drag_out',
  'explorer_menu_set',
  'explorer_menu_status',
  'list_fonts',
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
  'run_virustotal_history',
  'run_virustotal_scan',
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
  'tools_status',
  'update_check',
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
];

/** Each event's payload type, by the operation that follows it. */
export interface EventPayloads {
  aiKeySaved: null;
  aiProviderChanged: null;
  convertUpdate: unknown;
  archivePassword: ExtractRetry;
  rarToolNeeded: ExtractRetry;
  dirChanged: string[];
  scanBadgeInvalidated: string;
  vpnClientPinned: unknown;
  vpnClientProgress: unknown;
  vpnClientState: null;
  vpnClientStats: unknown;
  vpnClientLog: unknown;
  serversUpdate: null;
  rdpUpdate: null;
  remoteEditChanged: RemoteEditChanged;
  screenRecordingStatus: RecordingStatus;
  dragDrop: ShellDrag;
  markupPreviewEscape: string;
  vidProgress: VidProgress;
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
  aiKeySaved: ['ai-key-saved', false],
  aiProviderChanged: ['ai-provider-changed', false],
  convertUpdate: ['convert-update', true],
  archivePassword: ['archive-password', true],
  rarToolNeeded: ['rar-tool-needed', true],
  dirChanged: ['dir-changed', true],
  scanBadgeInvalidated: ['scan-badge-invalidated', true],
  vpnClientPinned: ['vpn-client-pinned', true],
  vpnClientProgress: ['vpn-client-progress', true],
  vpnClientState: ['vpn-client-state', false],
  vpnClientStats: ['vpn-client-stats', true],
  vpnClientLog: ['vpn-client-log', true],
  serversUpdate: ['servers-update', false],
  rdpUpdate: ['rdp-update', false],
  remoteEditChanged: ['remote-edit-changed', true],
  screenRecordingStatus: ['screen-recording-status', true],
  dragDrop: ['tw:drag-drop', true],
  markupPreviewEscape: ['markup-preview-escape', true],
  vidProgress: ['vid-progress', true],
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
  'ai-key-saved': 'null',
  'ai-provider-changed': 'null',
  'convert-update': 'json',
  'archive-password': 'ExtractRetry',
  'rar-tool-needed': 'ExtractRetry',
  'dir-changed': 'string[]',
  'scan-badge-invalidated': 'string',
  'vpn-client-pinned': 'json',
  'vpn-client-progress': 'json',
  'vpn-client-state': 'null',
  'vpn-client-stats': 'json',
  'vpn-client-log': 'json',
  'servers-update': 'null',
  'rdp-update': 'null',
  'remote-edit-changed': 'RemoteEditChanged',
  'screen-recording-status': 'RecordingStatus',
  'tw:drag-drop': 'ShellDrag',
  'markup-preview-escape': 'string',
  'vid-progress': 'VidProgress',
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
  SummaryText: {
    fields: [
      ['kind', 'string', false],
      ['text', 'string', false],
      ['truncated', 'bool', false],
      ['chars', 'u64', false],
      ['size', 'u64', false],
    ],
  },
  AiFileSummary: {
    fields: [
      ['what', 'string', false],
      ['points', 'string[]', false],
      ['keywords', 'string[]', false],
    ],
  },
  AiSummaryResult: {
    fields: [
      ['summary', 'AiFileSummary', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiDocumentTurn: {
    fields: [
      ['question', 'string', false],
      ['answer', 'string', false],
    ],
  },
  AiTextAnswer: {
    fields: [
      ['content', 'string', false],
      ['promptTokens', 'u64?', false],
      ['completionTokens', 'u64?', false],
      ['cachedTokens', 'u64?', false],
      ['outputLimited', 'bool', false],
    ],
  },
  AiScopeArg: {
    fields: [
      ['depth', 'u8', true],
      ['size', 'bool', true],
      ['newest', 'bool', true],
      ['exts', 'bool', true],
    ],
  },
  AiEntryArg: {
    fields: [
      ['name', 'string', false],
      ['isDir', 'bool', false],
      ['size', 'u64', false],
      ['modified', 'string?', false],
    ],
  },
  DocumentTarget: {
    fields: [
      ['provider', 'string', false],
      ['host', 'string', false],
      ['base', 'string', false],
      ['route', 'string', true],
      ['model', 'string', false],
      ['textBytes', 'u64', false],
      ['questionBytes', 'u64', false],
      ['webSearch', 'bool', false],
    ],
  },
  WhatIsItem: {
    fields: [
      ['name', 'string', false],
      ['what', 'string', false],
      ['risk', 'string', false],
    ],
  },
  WhatIsResult: {
    fields: [
      ['items', 'WhatIsItem[]', false],
      ['dropped', 'u64', false],
      ['missing', 'u64', false],
      ['sent', 'u64', false],
      ['listed', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiSelectResult: {
    fields: [
      ['names', 'string[]', false],
      ['dropped', 'u64', false],
      ['sent', 'u64', false],
      ['listed', 'u64', false],
      ['cut', 'u64', false],
      ['partial', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiSearchConditionFields: {
    fields: [
      ['name', 'string', false],
      ['nameRegex', 'bool', false],
      ['content', 'string', false],
      ['contentRegex', 'bool', false],
      ['caseSensitive', 'bool', false],
      ['wholeWord', 'bool', false],
      ['minSize', 'u64?', false],
      ['maxSize', 'u64?', false],
      ['modifiedAfter', 'string?', false],
      ['modifiedBefore', 'string?', false],
      ['note', 'string', false],
    ],
  },
  AiSearchConditionsResult: {
    fields: [
      ['conditions', 'AiSearchConditionFields', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiMkdirsResult: {
    fields: [
      ['names', 'string[]', false],
      ['note', 'string', false],
      ['dropped', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiDiagnoseStatus: { fields: [], values: ['ok', 'warn', 'fail', 'unknown'] },
  AiDiagnoseCheck: {
    fields: [
      ['id', 'string', false],
      ['status', 'AiDiagnoseStatus', false],
      ['detail', 'string', false],
    ],
  },
  AiDiagnoseResult: {
    fields: [
      ['summary', 'string', false],
      ['steps', 'string[]', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiSpaceItem: {
    fields: [
      ['rel', 'string', false],
      ['path', 'place', false],
      ['isDir', 'bool', false],
      ['bytes', 'u64', false],
      ['files', 'u64', false],
    ],
  },
  AiPaletteCommand: {
    fields: [
      ['id', 'string', false],
      ['title', 'string', false],
      ['group', 'string', false],
    ],
  },
  AiCommandHit: {
    fields: [
      ['id', 'string', false],
      ['why', 'string', false],
    ],
  },
  AiFindCommandResult: {
    fields: [
      ['hits', 'AiCommandHit[]', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiErrorExplanation: {
    fields: [
      ['message', 'string', false],
      ['count', 'u64', false],
      ['meaning', 'string', false],
      ['fix', 'string', false],
    ],
  },
  AiExplainErrorsResult: {
    fields: [
      ['items', 'AiErrorExplanation[]', false],
      ['sent', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiSuggestFile: {
    fields: [
      ['path', 'place', false],
      ['isDir', 'bool', false],
      ['size', 'u64', false],
      ['modified', 'string?', false],
    ],
  },
  AiSuggestResult: {
    fields: [
      ['items', 'RenameRow[]', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiDedupeFile: {
    fields: [
      ['path', 'string', false],
      ['modified', 'u64?', false],
    ],
  },
  AiDedupeGroup: {
    fields: [
      ['size', 'u64', false],
      ['files', 'AiDedupeFile[]', false],
    ],
  },
  AiDedupePreview: {
    fields: [
      ['groups', 'u64', false],
      ['files', 'u64', false],
      ['skippedBig', 'u64', false],
      ['skippedOverLimit', 'u64', false],
      ['chars', 'u64', false],
    ],
  },
  AiDedupePick: {
    fields: [
      ['group', 'u64', false],
      ['keep', 'u64', false],
      ['why', 'string', false],
    ],
  },
  AiDedupeResult: {
    fields: [
      ['picks', 'AiDedupePick[]', false],
      ['sentGroups', 'u64', false],
      ['skippedBig', 'u64', false],
      ['skippedOverLimit', 'u64', false],
      ['ignored', 'u64', false],
      ['unanswered', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  JudgeSnipIn: {
    fields: [
      ['line', 'u32?', false],
      ['text', 'string', false],
    ],
  },
  JudgeFileIn: {
    fields: [
      ['path', 'string', false],
      ['size', 'u64', false],
      ['modified', 'i64?', false],
      ['snippets', 'JudgeSnipIn[]', true],
    ],
  },
  AiJudgePreview: {
    fields: [
      ['snapshot', 'string', false],
      ['files', 'u64', false],
      ['skipped', 'u64', false],
      ['chars', 'u64', false],
      ['contentAllowed', 'bool', false],
    ],
  },
  AiJudgeVerdict: {
    fields: [
      ['file', 'u64', false],
      ['verdict', 'string', false],
      ['why', 'string', false],
    ],
  },
  AiJudgeResult: {
    fields: [
      ['verdicts', 'AiJudgeVerdict[]', false],
      ['sent', 'u64', false],
      ['skipped', 'u64', false],
      ['ignored', 'u64', false],
      ['missing', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  AiSubtitleLineArg: { fields: [], opaque: true },
  AiSubtitleLine: {
    fields: [
      ['id', 'u32', false],
      ['text', 'string', false],
    ],
  },
  AiProviderEntry: {
    fields: [
      ['id', 'string', false],
      ['name', 'string', false],
      ['host', 'string', false],
      ['hasKey', 'bool', false],
      ['hasBalance', 'bool', false],
    ],
  },
  AiKeyGuessKind: { fields: [], values: ['is', 'openAiOrDeepSeek', 'unknown'] },
  AiKeyGuess: {
    fields: [
      ['kind', 'AiKeyGuessKind', false],
      ['provider', 'string?', true],
    ],
  },
  AiStatus: {
    fields: [
      ['hasKey', 'bool', false],
      ['canTopUp', 'bool', false],
      ['hasPrevKey', 'bool', false],
      ['topupAt', 'u64?', false],
      ['provider', 'string', false],
      ['providerName', 'string', false],
      ['host', 'string', false],
      ['hasBalance', 'bool', false],
      ['locked', 'bool', false],
      ['enterpriseAllowed', 'bool', false],
    ],
  },
  AiModelEntry: {
    fields: [
      ['id', 'string', false],
      ['label', 'string', false],
    ],
  },
  AiEnterpriseKindId: { fields: [], values: ['openai-compat', 'azure', 'azure-v1'] },
  AiEnterpriseConfig: {
    fields: [
      ['kind', 'AiEnterpriseKindId', true],
      ['baseUrl', 'string', true],
      ['deployment', 'string', true],
      ['apiVersion', 'string', true],
      ['model', 'string', true],
    ],
  },
  AiEnterpriseSource: { fields: [], values: ['user', 'admin'] },
  AiEnterpriseStatus: {
    fields: [
      ['source', 'AiEnterpriseSource?', false],
      ['locked', 'bool', false],
      ['error', 'string?', false],
      ['config', 'AiEnterpriseConfig', false],
      ['host', 'string?', false],
      ['base', 'string?', false],
      ['idn', 'bool', false],
      ['confirmed', 'bool', false],
      ['hasKey', 'bool', false],
      ['keyForOtherHost', 'bool', false],
      ['adminFile', 'string', false],
      ['adminWarning', 'string?', false],
      ['defaultApiVersion', 'string', false],
    ],
  },
  AiEnterpriseCheck: {
    fields: [
      ['base', 'string', false],
      ['host', 'string', false],
      ['idn', 'bool', false],
      ['confirmed', 'bool', false],
    ],
  },
  AiRevealCopy: { fields: [], values: ['current', 'previous'] },
  AiHeldKeys: {
    fields: [
      ['current', 'bool', false],
      ['previous', 'bool', false],
    ],
  },
  AiRevealAnswer: {
    fields: [
      ['held', 'AiHeldKeys', false],
      ['copied', 'bool', false],
    ],
  },
  AiBalance: {
    fields: [
      ['credits', 'f64?', false],
      ['usd', 'f64?', false],
      ['minimumRequired', 'f64?', false],
      ['status', 'string?', false],
    ],
  },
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
  DiffExplainPreview: {
    fields: [
      ['snapshot', 'string', false],
      ['hunks', 'u64', false],
      ['totalHunks', 'u64', false],
      ['chars', 'u64', false],
      ['truncated', 'bool', false],
      ['fileSent', 'bool', false],
      ['fileChars', 'u64', false],
      ['oldName', 'string', false],
      ['newName', 'string', false],
    ],
  },
  DiffExplainItem: {
    fields: [
      ['id', 'u64', false],
      ['kind', 'string', false],
      ['importance', 'string', false],
      ['text', 'string', false],
      ['row', 'u64', false],
      ['leftLine', 'u32', false],
      ['rightLine', 'u32', false],
    ],
  },
  DiffExplanation: {
    fields: [
      ['summary', 'string', false],
      ['items', 'DiffExplainItem[]', false],
      ['hunks', 'u64', false],
      ['totalHunks', 'u64', false],
      ['truncated', 'bool', false],
      ['unexplained', 'u64', false],
      ['dropped', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
    ],
  },
  RemoteCertificate: {
    fields: [
      ['coversHost', 'bool', false],
      ['expired', 'bool', false],
      ['issuer', 'string', false],
      ['names', 'string[]', false],
      ['notAfter', 'string', false],
      ['notBefore', 'string', false],
      ['notYetValid', 'bool', false],
      ['selfIssued', 'bool', false],
      ['sha256', 'string', false],
      ['subject', 'string', false],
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
  ClipboardFileList: {
    fields: [
      ['seq', 'u32', false],
      ['paths', 'string[]?', false],
      ['moves', 'bool', false],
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
  ConvertPlanResult: { fields: [], opaque: true },
  ConvertSnapshot: { fields: [], opaque: true },
  ConvertState: { fields: [], opaque: true },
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
  EpubTocEntry: {
    fields: [
      ['label', 'string', false],
      ['chapter', 'u64', false],
      ['anchor', 'string?', false],
      ['depth', 'u64', false],
    ],
  },
  EpubBookInfo: {
    fields: [
      ['title', 'string', false],
      ['author', 'string', false],
      ['language', 'string', false],
      ['chapters', 'u64', false],
      ['toc', 'EpubTocEntry[]', false],
      ['rtl', 'bool', false],
    ],
  },
  EpubChapterHtml: {
    fields: [
      ['html', 'string', false],
      ['truncated', 'bool', false],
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
  HexFileState: {
    fields: [
      ['size', 'u64', false],
      ['mtime', 'i64', false],
      ['version', 'string?', false],
    ],
  },
  HexSaved: {
    fields: [
      ['size', 'u64', false],
      ['mtime', 'i64', false],
      ['version', 'string?', false],
      ['backup', 'null', false],
    ],
  },
  HexPatch: { fields: [], opaque: true },
  ImageExifItem: {
    fields: [
      ['label', 'string', false],
      ['value', 'string', false],
    ],
  },
  ImageExifGroup: {
    fields: [
      ['title', 'string', false],
      ['items', 'ImageExifItem[]', false],
    ],
  },
  ImageTraitFlags: {
    fields: [
      ['exif', 'bool', false],
      ['icc', 'bool', false],
      ['animated', 'bool', false],
      ['alpha', 'bool', false],
    ],
  },
  HdrPreview: {
    fields: [
      ['path', 'string', false],
      ['width', 'u32', false],
      ['height', 'u32', false],
      ['kind', 'string', false],
      ['peak', 'f64?', false],
      ['raw', 'string?', false],
    ],
  },
  ImageFacts: {
    fields: [
      ['width', 'u32', false],
      ['height', 'u32', false],
      ['format', 'string', false],
      ['hdr', 'string', false],
      ['preview', 'string?', false],
      ['has', 'ImageTraitFlags', false],
      ['tw', 'string?', true],
    ],
  },
  DetectedArea: {
    fields: [
      ['kind', 'string', false],
      ['x', 'u32', false],
      ['y', 'u32', false],
      ['w', 'u32', false],
      ['h', 'u32', false],
    ],
  },
  DocumentCorner: {
    fields: [
      ['x', 'f64', false],
      ['y', 'f64', false],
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
  KdbxGroupSummary: {
    fields: [
      ['id', 'string', false],
      ['parent', 'string?', false],
      ['name', 'string', false],
      ['depth', 'u64', false],
      ['icon', 'u32?', false],
      ['recycled', 'bool', false],
    ],
  },
  KdbxEntrySummary: {
    fields: [
      ['id', 'string', false],
      ['group', 'string', false],
      ['title', 'string', false],
      ['username', 'string', false],
      ['url', 'string', false],
      ['tags', 'string[]', false],
      ['icon', 'u32?', false],
      ['hasPassword', 'bool', false],
      ['hasOtp', 'bool', false],
      ['attachments', 'u64', false],
      ['modified', 'string?', false],
      ['expires', 'string?', false],
      ['expired', 'bool', false],
      ['recycled', 'bool', false],
      ['notes', 'string', false],
    ],
  },
  KdbxTree: {
    fields: [
      ['name', 'string', false],
      ['version', 'string', false],
      ['groups', 'KdbxGroupSummary[]', false],
      ['entries', 'KdbxEntrySummary[]', false],
    ],
  },
  KdbxOpened: {
    fields: [
      ['session', 'u64', false],
      ['tree', 'KdbxTree', false],
    ],
  },
  KdbxCustomField: {
    fields: [
      ['name', 'string', false],
      ['protected', 'bool', false],
      ['value', 'string?', false],
    ],
  },
  KdbxAttachment: {
    fields: [
      ['name', 'string', false],
      ['size', 'u64', false],
    ],
  },
  KdbxHistoryItem: {
    fields: [
      ['index', 'u64', false],
      ['modified', 'string?', false],
      ['title', 'string', false],
    ],
  },
  KdbxEntryDetail: {
    fields: [
      ['id', 'string', false],
      ['title', 'string', false],
      ['username', 'string', false],
      ['url', 'string', false],
      ['notes', 'string', false],
      ['hidden', 'string[]', false],
      ['tags', 'string[]', false],
      ['hasPassword', 'bool', false],
      ['hasOtp', 'bool', false],
      ['custom', 'KdbxCustomField[]', false],
      ['attachments', 'KdbxAttachment[]', false],
      ['created', 'string?', false],
      ['modified', 'string?', false],
      ['expires', 'string?', false],
      ['expired', 'bool', false],
      ['history', 'KdbxHistoryItem[]', false],
    ],
  },
  KdbxTotpCode: {
    fields: [
      ['code', 'string', false],
      ['period', 'u64', false],
      ['remaining', 'u64', false],
    ],
  },
  WordHtml: {
    fields: [
      ['html', 'string', false],
      ['truncated', 'bool', false],
      ['hints', 'string[]', false],
      ['pages', 'u64', false],
      ['savedPages', 'u32?', false],
      ['widthPt', 'f64', false],
    ],
  },
  OfficeText: { fields: [], opaque: true },
  SheetHtml: {
    fields: [
      ['html', 'string', false],
      ['truncated', 'bool', false],
      ['hints', 'string[]', false],
      ['missingResults', 'u64', false],
      ['maxRows', 'u64', false],
      ['maxCols', 'u64', false],
    ],
  },
  SlideTransition: {
    fields: [
      ['kind', 'string', false],
      ['dir', 'string', false],
      ['ms', 'u32', false],
    ],
  },
  SlideMedia: {
    fields: [
      ['kind', 'string', false],
      ['part', 'string', false],
      ['x', 'f64', false],
      ['y', 'f64', false],
      ['w', 'f64', false],
      ['h', 'f64', false],
    ],
  },
  SlideBox: {
    fields: [
      ['shape', 'i64', false],
      ['x', 'f64', false],
      ['y', 'f64', false],
      ['w', 'f64', false],
      ['h', 'f64', false],
      ['cols', 'f64[]', false],
      ['rows', 'f64[]', false],
    ],
  },
  SlideSvg: {
    fields: [
      ['svg', 'string', false],
      ['width', 'f64', false],
      ['height', 'f64', false],
      ['notes', 'string', false],
      ['hidden', 'bool', false],
      ['transition', 'SlideTransition?', false],
      ['media', 'SlideMedia[]', false],
      ['boxes', 'SlideBox[]', false],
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
  FoldersMade: {
    fields: [
      ['created', 'u64', false],
      ['existed', 'string[]', false],
      ['failed', 'string[]', false],
    ],
  },
  ListingSortKey: { fields: [], values: ['name', 'ext', 'size', 'modified'] },
  Entry: {
    fields: [
      ['name', 'string', false],
      ['isDir', 'bool', false],
      ['isSymlink', 'bool', false],
      ['hidden', 'bool', false],
      ['system', 'bool', false],
      ['readonly', 'bool', false],
      ['size', 'u64', false],
      ['modified', 'i64?', false],
      ['created', 'i64?', false],
      ['ext', 'string', false],
      ['encrypted', 'bool?', true],
    ],
  },
  Listing: {
    fields: [
      ['path', 'string', false],
      ['entries', 'Entry[]', false],
      ['inArchive', 'bool', false],
      ['warnings', 'string[]', true],
    ],
  },
  Place: {
    fields: [
      ['name', 'string', false],
      ['path', 'string', false],
    ],
  },
  DoubleClickMetrics: {
    fields: [
      ['time', 'u32', false],
      ['cx', 'i32', false],
      ['cy', 'i32', false],
    ],
  },
  EncodingChoice: {
    fields: [
      ['id', 'string', false],
      ['name', 'string', false],
      ['cp', 'u32', false],
    ],
  },
  OperationLogInfo: {
    fields: [
      ['directory', 'string', false],
      ['missed', 'u64', false],
    ],
  },
  IconRequest: {
    fields: [
      ['ext', 'string', false],
      ['dir', 'bool', false],
      ['px', 'u32', false],
    ],
  },
  PickerFilter: { fields: [], opaque: true },
  PlanOp: { fields: [], opaque: true },
  PlanPane: { fields: [], opaque: true },
  PlanMade: {
    fields: [
      ['summary', 'string', false],
      ['ops', 'PlanOp[]', false],
      ['skipped', 'u64', false],
      ['truncated', 'bool', false],
      ['listingTruncated', 'bool', false],
      ['leftCount', 'u64', false],
      ['rightCount', 'u64', false],
      ['leftTruncated', 'bool', false],
      ['rightTruncated', 'bool', false],
      ['omitted', 'u64', false],
      ['itemCount', 'u64', false],
      ['promptTokens', 'u64', false],
      ['completionTokens', 'u64', false],
      ['sentTags', 'bool', false],
      ['planId', 'u64', false],
    ],
  },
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
  TextHead: {
    fields: [
      ['text', 'string', false],
      ['encoding', 'string', false],
      ['size', 'u64', false],
      ['truncated', 'bool', false],
      ['binary', 'bool', false],
    ],
  },
  RemoteListEntry: {
    fields: [
      ['id', 'string', false],
      ['name', 'string', false],
      ['proto', 'string', false],
      ['host', 'string', false],
      ['port', 'u16', false],
      ['user', 'string', false],
      ['auth', 'string', false],
      ['keyPath', 'string?', false],
      ['startDir', 'string', false],
      ['color', 'string', false],
      ['env', 'string?', false],
      ['allowPlain', 'bool', false],
      ['encoding', 'string', false],
      ['certPin', 'string?', false],
      ['codeLogin', 'bool', false],
      ['hasSecret', 'bool', false],
    ],
  },
  RemoteStatus: {
    fields: [
      ['proto', 'string', false],
      ['host', 'string', false],
      ['port', 'u16', false],
      ['user', 'string', false],
      ['path', 'string', false],
      ['saved', 'RemoteListEntry?', false],
      ['needsAuth', 'bool', false],
    ],
  },
  RemoteTestPassed: {
    fields: [
      ['folder', 'string', false],
      ['ok', 'bool', false],
    ],
  },
  RemoteSessionAuthDone: {
    fields: [
      ['name', 'string?', false],
    ],
  },
  ConnectedRemote: {
    fields: [
      ['proto', 'string', false],
      ['user', 'string?', false],
      ['host', 'string', false],
      ['port', 'u16', false],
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
  CaptureTargetInfo: {
    fields: [
      ['id', 'string', false],
      ['name', 'string', false],
      ['screen', 'bool', false],
      ['primary', 'bool', false],
      ['width', 'u32', false],
      ['height', 'u32', false],
    ],
  },
  ScreenshotResult: {
    fields: [
      ['path', 'string', false],
      ['width', 'u32', false],
      ['height', 'u32', false],
      ['error', 'string?', false],
    ],
  },
  RecordingProgress: {
    fields: [
      ['width', 'u32', false],
      ['height', 'u32', false],
      ['elapsedMs', 'u64', false],
      ['hotkey', 'bool', false],
      ['finishing', 'bool', false],
      ['framesBehind', 'bool', false],
    ],
  },
  RecordingStatus: {
    fields: [
      ['id', 'u64', false],
      ['revision', 'u64', false],
      ['phase', 'string', false],
      ['path', 'string', false],
      ['fps', 'u32', false],
      ['progress', 'RecordingProgress?', false],
      ['reason', 'string?', false],
      ['error', 'string?', false],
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
  FailureGroup: {
    fields: [
      ['message', 'string', false],
      ['count', 'u64', false],
    ],
  },
  ScreenRecordingState: {
    fields: [
      ['id', 'u64?', true],
      ['revision', 'u64?', true],
      ['phase', 'string?', true],
    ],
  },
  TerminalKind: { fields: [], values: ['cmd', 'powershell', 'pwsh', 'claude', 'codex', 'gitbash'] },
  LocalShellKind: { fields: [], values: ['cmd', 'powershell', 'pwsh'] },
  TerminalEntry: {
    fields: [
      ['kind', 'TerminalKind', false],
      ['label', 'string', false],
      ['available', 'bool', false],
      ['detail', 'string', false],
    ],
  },
  FileLocker: {
    fields: [
      ['pid', 'u32', false],
      ['name', 'string', false],
      ['exe', 'string?', false],
      ['service', 'string?', false],
      ['kind', 'string', false],
      ['files', 'u32', false],
    ],
  },
  LockReport: {
    fields: [
      ['lockers', 'FileLocker[]', false],
      ['checked', 'u64', false],
      ['truncated', 'bool', false],
    ],
  },
  HexRows: {
    fields: [
      ['offset', 'u64', false],
      ['size', 'u64', false],
      ['rows', 'string[]', false],
    ],
  },
  TextWindow: {
    fields: [
      ['text', 'string', false],
      ['start', 'u64', false],
      ['end', 'u64', false],
      ['size', 'u64', false],
      ['encoding', 'string', false],
      ['bom', 'bool', false],
      ['binary', 'bool', false],
      ['lineStart', 'bool', false],
    ],
  },
  RowsPage: {
    fields: [
      ['offset', 'u64', false],
      ['size', 'u64', false],
      ['rows', 'string[]', false],
      ['encoding', 'string', false],
    ],
  },
  FindHit: {
    fields: [
      ['lineStart', 'u64', false],
      ['col', 'u64', false],
      ['len', 'u64', false],
    ],
  },
  FindStep: {
    fields: [
      ['hit', 'FindHit?', false],
      ['next', 'u64', false],
      ['done', 'bool', false],
      ['encoding', 'string', false],
    ],
  },
  DocumentSlice: {
    fields: [
      ['text', 'string', false],
      ['clipped', 'bool', false],
    ],
  },
  DocumentExcerpt: {
    fields: [
      ['firstLine', 'u64', false],
      ['lastLine', 'u64', false],
      ['matchLine', 'u64', false],
      ['text', 'string', false],
    ],
  },
  DocumentSearchResult: {
    fields: [
      ['excerpts', 'DocumentExcerpt[]', false],
      ['reachedLimit', 'bool', false],
    ],
  },
  ViewerPayload: {
    fields: [
      ['type', 'string', false],
      ['path', 'string', false],
      ['list', 'string[]', false],
      ['labels', 'json?', true],
      ['names', 'json?', true],
    ],
  },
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
  ImageEditOps: { fields: [], opaque: true },
  ImageExportFormat: { fields: [], opaque: true },
  ImageExported: {
    fields: [
      ['path', 'string', false],
      ['width', 'u32', false],
      ['height', 'u32', false],
      ['bytes', 'u64', false],
    ],
  },
  MediaRanges: { fields: [], opaque: true },
  AudioExportSpec: { fields: [], opaque: true },
  AudioOutputFormat: { fields: [], opaque: true },
  VideoCrop: { fields: [], opaque: true },
  AudioMeta: { fields: [], opaque: true },
  VideoInfo: {
    fields: [
      ['duration', 'f64?', false],
      ['width', 'u32', false],
      ['height', 'u32', false],
      ['size', 'u64', false],
    ],
  },
  MediaExportResult: {
    fields: [
      ['path', 'string', false],
      ['bytes', 'u64', false],
    ],
  },
  VidProgress: {
    fields: [
      ['id', 'string', false],
      ['percent', 'f64?', false],
    ],
  },
  DeckTextBox: {
    fields: [
      ['key', 'string', false],
      ['name', 'string', false],
      ['shape', 'i64', false],
      ['kind', 'string', false],
      ['row', 'u32', false],
      ['col', 'u32', false],
      ['paragraphs', 'string[]', false],
      ['locked', 'bool', false],
      ['bold', 'bool', false],
      ['italic', 'bool', false],
      ['size', 'f64?', false],
      ['color', 'string?', false],
    ],
  },
  DeckSlideOutline: {
    fields: [
      ['hidden', 'bool', false],
      ['linked', 'bool', false],
      ['boxes', 'DeckTextBox[]', false],
    ],
  },
  DeckOutline: {
    fields: [
      ['version', 'string', false],
      ['slides', 'DeckSlideOutline[]', false],
      ['sections', 'bool', false],
    ],
  },
  DeckTextEdit: {
    fields: [
      ['slide', 'u64', false],
      ['key', 'string', false],
      ['paragraphs', 'string[]?', true],
      ['bold', 'bool?', true],
      ['italic', 'bool?', true],
      ['size', 'f64?', true],
      ['color', 'string?', true],
    ],
  },
  DeckEdits: {
    fields: [
      ['version', 'string', false],
      ['texts', 'DeckTextEdit[]', true],
      ['order', 'u64[]?', true],
    ],
  },
  OfficeSaveResult: {
    fields: [
      ['path', 'string', false],
      ['backup', 'string?', false],
      ['bytes', 'u64', false],
      ['parts', 'string[]', false],
    ],
  },
  SheetGrid: { fields: [], opaque: true },
  SheetCellEdit: { fields: [], opaque: true },
  WordDoc: { fields: [], opaque: true },
  WordEdits: { fields: [], opaque: true },
  PageImageBatchStart: {
    fields: [
      ['batch', 'u64', false],
      ['dir', 'string', false],
    ],
  },
  PdfOcrWord: {
    fields: [
      ['text', 'string', false],
      ['x', 'f64', false],
      ['y', 'f64', false],
      ['width', 'f64', false],
      ['height', 'f64', false],
    ],
  },
  PdfOcrLine: {
    fields: [
      ['text', 'string', false],
      ['x', 'f64', false],
      ['y', 'f64', false],
      ['width', 'f64', false],
      ['height', 'f64', false],
      ['words', 'PdfOcrWord[]?', true],
    ],
  },
  PdfOcrLanguage: {
    fields: [
      ['tag', 'string', false],
      ['name', 'string', false],
    ],
  },
  PdfOcrCapabilities: {
    fields: [
      ['languages', 'PdfOcrLanguage[]', false],
      ['maxDimension', 'u32', false],
    ],
  },
  PdfPassword: { fields: [], opaque: true },
  PdfReplace: { fields: [], opaque: true },
  PdfSource: {
    fields: [
      ['path', 'string', false],
      ['password', 'PdfPassword?', false],
      ['sourceVersion', 'string?', false],
    ],
  },
  PdfMeta: {
    fields: [
      ['title', 'string', false],
      ['author', 'string', false],
      ['subject', 'string', false],
      ['keywords', 'string', false],
    ],
  },
  PdfPageSize: {
    fields: [
      ['w', 'f64', false],
      ['h', 'f64', false],
    ],
  },
  PdfExtras: {
    fields: [
      ['bookmarks', 'bool', false],
      ['forms', 'bool', false],
      ['signed', 'bool', false],
      ['attachments', 'bool', false],
    ],
  },
  PdfInfo: {
    fields: [
      ['pages', 'u32', false],
      ['bytes', 'u64', false],
      ['version', 'string', false],
      ['sourceVersion', 'string', false],
      ['meta', 'PdfMeta', false],
      ['sizes', 'PdfPageSize[]', false],
      ['rotations', 'i32[]', false],
      ['extras', 'PdfExtras', false],
    ],
  },
  PdfOutput: {
    fields: [
      ['path', 'string', false],
      ['bytes', 'u64', false],
      ['pages', 'u32', false],
    ],
  },
  PdfPageItem: {
    fields: [
      ['src', 'u64', false],
      ['page', 'u32', false],
      ['rotate', 'i32', true],
    ],
  },
  PdfSplitMode: { fields: [], opaque: true },
  PdfNumbering: {
    fields: [
      ['format', 'string', false],
      ['h', 'u8', false],
      ['top', 'bool', false],
      ['start', 'u32', false],
      ['size', 'f64', false],
      ['margin', 'f64', false],
      ['pages', 'string', true],
    ],
  },
  PdfPictureMode: { fields: [], values: ['good', 'small'] },
  PdfStamp: {
    fields: [
      ['png', 'u8[]', false],
      ['pages', 'string', true],
      ['cx', 'f64', false],
      ['cy', 'f64', false],
      ['width', 'f64', false],
      ['opacity', 'f64', false],
      ['angle', 'f64', true],
    ],
  },
  PdfOverlayItem: {
    fields: [
      ['page', 'u32', false],
      ['png', 'u8[]', false],
      ['cx', 'f64', false],
      ['cy', 'f64', false],
      ['width', 'f64', false],
      ['angle', 'f64', true],
      ['opacity', 'f64', true],
    ],
  },
  PdfImageFit: { fields: [], values: ['image', 'a4'] },
  TextDocument: {
    fields: [
      ['path', 'string', false],
      ['text', 'string', false],
      ['size', 'u64', false],
      ['version', 'string?', false],
      ['encoding', 'string', false],
      ['tooBig', 'bool', false],
      ['binary', 'bool', false],
      ['readonly', 'bool', false],
      ['mtime', 'i64', false],
      ['loss', 'string?', false],
    ],
  },
  TextSaved: {
    fields: [
      ['size', 'u64', false],
      ['mtime', 'i64', false],
      ['version', 'string?', false],
      ['backup', 'string?', false],
    ],
  },
  EditorRemoteInfo: {
    fields: [
      ['readonly', 'bool', false],
      ['saveAs', 'string?', false],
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
  AudioTrackTags: {
    fields: [
      ['title', 'string', false],
      ['language', 'string', false],
    ],
  },
  AudioTrackDisposition: {
    fields: [
      ['default', 'u32', false],
    ],
  },
  AudioTrack: {
    fields: [
      ['index', 'u32', false],
      ['codec_name', 'string', false],
      ['profile', 'string', false],
      ['channels', 'u32', false],
      ['tags', 'AudioTrackTags', false],
      ['disposition', 'AudioTrackDisposition', false],
    ],
  },
  AudioTrackList: {
    fields: [
      ['compatible', 'bool', false],
      ['tracks', 'AudioTrack[]', false],
    ],
  },
  EmbeddedSubtitleTrack: {
    fields: [
      ['id', 'string', false],
      ['name', 'string', false],
      ['language', 'string', false],
      ['codec', 'string', false],
      ['supported', 'bool', false],
      ['forced', 'bool', false],
    ],
  },
  SidecarSubtitle: {
    fields: [
      ['path', 'string', false],
      ['name', 'string', false],
      ['bitmap', 'bool', false],
      ['language', 'string', false],
    ],
  },
  SubtitleSources: {
    fields: [
      ['embedded', 'EmbeddedSubtitleTrack[]', false],
      ['sidecars', 'SidecarSubtitle[]', false],
      ['embeddedError', 'string?', false],
    ],
  },
  SubtitleCue: { fields: [], opaque: true },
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
  HostKeyVerdict: {
    fields: [
      ['decision', 'string', false],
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
