// Quick go-to (bookmarks, recent folders, places) and locate-by-name, both sending the side's
// tab somewhere from one typed line.

import { useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { onEnter, TextField } from '../../components/fields';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { useStore } from '../useStore';
import { gotoTargets, locateTarget, type GotoTarget } from './goto';

export function GotoDialog({ dialog }: { dialog: DialogOf<'goto'> }) {
  const side = dialog.side === 1 ? 1 : 0;
  const settings = useStore((s) => s.settings);
  const places = useStore((s) => s.places);
  const [text, setText] = useState('');
  const [at, setAt] = useState(0);
  const targets = gotoTargets(settings.bookmarks, settings.recent, places, text);
  const hot = Math.min(at, targets.length - 1);

  const go = (target: GotoTarget | undefined) => {
    const path = target?.path ?? text.trim();
    if (path === '') return;
    panelStore.setDialog(null);
    void panelStore.navigate(side, path);
  };
  const keys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setAt(Math.min(targets.length - 1, hot + 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setAt(Math.max(0, hot - 1));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      go(targets[hot]);
    }
  };
  const groupName: Record<GotoTarget['group'], string> = {
    bookmark: translateUi('書籤'),
    recent: translateUi('最近'),
    place: translateUi('位置'),
  };

  return (
    <DialogFrame
      title={translateUi('快速前往')}
      size="medium"
      footer={<DismissButton>{translateUi('取消')}</DismissButton>}
    >
      <input
        id="tw-goto-text"
        className="tw-input goto-input"
        autoFocus
        value={text}
        spellCheck={false}
        placeholder={translateUi('輸入名稱篩選,或輸入完整路徑後按 Enter')}
        onChange={(e) => {
          setText(e.target.value);
          setAt(0);
        }}
        onKeyDown={keys}
      />
      <ul id="tw-goto-list" className="goto-list" role="listbox">
        {targets.map((t, i) => (
          <li
            key={`${t.group}:${t.path}`}
            role="option"
            aria-selected={i === hot}
            data-path={t.path}
            className={i === hot ? 'hot' : ''}
            onMouseEnter={() => setAt(i)}
            onClick={() => go(t)}
          >
            <span className="goto-group">{groupName[t.group]}</span>
            <span className="goto-name">
              {t.group === 'place' ? translateBackend(t.name) : t.name}
            </span>
            <span className="goto-path">{t.path}</span>
          </li>
        ))}
      </ul>
    </DialogFrame>
  );
}

export function LocateDialog({ dialog }: { dialog: DialogOf<'locate'> }) {
  const side = dialog.side === 1 ? 1 : 0;
  const [text, setText] = useState('');
  const [missing, setMissing] = useState<string | null>(null);

  const locate = () => {
    const tab = panelStore.activeTab(side);
    const target = locateTarget(text, tab, panelStore.currentSettings());
    if (target === null) {
      setMissing(text.trim());
      return;
    }
    panelStore.setDialog(null);
    if (target.folder === null) panelStore.patchTab(side, { cursor: target.name });
    else void panelStore.navigate(side, target.folder, { cursor: target.name });
  };

  return (
    <DialogFrame
      title={translateUi('定位項目')}
      footer={
        <>
          <DismissButton>{translateUi('取消')}</DismissButton>
          <button id="tw-locate-ok" type="button" className="tw-button" onClick={locate}>
            {translateUi('定位 (Enter)')}
          </button>
        </>
      }
    >
      <TextField
        label={translateUi('名稱或完整路徑')}
        id="tw-locate-text"
        autoFocus
        value={text}
        spellCheck={false}
        onChange={(e) => {
          setText(e.target.value);
          setMissing(null);
        }}
        onKeyDown={onEnter(locate)}
      />
      {missing !== null && (
        <p className="dialog-error" role="alert">
          {translateUi('找不到「{0}」', missing)}
        </p>
      )}
    </DialogFrame>
  );
}
