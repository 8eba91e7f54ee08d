import { describe, expect, it } from 'vitest';

import { groupByProject, readSpaceReport, type SpaceFinding } from './spaceReport';

function finding(project: string, rel: string, bytes: number): SpaceFinding {
  return {
    path: `${project}/${rel}`,
    rel,
    project,
    what: '',
    regen: '',
    sure: true,
    bytes,
    files: 1,
    partial: false,
  };
}

describe('the space advisor report', () => {
  it('groups findings by project in the order of their largest', () => {
    const groups = groupByProject([
      finding('/p/b', 'node_modules', 90),
      finding('/p/a', 'target', 50),
      finding('/p/b', 'dist', 10),
    ]);
    expect(groups.map((g) => [g.project, g.findings.map((f) => f.rel)])).toEqual([
      ['/p/b', ['node_modules', 'dist']],
      ['/p/a', ['target']],
    ]);
  });

  it('drops what is not a finding', () => {
    const r = readSpaceReport({ findings: [null, { path: 1 }], big: 'x', cut: true });
    expect(r.findings).toEqual([]);
    expect(r.big).toEqual([]);
    expect(r.cut).toBe(true);
  });
});
