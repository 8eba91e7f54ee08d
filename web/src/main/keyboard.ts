// The main window's keyboard: the held modifiers, the early Alt handler, the main key handler
// that turns a key press into an action, Escape's order of things to stop, and type-ahead.

import { useEffect } from 'react';
import { keyCombo, lookupKey, type HeldModifiers } from '../core/actions';
import { panelStore, visibleEntries, type Side } from '../core/panelStore';
import { createStore } from '../core/store/store';
import { itemName, isSearchPath } from '../core/paths';
import { translateUi } from '../core/lang';
import { keyMap, runAction } from './actionRuns';
import { routeTreeKey } from '../core/treeViews';
import { stopBranchView } from './branch/branchView';

/** The modifiers as the last key events saw them; the bar and the hints follow it. */
export const heldModifiers = createStore<HeldModifiers>({ ctrl: false, alt: false, shift: false });

const QUICK_CLEAR_MS = 1400;
let quickTimer: ReturnType<typeof setTimeout> | undefined;

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])')
    ? true
    : false;
}

/**
 * Types a character into the active pane's quick search: the cursor goes to the first visible
 * entry whose shown name starts with the text, else to the first that contains it. The text
 * clears itself 1400 ms after the last character.
 */
export function typeAhead(char: string): void {
  const state = panelStore.get();
  const side = state.side;
  const text = (state.quick + char).toLowerCase();
  panelStore.setQuick(text);
  clearTimeout(quickTimer);
  quickTimer = setTimeout(() => panelStore.setQuick(''), QUICK_CLEAR_MS);
  const tab = panelStore.activeTab(side);
  const results = isSearchPath(tab.path);
  const rows = visibleEntries(tab, state.settings).filter((e) => e.name !== '..');
  const shown = (name: string) => (results ? itemName(name) : name).toLowerCase();
  const hit =
    rows.find((e) => shown(e.name).startsWith(text)) ??
    rows.find((e) => shown(e.name).includes(text));
  if (hit) panelStore.patchTab(side, { cursor: hit.name });
}

/**
 * Escape stops the first of: a running branch view, a loading tab, the quick search, the filter,
 * the selection.
 */
function escape(side: Side): boolean {
  if (stopBranchView()) return true;
  const state = panelStore.get();
  const tab = panelStore.activeTab(side);
  if (tab.loading || tab.connect !== null) {
    if (panelStore.cancelLoad(side)) panelStore.toast(translateUi('已取消載入'));
    return true;
  }
  if (state.quick !== '') {
    panelStore.setQuick('');
    return true;
  }
  if (tab.filter !== '') {
    panelStore.patchTab(side, { filter: '' });
    return true;
  }
  if (tab.selected.size > 0) {
    panelStore.patchTab(side, { selected: new Set() });
    return true;
  }
  return false;
}

function mainHandler(event: KeyboardEvent): void {
  if (event.defaultPrevented || event.isComposing || event.metaKey) return;
  const state = panelStore.get();
  const combo = keyCombo(event);
  const action = lookupKey(keyMap, combo);
  if (state.dialog !== null) {
    // The settings dialog lets the hidden-files toggle through; other dialogs keep their keys.
    if (state.dialog.type === 'settings' && action === 'nav.hidden') {
      event.preventDefault();
      runAction(action);
    }
    return;
  }
  if (inTextField(event.target)) return;
  const plain = !event.ctrlKey && !event.altKey;
  if (event.key === 'Backspace' && plain && !event.shiftKey && state.quick !== '') {
    event.preventDefault();
    const rest = state.quick.slice(0, -1);
    panelStore.setQuick('');
    for (const ch of rest) typeAhead(ch);
    return;
  }
  if (event.key === ' ' && !event.ctrlKey && state.quick !== '') {
    event.preventDefault();
    typeAhead(' ');
    return;
  }
  // A folder tree that has the keyboard takes the key before the actions.
  if (routeTreeKey(event, state.side)) {
    event.preventDefault();
    return;
  }
  if (action !== null) {
    event.preventDefault();
    runAction(action);
    return;
  }
  if (event.key === 'Escape') {
    if (escape(state.side)) event.preventDefault();
    return;
  }
  if ([...event.key].length === 1 && plain && !event.metaKey) {
    event.preventDefault();
    typeAhead(event.key);
    return;
  }
  // No function key reaches the web view's own handling (reload, find, caret browsing).
  if (/^F\d+$/.test(event.key)) event.preventDefault();
}

function earlyHandler(event: KeyboardEvent): void {
  trackModifiers(event);
  if (event.type !== 'keydown') return;
  if (!event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return;
  if (event.defaultPrevented || panelStore.get().dialog !== null) return;
  // A bare Alt never reaches the web view's menu handling.
  if (event.key === 'Alt' && !event.shiftKey) {
    event.preventDefault();
    return;
  }
  if (!inTextField(event.target)) return;
  const action = lookupKey(keyMap, keyCombo(event));
  if (action === 'nav.drives' || action === 'nav.drives.r') {
    event.preventDefault();
    event.stopPropagation();
    runAction(action);
  }
}

function trackModifiers(event: KeyboardEvent): void {
  heldModifiers.set({ ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey });
}

function releaseAll(): void {
  heldModifiers.set({ ctrl: false, alt: false, shift: false });
}

/** Clears the quick-search text and its timer. */
function clearQuick(): void {
  clearTimeout(quickTimer);
  quickTimer = undefined;
  if (panelStore.get().quick !== '') panelStore.setQuick('');
}

/** Where the typed text searches: the active side's tab and its folder. */
function quickPlace(): string {
  const state = panelStore.get();
  const tab = panelStore.activeTab(state.side);
  return `${state.side}\u0000${tab.id}\u0000${tab.path}`;
}

/**
 * Follows the active folder: the typed text belongs to the folder it was typed in, so it clears
 * whenever the active side, its tab or its folder changes. Returns the unsubscribe.
 */
export function clearQuickOnFolderChange(): () => void {
  let place = quickPlace();
  return panelStore.subscribe(() => {
    const now = quickPlace();
    if (now === place) return;
    place = now;
    clearQuick();
  });
}

/** Installs the window's key handlers while the frame is mounted. */
export function useFrameKeys(): void {
  useEffect(() => clearQuickOnFolderChange(), []);
  useEffect(() => {
    window.addEventListener('keydown', earlyHandler, true);
    window.addEventListener('keyup', trackModifiers, true);
    window.addEventListener('keydown', mainHandler);
    window.addEventListener('blur', releaseAll);
    return () => {
      window.removeEventListener('keydown', earlyHandler, true);
      window.removeEventListener('keyup', trackModifiers, true);
      window.removeEventListener('keydown', mainHandler);
      window.removeEventListener('blur', releaseAll);
    };
  }, []);
}
