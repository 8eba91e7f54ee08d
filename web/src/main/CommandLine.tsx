// The command line between the panes and the function-key bar: a prompt with the active
// location, the input that runs its text with the user's shell in that folder, the history list,
// and the transfer-queue badge.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../core/api';
import {
  browseStep,
  cleanHistory,
  highlightAfterRemove,
  insertIntoLine,
  pushHistory,
} from '../core/cmdline';
import { actionRefusal } from '../core/gate';
import { translateUi } from '../core/lang';
import { failureText, panelStore } from '../core/panelStore';
import { isSearchPath } from '../core/paths';
import { CMDLINE_FOCUS, CMDLINE_HISTORY, CMDLINE_INSERT, runAction } from './actionRuns';
import { useStore } from './useStore';

function promptLocation(): string {
  const { side } = panelStore.get();
  const path = panelStore.activeTab(side).path;
  return isSearchPath(path) ? panelStore.searchResultSets.origin(path) : path;
}

function saveHistory(history: string[]): void {
  void panelStore.updateSettings({ cmdHistory: history });
}

/** Runs the line's text in the active folder; the text enters the history even when it fails. */
async function runLine(text: string): Promise<void> {
  const { side } = panelStore.get();
  const here = panelStore.activeTab(side);
  const refusal = actionRefusal('tool.cmdline', here, panelStore.activeTab(side === 0 ? 1 : 0));
  if (refusal !== null) {
    panelStore.toast(refusal);
    return;
  }
  const folder = promptLocation();
  saveHistory(pushHistory(cleanHistory(panelStore.currentSettings().cmdHistory), text));
  try {
    await api.runCommand(folder, text);
  } catch (err) {
    panelStore.toast(failureText(err), 'error');
  }
}

function QueueBadge() {
  const queue = useStore((s) => s.queue);
  const active = queue.items.filter((i) => i.state === 'pending' || i.state === 'running').length;
  if (active === 0) return null;
  return (
    <button
      id="tw-queue-badge"
      type="button"
      className="queue-badge"
      title={
        queue.paused ? translateUi('傳輸佇列已暫停,點一下開啟') : translateUi('傳輸佇列,點一下開啟')
      }
      onClick={() => runAction('tool.queue')}
    >
      {queue.paused ? translateUi('佇列 {0}(暫停)', active) : translateUi('佇列 {0}', active)}
    </button>
  );
}

export function CommandLine() {
  const location = useStore((s) => {
    const path = s.panes[s.side].tabs[s.panes[s.side].active].path;
    return isSearchPath(path) ? panelStore.searchResultSets.origin(path) : path;
  });
  const rawHistory = useStore((s) => s.settings.cmdHistory);
  const history = cleanHistory(rawHistory);
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  // Browsing: −1 is the typed text, saved in `saved` when browsing began.
  const browse = useRef({ position: -1, saved: '' });
  const [listOpen, setListOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const caretTo = useRef<number | null>(null);

  // Put the caret where the last change wants it, after React has written the value.
  useEffect(() => {
    const at = caretTo.current;
    if (at === null || !input.current) return;
    caretTo.current = null;
    input.current.setSelectionRange(at, at);
  });

  const show = (value: string, caret = value.length) => {
    caretTo.current = caret;
    setText(value);
  };
  const leaveBrowsing = () => (browse.current = { position: -1, saved: '' });

  useEffect(() => {
    const focus = () => input.current?.focus();
    const insert = (event: Event) => {
      const put = (event as CustomEvent<{ text?: unknown }>).detail?.text;
      const el = input.current;
      if (typeof put !== 'string' || !el) return;
      const edit = insertIntoLine(
        el.value,
        el.selectionStart ?? el.value.length,
        el.selectionEnd ?? el.value.length,
        put,
      );
      leaveBrowsing();
      el.focus();
      show(edit.value, edit.caret);
    };
    const toggleList = () => {
      setListOpen((open) => {
        if (open) return false;
        if (cleanHistory(panelStore.currentSettings().cmdHistory).length === 0) return false;
        setHighlight(0);
        input.current?.focus();
        return true;
      });
    };
    window.addEventListener(CMDLINE_FOCUS, focus);
    window.addEventListener(CMDLINE_INSERT, insert);
    window.addEventListener(CMDLINE_HISTORY, toggleList);
    return () => {
      window.removeEventListener(CMDLINE_FOCUS, focus);
      window.removeEventListener(CMDLINE_INSERT, insert);
      window.removeEventListener(CMDLINE_HISTORY, toggleList);
    };
  }, []);

  const listKey = (event: KeyboardEvent<HTMLInputElement>): boolean => {
    const n = history.length;
    switch (event.key) {
      case 'ArrowDown':
        setHighlight((h) => (h + 1) % n);
        return true;
      case 'ArrowUp':
        setHighlight((h) => (h - 1 + n) % n);
        return true;
      case 'Enter':
        show(history[highlight] ?? text);
        setListOpen(false);
        return true;
      case 'Escape':
        setListOpen(false);
        return true;
      case 'Delete': {
        const rest = history.filter((_, i) => i !== highlight);
        saveHistory(rest);
        if (rest.length === 0) setListOpen(false);
        else setHighlight(highlightAfterRemove(highlight, rest.length));
        return true;
      }
      default:
        return false;
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Keys typed here never reach the frame.
    event.stopPropagation();
    if (event.nativeEvent.isComposing) return;
    if (listOpen && listKey(event)) {
      event.preventDefault();
      return;
    }
    const mods = event.ctrlKey || event.altKey || event.shiftKey || event.metaKey;
    if (event.key === 'F8' && event.altKey && !event.ctrlKey) {
      event.preventDefault();
      window.dispatchEvent(new Event(CMDLINE_HISTORY));
      return;
    }
    if (event.key === 'Enter' && !event.ctrlKey && !event.altKey) {
      event.preventDefault();
      const typed = text.trim();
      if (typed === '') return;
      void runLine(typed);
      leaveBrowsing();
      show('');
      input.current?.blur();
      return;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      leaveBrowsing();
      show('');
      input.current?.blur();
      return;
    }
    if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && !mods && history.length > 0) {
      event.preventDefault();
      const b = browse.current;
      if (b.position === -1) b.saved = text;
      b.position = browseStep(b.position, history.length, event.key === 'ArrowUp');
      show(b.position === -1 ? b.saved : history[b.position]);
    }
  };

  return (
    <div className="cmdline">
      {listOpen && history.length > 0 && (
        <div
          id="tw-cmdline-history"
          className="cmdline-history"
          role="listbox"
          aria-label={translateUi('命令列歷史清單')}
        >
          {history.map((h, i) => (
            <div
              key={h}
              role="option"
              aria-selected={i === highlight}
              className={i === highlight ? 'cmdline-history-row highlight' : 'cmdline-history-row'}
              onMouseEnter={() => setHighlight(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                show(h);
                setListOpen(false);
              }}
            >
              {h}
            </div>
          ))}
          <div className="cmdline-history-foot">
            {translateUi('Enter 放進命令列 · Delete 刪除這筆 · Esc 關閉')}
          </div>
        </div>
      )}
      <span className="cmdline-prompt" title={location}>
        {`${location}>`}
      </span>
      <input
        ref={input}
        id="tw-cmdline"
        className="cmdline-input"
        aria-label={translateUi('命令列')}
        placeholder={translateUi('輸入指令後按 Enter 在這個資料夾執行(Alt+F8 歷史)')}
        spellCheck={false}
        autoComplete="off"
        value={text}
        onChange={(e) => {
          leaveBrowsing();
          setText(e.target.value);
        }}
        onKeyDown={onKeyDown}
        onBlur={() => setListOpen(false)}
      />
      <QueueBadge />
    </div>
  );
}
