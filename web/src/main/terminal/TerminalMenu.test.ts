// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf } from '../../shell/fake';
import { lastToastId, toastsAfter } from '../toastMarks';

import { act, createElement, Fragment } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore } from '../../core/panelStore';
import type { TerminalEntry } from '../../core/records';
import { runAction } from '../actionRuns';
import { closeTerminalMenu, openTerminalMenu, terminalMenu } from './launcher';
import { menuBox, TerminalButton, TerminalMenu } from './TerminalMenu';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SAVED = {
  id: 'c1',
  name: 'build box',
  proto: 'sftp',
  host: 'Build.example',
  port: 22,
  user: 'ann',
  auth: 'key',
};

function scanRow(kind: TerminalEntry['kind'], available = true): TerminalEntry {
  return { kind, label: `${kind} label`, available, detail: `${kind} detail` };
}

const FULL_SCAN = [
  scanRow('cmd'),
  scanRow('powershell'),
  scanRow('pwsh'),
  scanRow('claude'),
  scanRow('codex'),
  scanRow('gitbash', false),
];

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

// Toasts stay a few seconds: each test reads only those shown after it started.
let toastMark = 0;

const toastTexts = () => toastsAfter(toastMark);

let root: Root | null = null;
let host: HTMLElement;

async function mount(): Promise<void> {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(
      createElement(
        Fragment,
        null,
        createElement(TerminalButton, { side: 0 }),
        createElement(TerminalMenu),
      ),
    );
  });
}

async function settle(): Promise<void> {
  await act(async () => {
    await flush();
  });
}

function menu(): HTMLElement | null {
  return document.getElementById('tw-term-menu');
}

function rowKinds(): string[] {
  return [...(menu()?.querySelectorAll<HTMLElement>('.term-row') ?? [])].map(
    (r) => r.dataset.kind ?? '',
  );
}

function row(kind: string): HTMLElement {
  return menu()!.querySelector<HTMLElement>(`.term-row[data-kind="${kind}"]`)!;
}

async function click(el: Element): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
    await flush();
  });
}

async function press(key: string, code: string, shiftKey = false): Promise<void> {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, code, shiftKey, bubbles: true }));
    await flush();
  });
}

async function run(action: string): Promise<void> {
  await act(async () => {
    runAction(action);
    await flush();
  });
}

async function showFolder(path: string): Promise<void> {
  await act(async () => {
    await panelStore.navigate(0, path);
    panelStore.setSide(0);
  });
}

async function settings(fields: Record<string, unknown>): Promise<void> {
  await act(async () => {
    await panelStore.updateSettings(fields);
  });
}

beforeAll(async () => {
  backend.handlers.set('load_settings', () => ({}));
  backend.handlers.set('save_settings', () => null);
  backend.handlers.set('drives', () => []);
  backend.handlers.set('places', () => []);
  backend.handlers.set('remotes_list', () => [SAVED]);
  backend.handlers.set('watch_dirs', () => null);
  backend.handlers.set('list_dir', (args) => ({
    path: String(args.path),
    entries: [],
    inArchive: String(args.path).includes('>'),
  }));
  await panelStore.init();
});

beforeEach(async () => {
  for (const name of ['term_list', 'term_open', 'local_shell_launch', 'ssh_launch'])
    backend.handlers.set(name, () => null);
  backend.handlers.set('term_list', () => FULL_SCAN);
  await panelStore.updateSettings({
    termScan: FULL_SCAN,
    lastTerm: 'pwsh',
    hideMissingTerms: false,
  });
  await showFolder('/home/u/work');
  toastMark = lastToastId();
  backend.calls.length = 0;
  await mount();
});

afterEach(async () => {
  await act(async () => {
    closeTerminalMenu();
    root?.unmount();
  });
  root = null;
  host.remove();
});

describe('the terminal menu', () => {
  it('lists the kinds this system has from the scan, the missing one disabled and the last marked', async () => {
    await settings({ termScan: [...FULL_SCAN.slice(0, 4), scanRow('codex', false)] });
    await act(async () => openTerminalMenu(0, 900, 100));
    // The login shell once, PowerShell 7 where installed, the coding tools; no Git Bash.
    expect(rowKinds()).toEqual(['cmd', 'pwsh', 'claude', 'codex']);
    expect(row('cmd').textContent).toContain('cmd label');
    expect(row('cmd').textContent).toContain('cmd detail');
    expect(row('codex').classList.contains('missing')).toBe(true);
    expect([...row('codex').querySelectorAll('button')].every((b) => b.disabled)).toBe(true);
    expect(row('pwsh').classList.contains('last')).toBe(true);
    expect(menu()!.textContent).toContain('在這裡開啟終端機 work · /home/u/work');
    // Every kind was scanned before: no scan at opening.
    expect(callsOf('term_list')).toEqual([]);
  });

  it('hides the missing kinds with the option on and shows their count beside it', async () => {
    await settings({ hideMissingTerms: true, termScan: [...FULL_SCAN, scanRow('claude', false)] });
    await act(async () => openTerminalMenu(0, 900, 100));
    expect(rowKinds()).toEqual(['cmd', 'pwsh', 'codex']);
    expect(menu()!.querySelector('.term-options label')!.textContent).toBe('隱藏未安裝的 (1)');
  });

  it('offers PowerShell 7 only once the scan found it', async () => {
    const scan = FULL_SCAN.map((r) => (r.kind === 'pwsh' ? scanRow('pwsh', false) : r));
    await settings({ termScan: scan });
    await act(async () => openTerminalMenu(0, 900, 100));
    expect(rowKinds()).toEqual(['cmd', 'claude', 'codex']);
    expect(callsOf('term_list')).toEqual([]);
  });

  it('scans at opening when a kind was never scanned, and keeps the answer', async () => {
    await settings({ termScan: FULL_SCAN.slice(0, 3) });
    await act(async () => openTerminalMenu(0, 900, 100));
    await settle();
    expect(callsOf('term_list')).toEqual([{}]);
    expect(panelStore.currentSettings().termScan).toEqual(FULL_SCAN);
    // A kind the scan did not list shows its page label, available.
    await settings({ termScan: [] });
    await settle();
    expect(row('codex').textContent).toContain('Codex CLI');
  });

  it('keeps the old scan when the scan fails', async () => {
    backend.handlers.set('term_list', () => {
      throw 'boom';
    });
    await click(menuCaret());
    await settle();
    await click(menu()!.querySelector('.term-options button')!);
    await settle();
    expect(callsOf('term_list')).toHaveLength(1);
    expect(panelStore.currentSettings().termScan).toEqual(FULL_SCAN);
    expect(toastTexts()).toEqual([]);
  });

  it.each([
    ['the row', 'pwsh', 0, { kind: 'pwsh', path: '/home/u/work', admin: false }],
    ['the admin button', 'cmd', -1, { kind: 'cmd', path: '/home/u/work', admin: true }],
  ])('opens a kind with %s, closes, and remembers the kind', async (_what, kind, at, args) => {
    await act(async () => openTerminalMenu(0, 900, 100));
    const buttons = row(kind).querySelectorAll('button');
    await click(buttons[at < 0 ? buttons.length + at : at]);
    expect(callsOf('term_open')).toEqual([args]);
    expect(menu()).toBeNull();
    expect(panelStore.currentSettings().lastTerm).toBe(kind);
    expect(toastTexts().includes('已送出提權要求,請在認證視窗輸入密碼')).toBe(args.admin);
  });

  it('opens the AI terminal with a shell, and a coding agent under the default shell', async () => {
    await act(async () => openTerminalMenu(0, 900, 100));
    await click(row('cmd').querySelectorAll('button')[1]);
    await act(async () => openTerminalMenu(0, 900, 100));
    await click(row('claude').querySelectorAll('button')[1]);
    expect(callsOf('local_shell_launch')).toEqual([
      { kind: 'cmd', directory: '/home/u/work', theme: null, agent: null },
      // The last kind (pwsh) is a shell: the agent runs under it.
      { kind: 'pwsh', directory: '/home/u/work', theme: null, agent: 'claude' },
    ]);
    expect(callsOf('term_open')).toEqual([]);
  });

  it.each([
    ['the last kind when it is a shell', 'cmd', FULL_SCAN, 'cmd'],
    [
      'the first available of pwsh, powershell, cmd',
      'claude',
      [scanRow('pwsh', false), scanRow('powershell')],
      'powershell',
    ],
    ['powershell without a scan', 'codex', undefined, 'powershell'],
  ])('supervises an agent under %s', async (_what, last, scan, shell) => {
    await settings({ lastTerm: last, termScan: scan });
    await run('term.supervise.codex');
    expect(callsOf('local_shell_launch')).toEqual([
      { kind: shell, directory: '/home/u/work', theme: null, agent: 'codex' },
    ]);
  });

  it.each([
    ['1', 'Digit1', false, { kind: 'cmd', admin: false }],
    // Shift+2 gives "@" on most layouts: the key's place decides.
    ['@', 'Digit2', true, { kind: 'pwsh', admin: true }],
    // A row that is not installed (and hidden) still opens by its digit.
    ['6', 'Numpad6', false, { kind: 'codex', admin: false }],
  ])('opens by key %s (%s, shift %s)', async (key, code, shift, args) => {
    await settings({ hideMissingTerms: true, termScan: [...FULL_SCAN, scanRow('codex', false)] });
    await act(async () => openTerminalMenu(0, 900, 100));
    await press(key, code, shift);
    expect(callsOf('term_open')).toEqual([{ ...args, path: '/home/u/work' }]);
    expect(menu()).toBeNull();
  });

  it('closes on Escape and on a press outside, and leaves other keys alone', async () => {
    await act(async () => openTerminalMenu(0, 900, 100));
    // 3 and 4 were Git Bash and Windows PowerShell's: this system's menu has no row for them.
    await press('7', 'Digit7');
    await press('3', 'Digit3');
    expect(menu()).not.toBeNull();
    await press('Escape', 'Escape');
    expect(menu()).toBeNull();
    await act(async () => openTerminalMenu(0, 900, 100));
    await act(async () => {
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(menu()).toBeNull();
    expect(callsOf('term_open')).toEqual([]);
  });

  it('shows a launch failure as an error toast and keeps the last kind', async () => {
    backend.handlers.set('term_open', () => {
      throw '找不到 PowerShell 7(pwsh)';
    });
    await act(async () => openTerminalMenu(0, 900, 100));
    await press('1', 'Digit1');
    expect(panelStore.get().toasts.at(-1)).toMatchObject({
      text: '找不到 PowerShell 7(pwsh)',
      kind: 'error',
    });
    expect(panelStore.currentSettings().lastTerm).toBe('pwsh');
  });

  it('opens the terminal of an archive in the folder that holds the archive', async () => {
    await showFolder('/home/u/pack.zip>docs');
    await run('term.cmd');
    expect(callsOf('term_open')).toEqual([{ kind: 'cmd', path: '/home/u', admin: false }]);
  });

  it('offers only the SSH terminal on an SFTP folder of a saved connection', async () => {
    await showFolder('sftp://ann@build.example/srv/app');
    await settle();
    expect(document.getElementById('tw-term-open-0')!.title).toBe(
      '開啟 SSH AI 終端 (Ctrl+Shift+T)',
    );
    await act(async () => openTerminalMenu(0, 900, 100));
    expect(menu()!.querySelectorAll('.term-row')).toHaveLength(1);
    expect(menu()!.textContent).toContain('build box · ann@Build.example');
    await press('Enter', 'Enter');
    // The button opens the same terminal.
    await click(document.getElementById('tw-term-open-0')!);
    expect(callsOf('ssh_launch')).toEqual([
      { id: 'c1', theme: null },
      { id: 'c1', theme: null },
    ]);
    expect(callsOf('term_open')).toEqual([]);
  });

  it('refuses an SFTP folder without a saved connection, and the elevated form on any remote', async () => {
    await showFolder('sftp://bob@other.example/x');
    await act(async () => openTerminalMenu(0, 900, 100));
    expect(menu()).toBeNull();
    await run('file.terminal');
    expect(toastTexts().filter((t) => t === '遠端位置無法開啟本機終端機')).toHaveLength(2);
    // The elevated launch asks for a local folder: the gate says no before any command.
    await run('term.admin');
    expect(backend.calls.filter(([n]) => n.startsWith('term_') || n === 'ssh_launch')).toEqual([]);
  });

  it('names the last kind on the button and opens the menu below it', async () => {
    expect(document.getElementById('tw-term-open-0')!.title).toBe(
      '在此開啟 PowerShell 7 (Ctrl+Shift+T)',
    );
    await click(menuCaret());
    expect(terminalMenu.get().open).toMatchObject({ side: 0, y: 6 });
  });
});

describe('the menu placement', () => {
  it.each([
    ['hangs left of the point', 900, 100, 460, { left: 440, top: 100 }],
    ['stays 8 px inside the left edge', 100, 100, 460, { left: 8, top: 100 }],
    ['stays 8 px inside the right edge', 1000, 100, 340, { left: 652, top: 100 }],
    ['rises to keep its height in the window', 900, 700, 460, { left: 440, top: 360 }],
  ])('%s', (_what, x, y, width, at) => {
    expect(menuBox(x, y, width, { width: 1000, height: 800 }, 440)).toEqual({ ...at, width });
  });
});

function menuCaret(): HTMLElement {
  return document.getElementById('tw-term-caret-0')!;
}
