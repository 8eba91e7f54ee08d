// The selection dialog of Num + and Num −: a name rule adds its matches to the selection or
// takes them out.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { namesMatching, selectNames } from '../runs/toolRuns';

export function SelectDialog({ dialog }: { dialog: DialogOf<'select'> }) {
  const side = dialog.side === 1 ? 1 : 0;
  const add = dialog.mode === 'add';
  const [text, setText] = useState('*.*');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);

  const apply = () => {
    panelStore.setDialog(null);
    selectNames(side, namesMatching(side, text), add);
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
    </DialogFrame>
  );
}
