import { describe, expect, it } from 'vitest';
import type { PlanOp } from '../core/contract.gen';
import { keptOps, withName, type OrganizeStep } from './organize';

describe('the planner steps on the page', () => {
  it('keeps the ticked steps in order, with their edited names', () => {
    const steps: OrganizeStep[] = [
      { op: { op: 'move', id: 'L1', to: 'R', dir: 'x', name: null }, kept: true },
      { op: { op: 'delete', id: 'L2' }, kept: false },
      { op: withName({ op: 'rename', id: 'L3', name: 'a' }, ' b.txt '), kept: true },
    ];
    expect(keptOps(steps)).toEqual([
      { op: 'move', id: 'L1', to: 'R', dir: 'x', name: null },
      { op: 'rename', id: 'L3', name: 'b.txt' },
    ]);
  });

  it.each([
    [{ op: 'copy', id: 'L1', to: 'L', dir: '', name: 'x' } as PlanOp, '', null],
    [{ op: 'move', id: 'L1', to: 'L', dir: '', name: null } as PlanOp, 'y', 'y'],
    [{ op: 'zip', ids: ['L1'], to: 'L', dir: '', name: 'a.zip' } as PlanOp, 'b.zip', 'b.zip'],
  ])('edits the name of %o', (op, name, expected) => {
    expect((withName(op, name) as { name: string | null }).name).toBe(expected);
  });

  it('leaves a step without a name as it is', () => {
    const op = { op: 'delete', id: 'L1' } as const;
    expect(withName(op, 'x')).toBe(op);
  });
});
