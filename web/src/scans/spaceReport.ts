// The space advisor's report as the page reads it from the space scan job.

export interface SpaceFinding {
  path: string;
  rel: string;
  project: string;
  what: string;
  regen: string;
  sure: boolean;
  bytes: number;
  files: number;
  partial: boolean;
}

export interface SpaceBigItem {
  path: string;
  rel: string;
  isDir: boolean;
  bytes: number;
  files: number;
}

export interface SpaceReport {
  root: string;
  totalBytes: number;
  totalFiles: number;
  findings: SpaceFinding[];
  big: SpaceBigItem[];
  visited: number;
  cut: boolean;
  cancelled: boolean;
  unreadable: number;
}

const num = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);

export function readSpaceReport(value: unknown): SpaceReport {
  const v = (value ?? {}) as Partial<SpaceReport>;
  return {
    root: typeof v.root === 'string' ? v.root : '',
    totalBytes: num(v.totalBytes),
    totalFiles: num(v.totalFiles),
    findings: (Array.isArray(v.findings) ? v.findings : []).filter(
      (f): f is SpaceFinding => !!f && typeof f.path === 'string' && typeof f.project === 'string',
    ),
    big: (Array.isArray(v.big) ? v.big : []).filter(
      (b): b is SpaceBigItem => !!b && typeof b.path === 'string',
    ),
    visited: num(v.visited),
    cut: v.cut === true,
    cancelled: v.cancelled === true,
    unreadable: num(v.unreadable),
  };
}

/** The findings by project, the projects in the order of their first (largest) finding. */
export function groupByProject(
  findings: SpaceFinding[],
): { project: string; findings: SpaceFinding[] }[] {
  const groups = new Map<string, SpaceFinding[]>();
  for (const f of findings) {
    const list = groups.get(f.project);
    if (list) list.push(f);
    else groups.set(f.project, [f]);
  }
  return [...groups].map(([project, list]) => ({ project, findings: list }));
}
