// @vitest-environment happy-dom
// The folder planner's dialog against the fake back end: the request from the keyboard, the
// steps previewed by plan_resolve, a step unticked, a name edited, and only the kept steps
// applied, each call naming the plan its ids come from.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf, resetBackend } from '../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { PlanMade, PlanOp } from '../core/contract.gen';
import { OrganizeDialog } from './OrganizeDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ops: PlanOp[] = [
  { op: 'mkdir', to: 'L', dir: 'photos' },
  { op: 'move', id: 'L1', to: 'L', dir: 'photos', name: null },
  { op: 'delete', id: 'L2' },
];
const made: PlanMade = {
  summary: '整理照片',
  ops,
  skipped: 0,
  truncated: false,
  listingTruncated: false,
  leftCount: 2,
  rightCount: 0,
  leftTruncated: false,
  rightTruncated: false,
  omitted: 0,
  itemCount: 2,
  promptTokens: 0,
  completionTokens: 0,
  sentTags: false,
  planId: 7,
};

let root: Root;
const $ = <T extends Element>(sel: string) => document.querySelector<T>(sel)!;
const settle = () => act(async () => {});
const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const press = (el: Element, key: string) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });

beforeEach(async () => {
  resetBackend();
  backend.handlers.set('plan_make', () => made);
  backend.handlers.set('plan_resolve', (args) =>
    (args.ops as PlanOp[]).map((op, index) => ({
      index,
      op: op.op,
      from: op.op === 'mkdir' ? null : `[左] ${index}`,
      to: null,
      status: 'ok',
      message: '',
      isDir: false,
      bytes: 0,
    })),
  );
  backend.handlers.set('plan_apply', () => ({ done: 1, skipped: 0, errors: [] }));
  root = createRoot(document.body.appendChild(document.createElement('div')));
  await act(async () =>
    root.render(createElement(OrganizeDialog, { dialog: { type: 'organize', side: 0 } })),
  );
});

afterEach(() => act(() => root.unmount()));

describe('the folder planner dialog', () => {
  it('asks, previews, applies only the kept steps of its own plan', async () => {
    const field = $<HTMLInputElement>('#tw-organize-instruction');
    expect(document.activeElement).toBe(field);
    await type(field, '  把照片收好 ');
    await press(field, 'Enter');
    await settle();
    expect(callsOf('plan_make')[0]).toMatchObject({ instruction: '把照片收好', active: 'L' });
    expect(callsOf('plan_resolve')[0]).toEqual({ ops, planId: 7 });
    expect(document.querySelectorAll('#tw-organize-steps li')).toHaveLength(3);

    await act(() => $<HTMLInputElement>('#tw-organize-step-2').click());
    await settle();
    expect(callsOf('plan_resolve').at(-1)).toEqual({ ops: ops.slice(0, 2), planId: 7 });

    const name = $<HTMLInputElement>('#tw-organize-name-1');
    await type(name, 'best.jpg');
    await act(() => name.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    await settle();

    await act(() => $<HTMLButtonElement>('#tw-organize-apply').click());
    await settle();
    expect(callsOf('plan_apply')).toEqual([
      {
        ops: [ops[0], { ...ops[1], name: 'best.jpg' }],
        onExists: 'rename',
        label: null,
        planId: 7,
      },
    ]);
  });

  it('shows the AI failure and stays on the request', async () => {
    backend.handlers.set('plan_make', () => {
      throw { kind: 'noKey', detail: 'DeepSeek' };
    });
    const field = $<HTMLInputElement>('#tw-organize-instruction');
    await type(field, 'x');
    await press(field, 'Enter');
    await settle();
    expect($('[role="alert"]').textContent).toBe('尚未設定 DeepSeek 金鑰');
    expect(callsOf('plan_apply')).toEqual([]);
  });
});
