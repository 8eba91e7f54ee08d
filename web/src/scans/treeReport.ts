// The folder-structure report as the page reads it from the tree scan job.

export interface TreeTopFile {
  name: string;
  bytes: number;
  kind: number;
}

export interface TreeNode {
  name: string;
  bytes: number;
  files: number;
  dirs: number;
  ownFiles: number;
  ownBytes: number;
  kinds: number[];
  newest: number | null;
  err: boolean;
  links: number;
  depth: number;
  topFiles: TreeTopFile[];
  children: TreeNode[];
  hiddenDirs: number;
  hiddenBytes: number;
  hiddenFiles: number;
}

export interface TreeFinding {
  path: string;
  value: number;
}

export interface TreeReport {
  root: TreeNode;
  findings: {
    deepest: TreeFinding[];
    empty: TreeFinding[];
    emptyCount: number;
    crowded: TreeFinding[];
    longPaths: TreeFinding[];
    longCount: number;
    stale: TreeFinding[];
    biggestFiles: { path: string; bytes: number; kind: number }[];
  };
  maxDepth: number;
  errorCount: number;
  errors: string[];
  cancelled: boolean;
}

/** The file kinds by index, as the scan reports them, with their labels. */
export const FILE_KINDS: readonly { id: string; label: string }[] = [
  { id: 'image', label: '圖片' },
  { id: 'video', label: '影片' },
  { id: 'audio', label: '音樂' },
  { id: 'doc', label: '文件' },
  { id: 'archive', label: '壓縮檔' },
  { id: 'exe', label: '安裝程式' },
  { id: 'code', label: '程式碼 / 資料' },
  { id: 'other', label: '其他檔案' },
];

/** The report, or null when the answer is not one. */
export function readTreeReport(value: unknown): TreeReport | null {
  const v = value as Partial<TreeReport> | null;
  if (!v || typeof v !== 'object' || !v.root || typeof v.root.name !== 'string') return null;
  if (!v.findings || typeof v.findings !== 'object') return null;
  return v as TreeReport;
}

/** The relative path of a folder of the report as the page shows it: "." for the root. */
export function shownPath(rel: string): string {
  return rel === '' ? '.' : rel;
}

/** The full path of a folder given relative to the scanned root. */
export function fullPath(root: string, rel: string): string {
  if (rel === '') return root;
  return root.endsWith('/') ? root + rel : `${root}/${rel}`;
}

/** The kinds of a node that hold bytes, largest first, with their share of the node's bytes. */
export function kindShares(
  node: Pick<TreeNode, 'kinds' | 'bytes'>,
): { kind: number; share: number }[] {
  if (node.bytes <= 0) return [];
  return node.kinds
    .map((bytes, kind) => ({ kind, share: bytes / node.bytes }))
    .filter((k) => k.share > 0)
    .sort((a, b) => b.share - a.share);
}
