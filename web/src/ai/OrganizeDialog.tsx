// "智能整理資料夾…": the user says what should happen to the active panel's items, the AI plans
// it, the steps are previewed against the real folders, and only the ticked steps (with the
// names the user edited) are carried out, as one undo record (Ctrl+Z in the panel undoes it).

import { useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import type { PlanMade, PlanStep } from '../core/contract.gen';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { locationOf, tabOf } from '../main/runKit';
import { hasName, keptOps, withName, type OrganizeStep } from './organize';
import { aiScopeInForce } from './scope';

type Phase = 'ask' | 'planning' | 'review' | 'applying';

function pane(side: 0 | 1) {
  return { path: locationOf(side), selected: [...tabOf(side).selected] };
}

export function OrganizeDialog({ dialog }: { dialog: DialogOf<'organize'> }) {
  const side = dialog.side === 1 ? 1 : 0;
  const [instruction, setInstruction] = useState('');
  const [phase, setPhase] = useState<Phase>('ask');
  const [plan, setPlan] = useState<PlanMade | null>(null);
  const [steps, setSteps] = useState<OrganizeStep[]>([]);
  const [preview, setPreview] = useState<PlanStep[]>([]);
  const [problem, setProblem] = useState<string | null>(null);

  const resolve = async (made: PlanMade, next: OrganizeStep[]) => {
    try {
      setPreview(await api.planResolve(keptOps(next), made.planId));
    } catch (err) {
      setProblem(errorText(err));
    }
  };
  const change = (next: OrganizeStep[]) => {
    setSteps(next);
    if (plan) void resolve(plan, next);
  };

  const ask = async () => {
    const text = instruction.trim();
    if (text === '' || phase === 'planning') return;
    setPhase('planning');
    setProblem(null);
    try {
      const made = await api.planMake({
        instruction: text,
        left: pane(0),
        right: pane(1),
        active: side === 1 ? 'R' : 'L',
        scope: aiScopeInForce(),
        sendTags: false,
        model: null,
      });
      const next = made.ops.map((op) => ({ op, kept: true }));
      setPlan(made);
      setSteps(next);
      setPhase('review');
      await resolve(made, next);
    } catch (err) {
      setProblem(errorText(err));
      setPhase('ask');
    }
  };

  const apply = async () => {
    if (!plan || phase !== 'review') return;
    setPhase('applying');
    try {
      const outcome = await api.planApply(keptOps(steps), plan.planId);
      panelStore.setDialog(null);
      for (const s of [0, 1] as const) void panelStore.reload(s);
      if (outcome.errors.length > 0)
        panelStore.setDialog({
          type: 'errors',
          title: translateUi(
            'AI 計畫:{0} 個步驟完成,{1} 個失敗',
            outcome.done,
            outcome.errors.length,
          ),
          errors: outcome.errors.map((e) => translateBackend(e)),
        });
      else panelStore.toast(translateUi('AI 計畫已完成 {0} 個步驟(Ctrl+Z 可復原)', outcome.done));
    } catch (err) {
      setProblem(errorText(err));
      setPhase('review');
    }
  };

  // Enter outside a text field applies the reviewed plan.
  const keys = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    const target = event.target as HTMLElement;
    if (target.tagName === 'INPUT' && (target as HTMLInputElement).type === 'text') return;
    if (target.tagName === 'TEXTAREA' || target.tagName === 'BUTTON') return;
    event.preventDefault();
    void apply();
  };

  const line = (i: number) => {
    const kept = steps.slice(0, i).filter((s) => s.kept).length;
    return steps[i].kept ? preview[kept] : undefined;
  };

  return (
    <DialogFrame
      title={translateUi('智能整理資料夾')}
      size="large"
      footer={
        <>
          <DismissButton>{translateUi('取消 (Esc)')}</DismissButton>
          {phase === 'ask' || phase === 'planning' ? (
            <button
              id="tw-organize-ask"
              type="button"
              className="tw-button primary"
              disabled={phase === 'planning'}
              onClick={() => void ask()}
            >
              {phase === 'planning' ? translateUi('AI 規劃中…') : translateUi('請 AI 規劃')}
            </button>
          ) : (
            <button
              id="tw-organize-apply"
              type="button"
              className="tw-button primary"
              autoFocus
              disabled={phase === 'applying' || !steps.some((s) => s.kept)}
              onClick={() => void apply()}
            >
              {translateUi('套用勾選的步驟')}
            </button>
          )}
        </>
      }
    >
      <div onKeyDown={keys}>
        {phase === 'ask' || phase === 'planning' ? (
          <label className="dialog-field">
            {translateUi('想怎麼整理?')}
            <input
              id="tw-organize-instruction"
              className="tw-input"
              autoFocus
              value={instruction}
              disabled={phase === 'planning'}
              placeholder={translateUi('例如:把照片依年份分到資料夾')}
              onChange={(e) => setInstruction(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void ask();
                }
              }}
            />
          </label>
        ) : (
          <>
            {plan && plan.summary !== '' && <p className="dialog-note">{plan.summary}</p>}
            {plan?.listingTruncated && (
              <p className="dialog-note">{translateUi('項目太多,AI 只看到前面一部分。')}</p>
            )}
            <ul id="tw-organize-steps" className="dialog-lines">
              {steps.map((s, i) => {
                const shown = line(i);
                return (
                  <li key={i} className="organize-step">
                    <label>
                      <input
                        id={`tw-organize-step-${i}`}
                        type="checkbox"
                        checked={s.kept}
                        onChange={(e) =>
                          change(
                            steps.map((t, j) => (j === i ? { ...t, kept: e.target.checked } : t)),
                          )
                        }
                      />
                      <span className="organize-op">{s.op.op}</span>{' '}
                      <span className="organize-from">{shown?.from ?? ''}</span>
                      {shown?.to ? <span className="organize-to"> → {shown.to}</span> : null}
                      {shown && shown.message !== '' ? (
                        <span className={`organize-status ${shown.status}`}>
                          {' '}
                          ({translateBackend(shown.message)})
                        </span>
                      ) : null}
                    </label>
                    {hasName(s.op) && (
                      <input
                        id={`tw-organize-name-${i}`}
                        type="text"
                        className="tw-input organize-name"
                        aria-label={translateUi('新名稱')}
                        defaultValue={s.op.name ?? ''}
                        onBlur={(e) =>
                          change(
                            steps.map((t, j) =>
                              j === i ? { ...t, op: withName(t.op, e.target.value) } : t,
                            ),
                          )
                        }
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                        }}
                      />
                    )}
                  </li>
                );
              })}
            </ul>
            {steps.length === 0 && (
              <p className="dialog-note">{translateUi('AI 沒有提出任何步驟。')}</p>
            )}
          </>
        )}
        {problem && (
          <p className="dialog-error" role="alert">
            {problem}
          </p>
        )}
      </div>
    </DialogFrame>
  );
}
