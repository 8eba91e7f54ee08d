// The selection dialog of Num + and Num −: a name rule adds its matches to the selection or
// takes them out; a description in plain words asks the AI which entries it means.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import { aiHasKey } from '../../ai/aiKey';
import { aiEntries, aiFolderText, gateReason } from '../../ai/featureCall';
import { aiScopeInForce } from '../../ai/scope';
import { api, errorText } from '../../core/api';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { tabOf, visible } from '../runKit';
import { namesMatching, selectNames } from '../runs/toolRuns';

export function SelectDialog({ dialog }: { dialog: DialogOf<'select'> }) {
  const side = dialog.side === 1 ? 1 : 0;
  const add = dialog.mode === 'add';
  const [text, setText] = useState('*.*');
  const [described, setDescribed] = useState('');
  const [asking, setAsking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);

  const apply = () => {
    panelStore.setDialog(null);
    selectNames(side, namesMatching(side, text), add);
  };

  const ask = async () => {
    if (asking) return;
    setProblem(null);
    setAsking(true);
    try {
      if (!(await aiHasKey())) {
        panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
        return;
      }
      const answer = await api.aiSelect(
        described,
        aiFolderText(tabOf(side).path),
        aiEntries(visible(side)),
        null,
        aiScopeInForce(),
      );
      panelStore.setDialog(null);
      selectNames(side, answer.names, add);
      if (answer.names.length === 0) panelStore.toast(translateUi('AI 沒有找到符合描述的項目'));
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setProblem(errorText(failure));
    } finally {
      setAsking(false);
    }
  };

  return (
    <DialogFrame
      title={add ? translateUi('選取') : translateUi('取消選取')}
      footer={
        <>
          <DismissButton>{translateUi('取消')}</DismissButton>
          <button id="tw-selection-ok" type="button" className="tw-button" onClick={apply}>
            {translateUi('確定')}
          </button>
        </>
      }
    >
      <TextField
        label={translateUi('名稱規則')}
        ref={field}
        id="tw-selection-pattern"
        autoFocus
        value={text}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onEnter(apply)}
      />
      <p className="dialog-note">
        {translateUi('萬用字元 * ?,多個規則用分號分隔,例如 *.jpg;*.png')}
      </p>
      <TextField
        label={translateUi('✦ AI 描述')}
        id="tw-selection-ai"
        value={described}
        placeholder={translateUi('例如:去年的照片,但不要截圖')}
        onChange={(e) => setDescribed(e.target.value)}
        onKeyDown={onEnter(() => void ask())}
      />
      <button
        id="tw-selection-ask"
        type="button"
        className="tw-button"
        disabled={asking}
        onClick={() => void ask()}
      >
        {asking ? translateUi('AI 思考中…') : translateUi('問 AI')}
      </button>
      {problem && <p className="dialog-note error">{problem}</p>}
    </DialogFrame>
  );
}
