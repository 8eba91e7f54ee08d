// The action list, the key normal form and labels, the key map, the function-key bar and the
// key hints.

import { describe, expect, it } from 'vitest';
import {
  actionList,
  buildKeyMap,
  NOT_ON_LINUX,
  comboLabel,
  cutTitle,
  FUNCTION_BAR,
  GROUP_ORDER,
  keyCombo,
  keyHints,
  lookupKey,
  splitCombo,
  type ActionInfo,
  type BarLayer,
  type KeyInput,
} from './actions';
import gateRules from './gateRules.json';

const list = actionList(false);

/** The key event that produces a combination in normal form. */
function eventFor(combo: string): KeyInput {
  const { mods, key } = splitCombo(combo);
  const codes: Record<string, string> = {
    numpadadd: 'NumpadAdd',
    numpadsubtract: 'NumpadSubtract',
    numpadmultiply: 'NumpadMultiply',
    numpaddivide: 'NumpadDivide',
  };
  const named: Record<string, string> = {
    arrowup: 'ArrowUp',
    arrowdown: 'ArrowDown',
    arrowleft: 'ArrowLeft',
    arrowright: 'ArrowRight',
    pageup: 'PageUp',
    pagedown: 'PageDown',
  };
  const value = codes[key]
    ? { numpadadd: '+', numpadsubtract: '-', numpadmultiply: '*', numpaddivide: '/' }[key]!
    : (named[key] ?? (key.length > 1 ? key[0].toUpperCase() + key.slice(1) : key));
  const code = codes[key] ?? (/^[0-9]$/.test(key) ? `Digit${key}` : '');
  return {
    key: value,
    code,
    ctrlKey: mods.includes('ctrl'),
    altKey: mods.includes('alt'),
    shiftKey: mods.includes('shift'),
  };
}

describe('action list', () => {
  it('holds every action once, each in a known group', () => {
    expect(list).toHaveLength(173 - NOT_ON_LINUX.size);
    expect(new Set(list.map((a) => a.id)).size).toBe(list.length);
    for (const a of list) {
      expect([...GROUP_ORDER, '伺服器']).toContain(a.group);
      expect(a.title.trim()).not.toBe('');
    }
  });

  it('gives no key combination to two actions, and every combination is in normal form', () => {
    const map = buildKeyMap(list);
    for (const a of list)
      for (const combo of a.keys) {
        expect(map.get(combo)).toBe(a.id);
        // The key event of the combination reads back as the same combination.
        expect(keyCombo(eventFor(combo))).toBe(combo);
      }
  });

  it('refuses a list that binds one combination twice', () => {
    const twice: ActionInfo[] = [
      list.find((a) => a.id === 'file.copy')!,
      { ...list.find((a) => a.id === 'file.move')!, keys: ['f6', 'f5'] },
    ];
    expect(() => buildKeyMap(twice)).toThrow(/f5 belongs to both file\.copy and file\.move/);
  });

  it('keeps the keys of the actions with several or unusual combinations', () => {
    const labels = (id: string) => list.find((a) => a.id === id)!.keys.map(comboLabel);
    expect(labels('app.palette')).toEqual(['F1', 'Ctrl+Shift+P', 'F9', 'F10']);
    expect(labels('select.none')).toEqual(['Ctrl+Shift+A', 'Ctrl+Num −']);
    expect(labels('file.delete.perm')).toEqual(['Shift+Delete', 'Shift+F8']);
    expect(labels('nav.root')).toEqual(['Ctrl+\\']);
    expect(labels('app.settings')).toEqual(['Ctrl+,']);
    expect(labels('select.toggleMeasure')).toEqual(['Space']);
    expect(labels('select.sameExt.add')).toEqual(['Alt+Num +']);
    expect(labels('term.ps.admin')).toEqual(['Alt+Shift+2']);
    expect(labels('tab.moveRight')).toEqual(['Ctrl+Shift+PgDn']);
    expect(labels('tool.cmdline')).toEqual([]);
  });

  it('agrees with the panel gate: every action has an entry and every entry an action', () => {
    const gated = Object.keys(gateRules.commands).filter((id) => !NOT_ON_LINUX.has(id));
    expect(new Set(list.map((a) => a.id))).toEqual(new Set(gated));
  });

  it('offers nothing this system lacks: no Windows shell menu, CMD, Git Bash or UAC', () => {
    expect(list.filter((a) => NOT_ON_LINUX.has(a.id))).toEqual([]);
    const windowsOnly = /Windows|CMD|Git Bash|UAC|檔案總管的選單/;
    expect(list.filter((a) => windowsOnly.test(a.title)).map((a) => a.id)).toEqual([]);
    // Their keys are free: Alt+3, Alt+Shift+3, Shift+F10 and the menu key reach nothing.
    const map = buildKeyMap(list);
    for (const combo of ['alt+3', 'alt+shift+3', 'shift+f10', 'contextmenu'])
      expect(map.has(combo)).toBe(false);
  });

  it('drops the four VPN actions under the region lock', () => {
    const locked = actionList(true);
    const gone = list.filter((a) => !locked.some((b) => b.id === a.id)).map((a) => a.id);
    expect(gone).toEqual(['vpn.client', 'vpn.disconnect', 'servers.vpn.start', 'servers.vpn.stop']);
  });
});

describe('key normal form', () => {
  const press = (key: string, code = '', mods = ''): KeyInput => ({
    key,
    code,
    ctrlKey: mods.includes('c'),
    altKey: mods.includes('a'),
    shiftKey: mods.includes('s'),
  });
  it.each([
    [press('P', 'KeyP', 'cs'), 'ctrl+shift+p'],
    [press('+', 'NumpadAdd'), 'numpadadd'],
    [press('Add', ''), 'numpadadd'],
    [press('+', 'Equal', 's'), 'shift++'],
    [press('-', 'NumpadSubtract', 'c'), 'ctrl+numpadsubtract'],
    [press('5', 'Numpad5'), '5'],
    [press('Enter', 'NumpadEnter', 'c'), 'ctrl+enter'],
    [press(' ', 'Space', 's'), 'shift+ '],
    [press('!', 'Digit1', 'as'), 'alt+shift+1'],
    [press('F5', 'F5', 'sac'), 'ctrl+alt+shift+f5'],
    [press('ArrowLeft', 'ArrowLeft', 'a'), 'alt+arrowleft'],
  ])('%o is %j', (event, combo) => {
    expect(keyCombo(event)).toBe(combo);
  });

  it('splits a combination whose key is itself "+"', () => {
    expect(splitCombo('shift++')).toEqual({ mods: ['shift'], key: '+' });
    expect(comboLabel('shift++')).toBe('Shift++');
  });

  it('looks Ctrl+Num + up as Ctrl+A', () => {
    const map = buildKeyMap(list);
    expect(lookupKey(map, 'ctrl+numpadadd')).toBe('select.all');
    expect(lookupKey(map, 'numpadadd')).toBe('select.mask.add');
    expect(lookupKey(map, 'ctrl+alt+z')).toBeNull();
  });
});

describe('function-key bar', () => {
  it('runs on each layer the action whose own keys are that layer and key', () => {
    const map = buildKeyMap(list);
    const prefix: Record<BarLayer, string> = {
      plain: '',
      shift: 'shift+',
      alt: 'alt+',
      ctrl: 'ctrl+',
    };
    FUNCTION_BAR.forEach((row, i) => {
      for (const [layer, key] of Object.entries(row) as [BarLayer, { action: string }][])
        expect(map.get(`${prefix[layer]}f${i + 1}`)).toBe(key.action);
    });
  });
});

describe('key hints', () => {
  const held = (mods: string) => ({
    ctrl: mods.includes('c'),
    alt: mods.includes('a'),
    shift: mods.includes('s'),
  });
  const labels = (mods: string) => keyHints(list, held(mods), 'en').map((h) => h.label);

  it('lists exactly the held modifiers, each combination once, hidden actions left out', () => {
    const alt = keyHints(list, held('a'), 'en');
    expect(alt.find((h) => h.label === 'M')).toEqual({
      label: 'M',
      title: '另一側面板顯示相同位置',
      action: 'nav.mirror',
    });
    // Alt+Shift+O is not Alt alone; Alt+← is shown (not hidden), plain arrows never are.
    expect(alt.some((h) => h.action === 'nav.showInFolder')).toBe(false);
    expect(labels('a')).toContain('←');
    expect(labels('')).toEqual(expect.arrayContaining(['Enter', 'Backspace', 'Num +', 'Tab']));
    expect(labels('')).not.toContain('↑');
    expect(labels('')).not.toContain('Insert');
    expect(new Set(labels('c')).size).toBe(labels('c').length);
  });

  it('leaves to the bar the function keys it shows, and lists the ones it does not', () => {
    expect(labels('a')).not.toContain('F1');
    expect(labels('a')).toEqual(expect.arrayContaining(['F3', 'F8']));
    expect(labels('s')).toEqual(expect.arrayContaining(['F2', 'F5', 'Delete']));
    // Shift+F10 was the desktop shell's menu, which this system does not have.
    expect(labels('s')).not.toContain('F10');
    expect(labels('s')).not.toContain('F4');
    expect(labels('cs')).toEqual(expect.arrayContaining(['F1', 'F2', 'F8']));
  });

  it('sorts by label and cuts titles before "…" or "("', () => {
    const got = labels('c');
    expect(got).toEqual([...got].sort(new Intl.Collator('en').compare));
    expect(cutTitle('依名稱排序(再按一次反向)')).toBe('依名稱排序');
    expect(cutTitle('設定…')).toBe('設定');
    expect(cutTitle('(x)')).toBe('(x)');
  });
});
