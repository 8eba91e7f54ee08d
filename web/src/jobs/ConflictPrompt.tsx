// The question a running copy or move puts when an item of the same name is in the way: the two
// sides side by side and the answers. It shows the first question of the store's queue and keeps
// the keyboard while it is open (the dialog frames leave their keys alone meanwhile).

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { focusableIn, setPromptsPending } from '../components/DialogFrame';
import { api } from '../core/api';
import { formatNumber, formatSize, formatTimeSeconds } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type ConflictQuestion } from '../core/panelStore';
import { itemName } from '../core/paths';
import { isLocalFilePair, shownNewer, suggestedName } from '../core/store/jobs';
import { useStore } from '../main/useStore';

/** The overwrite buttons wait this long after a question appears, against a stray key press. */
export const OVERWRITE_DELAY_MS = 400;

setPromptsPending(() => panelStore.get().conflictPrompts.length > 0);

function sizeText(size: number | null, isDir: boolean): string {
  if (isDir) return translateUi('資料夾');
  if (size === null || size === undefined) return translateUi('大小不明');
  return `${formatSize(size)} (${formatNumber(size)} B)`;
}

function timeText(ms: number | null): string {
  return ms === null || ms === undefined ? translateUi('時間不明') : formatTimeSeconds(ms);
}

function ageTag(newer: string, side: 'src' | 'dst'): string {
  if (newer !== 'src' && newer !== 'dst') return '';
  return newer === side ? translateUi('較新') : translateUi('較舊');
}

function Side({
  heading,
  path,
  size,
  modified,
  isDir,
  tag,
}: {
  heading: string;
  path: string;
  size: number | null;
  modified: number | null;
  isDir: boolean;
  tag: string;
}) {
  return (
    <div className="cp-side">
      <div className="cp-side-head">{heading}</div>
      <div className="cp-path">{path}</div>
      <div className="cp-facts">
        {sizeText(size, isDir)} · {timeText(modified)}
        {tag && <span className="cp-tag"> {tag}</span>}
      </div>
    </div>
  );
}

function Prompt({ question, waiting }: { question: ConflictQuestion; waiting: number }) {
  const { id, conflict, label } = question;
  const box = useRef<HTMLDivElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const targetName = itemName(conflict.dst);
  const [renaming, setRenaming] = useState(conflict.note !== null && conflict.note !== undefined);
  const [name, setName] = useState(() => {
    const last = conflict.note ? panelStore.rememberedName(id) : undefined;
    return last ?? suggestedName(targetName, conflict.dstIsDir);
  });
  const [armed, setArmed] = useState(false);

  useEffect(() => {
    const timer = setTimeout(() => setArmed(true), OVERWRITE_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (renaming) {
      const field = nameField.current!;
      field.focus();
      const dot = field.value.lastIndexOf('.');
      field.setSelectionRange(0, !conflict.dstIsDir && dot > 0 ? dot : field.value.length);
    } else {
      box.current?.querySelector<HTMLButtonElement>('#cp-skip')?.focus();
    }
  }, [renaming, conflict.dstIsDir]);

  const answer = (kind: string) => panelStore.answerConflict(id, { kind });
  const confirmName = () => {
    if (name.trim() === '') return;
    panelStore.rememberName(id, name);
    panelStore.answerConflict(id, { kind: 'renameTo', name });
  };
  const mixed = conflict.srcIsDir !== conflict.dstIsDir;
  const newer = shownNewer(conflict);

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // The prompt keeps every key: nothing reaches the panes behind it.
    event.stopPropagation();
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      if (renaming) setRenaming(false);
      else answer('cancel');
      return;
    }
    if (event.key === 'Tab') {
      event.preventDefault();
      const items = focusableIn(box.current!);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? at <= 0
          ? items.length - 1
          : at - 1
        : at < 0 || at === items.length - 1
          ? 0
          : at + 1;
      items[next].focus();
    }
  };

  const button = (idName: string, text: string, onClick: () => void, disabled = false) => (
    <button id={idName} type="button" className="tw-button" disabled={disabled} onClick={onClick}>
      {text}
    </button>
  );

  return (
    <div className="tw-dialog-backdrop">
      <div
        ref={box}
        id="tw-conflict-prompt"
        className="tw-dialog tw-dialog-medium"
        role="alertdialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={keyDown}
      >
        <div className="tw-dialog-head">
          <div className="tw-dialog-titles">
            <h2 className="tw-dialog-title">{translateUi('目的地已有同名檔案')}</h2>
            <div className="tw-dialog-sub">
              {label}
              {waiting > 0 && translateUi(' · 還有 {0} 個問題等待', waiting)}
            </div>
          </div>
        </div>
        <div className="tw-dialog-body">
          <div className="cp-name">{targetName}</div>
          <Side
            heading={translateUi('複製來源')}
            path={conflict.src}
            size={conflict.srcSize}
            modified={conflict.srcModified}
            isDir={conflict.srcIsDir}
            tag={ageTag(newer, 'src')}
          />
          <Side
            heading={translateUi('取代目標')}
            path={conflict.dst}
            size={conflict.dstSize}
            modified={conflict.dstModified}
            isDir={conflict.dstIsDir}
            tag={ageTag(newer, 'dst')}
          />
          {newer === 'same' && <p className="dialog-note">{translateUi('兩邊的修改時間相同')}</p>}
          {mixed && (
            <p className="dialog-note">
              {translateUi('一邊是資料夾、一邊是檔案:不能覆蓋,只能略過或改名')}
            </p>
          )}
          {renaming && (
            <label className="cp-rename">
              {translateUi('新名稱(放在同一個資料夾)')}
              <input
                ref={nameField}
                id="cp-name"
                className="tw-input"
                value={name}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    confirmName();
                  }
                }}
              />
              {conflict.note && (
                <span className="dialog-error" role="alert">
                  {translateBackend(conflict.note)}
                </span>
              )}
            </label>
          )}
        </div>
        <div className="tw-dialog-footer cp-buttons">
          {renaming ? (
            <>
              {button('cp-back', translateUi('返回'), () => setRenaming(false))}
              {button(
                'cp-use-name',
                translateUi('用這個名稱 (Enter)'),
                confirmName,
                name.trim() === '',
              )}
            </>
          ) : (
            <>
              {button('cp-cancel', translateUi('取消 (Esc)'), () => answer('cancel'))}
              {button(
                'cp-compare',
                translateUi('比較內容'),
                () => {
                  const theme = document.documentElement.getAttribute('data-theme') ?? 'dark';
                  api
                    .compareFiles(conflict.src, conflict.dst, theme)
                    .catch((err: unknown) => panelStore.toast(String(err), 'error'));
                },
                !isLocalFilePair(conflict),
              )}
              {button('cp-rename', translateUi('重新命名…'), () => setRenaming(true))}
              {button('cp-auto-rename', translateUi('自動重新命名'), () => answer('autoRename'))}
              {button('cp-skip-all', translateUi('全部略過'), () => answer('skipAll'))}
              {button('cp-skip', translateUi('略過'), () => answer('skip'))}
              {button(
                'cp-overwrite-older',
                translateUi('覆蓋所有較舊的'),
                () => answer('overwriteOlder'),
                !armed,
              )}
              {button(
                'cp-overwrite-all',
                translateUi('全部覆蓋'),
                () => answer('overwriteAll'),
                !armed,
              )}
              {button('cp-overwrite', translateUi('覆蓋'), () => answer('overwrite'), !armed)}
            </>
          )}
        </div>
      </div>
    </div>
  );
}

/** Shows the first waiting conflict question, rebuilt when its job, target or note changes. */
export function ConflictPrompt() {
  const prompts = useStore((s) => s.conflictPrompts);
  const first = prompts[0];
  if (!first) return null;
  const key = `${first.id}\n${first.conflict.dst}\n${first.conflict.note ?? ''}`;
  // Drawn at the end of the document, over any dialog that opened after it.
  return createPortal(
    <Prompt key={key} question={first} waiting={prompts.length - 1} />,
    document.body,
  );
}
