// "AI:這是什麼?": the AI reads the names and metadata of the selected entries (the one under the
// cursor when none is selected) and says what each most likely is and whether removing it is
// safe. Nothing is deleted here; the default button only selects the entries marked safe.

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import type { WhatIsResult } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { cursorEntry, tabOf, visible } from '../main/runKit';
import { selectNames } from '../main/runs/toolRuns';
import { aiHasKey } from './aiKey';
import { riskText } from './risk';
import { aiEntries, aiFolderText, gateReason } from './featureCall';
import { aiScopeInForce } from './scope';

type State =
  { step: 'asking' } | { step: 'done'; result: WhatIsResult } | { step: 'failed'; text: string };

/** The entries asked about: the selected ones in list order, else the cursor's. */
function askedEntries(side: 0 | 1) {
  const selected = tabOf(side).selected;
  const chosen = visible(side).filter((e) => selected.has(e.name));
  if (chosen.length > 0) return chosen;
  const cursor = cursorEntry(side);
  return cursor ? [cursor] : [];
}

export function WhatIsDialog({ dialog }: { dialog: DialogOf<'ai-whatis'> }) {
  const side = dialog.side === 1 ? 1 : 0;
  const [state, setState] = useState<State>({ step: 'asking' });

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        if (!(await aiHasKey())) {
          panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
          return;
        }
        const result = await api.aiWhatIs(
          aiFolderText(tabOf(side).path),
          aiEntries(askedEntries(side)),
          null,
          aiScopeInForce(),
        );
        if (live) setState({ step: 'done', result });
      } catch (failure) {
        const reason = gateReason(failure);
        if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
        else if (live) setState({ step: 'failed', text: errorText(failure) });
      }
    })();
    return () => {
      live = false;
    };
  }, [side]);

  const safe = state.step === 'done' ? state.result.items.filter((i) => i.risk === 'safe') : [];
  const tickSafe = () => {
    panelStore.setDialog(null);
    selectNames(
      side,
      safe.map((i) => i.name),
      true,
    );
  };

  return (
    <DialogFrame
      title={translateUi('AI:這是什麼?')}
      footer={
        <>
          {safe.length > 0 && (
            <button
              id="tw-whatis-tick"
              type="button"
              className="tw-button primary"
              autoFocus
              onClick={tickSafe}
            >
              {translateUi('選取可以刪除的 {0} 個項目', safe.length)}
            </button>
          )}
          <DismissButton>{translateUi('關閉 (Esc)')}</DismissButton>
        </>
      }
    >
      {state.step === 'asking' && <p className="dialog-note">{translateUi('AI 判讀中…')}</p>}
      {state.step === 'failed' && (
        <p className="dialog-error" role="alert">
          {state.text}
        </p>
      )}
      {state.step === 'done' && (
        <>
          <ul id="tw-whatis-items" className="dialog-lines">
            {state.result.items.map((item) => (
              <li key={item.name} data-risk={item.risk}>
                <strong>{item.name}</strong> {item.what}{' '}
                <span className="whatis-risk">({riskText(item.risk)})</span>
              </li>
            ))}
          </ul>
          {state.result.missing > 0 && (
            <p className="dialog-note">
              {translateUi('{0} 個項目 AI 沒有回答', state.result.missing)}
            </p>
          )}
        </>
      )}
    </DialogFrame>
  );
}
