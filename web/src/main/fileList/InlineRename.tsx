// The inline rename input that stands in place of an entry's label: it takes the focus with the
// whole name selected; Shift+F6 selects the next part of the name, Enter commits, Escape or
// leaving it cancels. Keys and presses inside it never reach the list.

import { useEffect, useRef, useState } from 'react';
import { translateBackend, translateUi } from '../../core/lang';
import { cancelRename, clearRenameError, commitRename, renameStore } from '../files/rename';
import { nextRenamePart, wholePart } from '../files/names';
import { useStoreOf } from '../useStore';

export function InlineRename() {
  const state = useStoreOf(renameStore, (s) => s.rename);
  const [text, setText] = useState(state?.name ?? '');
  const field = useRef<HTMLInputElement>(null);
  const side = state?.side ?? 0;

  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.focus({ preventScroll: true });
    el.setSelectionRange(...wholePart(el.value));
    // The list takes the keyboard back when the rename ends.
    return () => {
      if (document.activeElement === el || document.activeElement === document.body)
        document.getElementById(`tw-file-list-${side}`)?.focus({ preventScroll: true });
    };
  }, [side]);

  // A refusal or failure gives the focus back to the name.
  const error = state?.error ?? null;
  const busy = state?.busy ?? false;
  useEffect(() => {
    if (!busy) field.current?.focus({ preventScroll: true });
  }, [busy, error]);

  if (state === null) return null;
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();

  return (
    <span className="inl-box">
      <input
        ref={field}
        id="tw-inline-rename"
        className="inl"
        aria-label={translateUi('新名稱')}
        value={text}
        disabled={busy}
        spellCheck={false}
        onChange={(e) => {
          setText(e.target.value);
          clearRenameError();
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.nativeEvent.isComposing) return;
          if (e.key === 'Enter') {
            e.preventDefault();
            void commitRename(text);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            cancelRename();
          } else if (e.key === 'F6' && e.shiftKey && !e.ctrlKey && !e.altKey) {
            e.preventDefault();
            const el = e.currentTarget;
            el.setSelectionRange(
              ...nextRenamePart(
                el.value,
                state.isDir,
                el.selectionStart ?? 0,
                el.selectionEnd ?? 0,
              ),
            );
          } else if (/^F\d+$/.test(e.key)) {
            e.preventDefault();
          }
        }}
        onBlur={() => {
          if (!renameStore.get().rename?.busy) cancelRename();
        }}
        onPointerDown={stop}
        onMouseDown={stop}
        onDoubleClick={stop}
        onContextMenu={stop}
      />
      {error !== null && (
        <span className="inl-err" role="alert">
          {translateBackend(error)}
        </span>
      )}
    </span>
  );
}
