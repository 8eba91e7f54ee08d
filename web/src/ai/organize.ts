// The folder planner's steps on the page: which of the AI's steps the user kept, with the names
// the user edited, in the model's order. The back end maps the ids back to the items.

import type { PlanOp } from '../core/contract.gen';

/** A step of the plan as the dialog holds it: the model's step, whether it is kept, its name. */
export interface OrganizeStep {
  op: PlanOp;
  kept: boolean;
}

/** The step kinds whose name the user may edit. */
export function hasName(op: PlanOp): op is Extract<PlanOp, { name?: string | null }> {
  return op.op === 'rename' || op.op === 'move' || op.op === 'copy' || op.op === 'zip';
}

/** The step with a new name; an emptied name of a move or copy keeps the item's own name. */
export function withName(op: PlanOp, name: string): PlanOp {
  if (!hasName(op)) return op;
  const trimmed = name.trim();
  if ((op.op === 'move' || op.op === 'copy') && trimmed === '') return { ...op, name: null };
  return { ...op, name: trimmed } as PlanOp;
}

/** The steps to preview and apply: the kept ones, in order. */
export function keptOps(steps: readonly OrganizeStep[]): PlanOp[] {
  return steps.filter((s) => s.kept).map((s) => s.op);
}
