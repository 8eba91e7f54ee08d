// The function-key bar at the foot of the window and the key hints shown while modifiers are
// held. Both follow the held modifiers; both run their actions through the action runner.

import { useEffect, useMemo, useState } from 'react';
import { barLayer, FUNCTION_BAR, keyHints } from '../core/actions';
import { currentLocale, translateUi } from '../core/lang';
import { pageActions, runAction } from './actionRuns';
import { heldModifiers } from './keyboard';
import { shallowEqual, useStore, useStoreOf } from './useStore';

const HINT_DELAY_MS = 500;

export function FKeyBar() {
  const held = useStoreOf(heldModifiers, (s) => s, shallowEqual);
  const layer = barLayer(held);
  return (
    <div id="tw-fkey-bar" className="fkey-bar" role="toolbar" data-layer={layer}>
      {FUNCTION_BAR.map((row, i) => {
        const key = row[layer];
        const name = `F${i + 1}`;
        return (
          <button
            key={name}
            type="button"
            className="fkey"
            data-key={name}
            disabled={!key}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => key && runAction(key.action)}
          >
            <span className="fkey-name">{name}</span>
            <span className="fkey-label">{key ? translateUi(key.label) : '—'}</span>
          </button>
        );
      })}
    </div>
  );
}

/**
 * The actions reachable with exactly the held modifiers: shown at once while Alt is held, and
 * 500 ms after Ctrl or Shift alone became held. Any change of modifiers restarts the wait.
 */
export function KeyHints() {
  const held = useStoreOf(heldModifiers, (s) => s, shallowEqual);
  const side = useStore((s) => s.side);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    setShown(false);
    if (held.alt) {
      setShown(true);
      return;
    }
    if (!held.ctrl && !held.shift) return;
    const timer = setTimeout(() => setShown(true), HINT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [held]);
  const hints = useMemo(
    () => (shown ? keyHints(pageActions, held, currentLocale(), translateUi) : []),
    [shown, held],
  );
  if (!shown || hints.length === 0) return null;
  const head = (['ctrl', 'alt', 'shift'] as const)
    .filter((m) => held[m])
    .map((m) => ({ ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift' })[m])
    .join(' + ');
  return (
    <div
      id="tw-key-hints"
      className={`key-hints over-${side === 0 ? 'right' : 'left'}`}
      role="note"
      aria-label={translateUi('快捷鍵提示')}
    >
      <div className="key-hints-head">{`${head} +`}</div>
      <ul>
        {hints.map((h) => (
          <li key={h.label} data-action={h.action}>
            <kbd>{h.label}</kbd>
            <span>{h.title}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
