// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf } from '../shell/fake';
import { lastToastId, toastsAfter } from '../main/toastMarks';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { defaultRenameRules } from '../core/api';
import { answerStoreStart, entry } from '../core/panelStore.fixtures';
import { panelStore } from '../core/panelStore';
import type { RenameInput, RenameRow, RenameRules, RenameStatus } from '../core/records';
import { runAction } from '../main/actionRuns';
import { DialogHost } from '../main/DialogHost';
import { canApply, LatestRequest, PREVIEW_DELAY_MS, readCounter } from './renamePlan';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const FOLDER = '/home/u/pics';
const LISTING = [entry('a.jpg', { modified: 111 }), entry('b.jpg'), entry('trip/')];

function row(name: string, newName: string, status: RenameStatus = 'ok', message = ''): RenameRow {
  return { path: `${FOLDER}/${name}`, oldName: name, newName, status, message };
}

/** A preview answer: every input under `name(oldName, index)`, "ok" when it changes. */
function previewWith(name: (old: string, i: number) => string) {
  return (args: Record<string, unknown>) =>
    (args.inputs as RenameInput[]).map((input, i) => {
      const old = input.path.slice(input.path.lastIndexOf('/') + 1);
      const next = name(old, i);
      return row(old, next, next === old ? 'same' : 'ok');
    });
}

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

/** Lets the preview pause run out and the answers arrive. */
async function pause(): Promise<void> {
  await act(async () => {
    vi.advanceTimersByTime(PREVIEW_DELAY_MS + 10);
    await flush();
  });
}

let toastMark = 0;

const toastTexts = () => toastsAfter(toastMark);

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const applyButton = () => $('#tw-rename-apply') as HTMLButtonElement;

/** The rows as shown: old name, new name, status text. */
function shownRows(): string[][] {
  return [...document.querySelectorAll('#tw-rename-rows tbody tr')].map((tr) => [
    tr.querySelector('.rename-old')!.textContent!,
    (tr.querySelector('.rename-new') as HTMLInputElement).value,
    tr.querySelector('.rename-state')!.textContent!,
  ]);
}

/** Types into a controlled field as a user would. */
async function type(el: HTMLElement | null, value: string): Promise<void> {
  const input = el as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await flush();
  });
}

async function click(el: HTMLElement | null): Promise<void> {
  await act(async () => {
    el!.click();
    await flush();
  });
}

async function openWith(selected: string[], cursor: string | null = null): Promise<void> {
  await act(async () => {
    panelStore.patchTab(0, { selected: new Set(selected), cursor });
    runAction('tool.rename', 0);
    await flush();
  });
}

let root: Root | null = null;
let host: HTMLElement;

beforeAll(async () => {
  answerStoreStart((path) => (path === FOLDER ? LISTING : []));
  await panelStore.init();
  await panelStore.navigate(0, FOLDER);
  panelStore.setSide(0);
});

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  for (const name of ['rename_preview', 'rename_check', 'rename_apply'])
    backend.handlers.delete(name);
  backend.handlers.set(
    'rename_preview',
    previewWith((old) => old),
  );
  toastMark = lastToastId();
  backend.calls.length = 0;
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(createElement(DialogHost)));
});

afterEach(async () => {
  await act(async () => {
    panelStore.setDialog(null);
    root?.unmount();
  });
  root = null;
  host.remove();
  vi.useRealTimers();
});

describe('opening the batch rename', () => {
  it.each([
    [
      'the selection, in listing order',
      ['trip', 'a.jpg'],
      'b.jpg',
      [
        { path: `${FOLDER}/a.jpg`, modified: 111, isDir: false },
        { path: `${FOLDER}/trip`, modified: 1000, isDir: true },
      ],
    ],
    [
      'the cursor item without a selection',
      [],
      'b.jpg',
      [{ path: `${FOLDER}/b.jpg`, modified: 1000, isDir: false }],
    ],
  ])('takes %s and previews it with the default rules', async (_what, selected, cursor, inputs) => {
    await openWith(selected, cursor);
    expect(callsOf('rename_preview')).toEqual([]);
    await pause();
    expect(callsOf('rename_preview')).toEqual([{ inputs, rules: defaultRenameRules() }]);
    expect(shownRows().map(([, , status]) => status)).toEqual(inputs.map(() => '不變'));
    // Nothing changes: nothing to apply.
    expect(applyButton().disabled).toBe(true);
  });

  it('asks for a selection when the cursor is on the parent row', async () => {
    await openWith([], '..');
    expect(panelStore.get().dialog).toBeNull();
    expect(toastTexts()).toEqual(['先選取要重新命名的項目']);
  });
});

describe('the batch rename dialog', () => {
  it('previews once after typing stops, and applies the rows with the batch label', async () => {
    backend.handlers.set('rename_preview', (args) =>
      previewWith((old, i) =>
        (args.rules as RenameRules).nameMask === 'IMG_[C]'
          ? `IMG_${i + 1}${old.slice(old.lastIndexOf('.'))}`
          : old,
      )(args),
    );
    backend.handlers.set('rename_apply', () => 2);
    await openWith(['a.jpg', 'b.jpg']);
    await pause();
    backend.calls.length = 0;

    for (const text of ['I', 'IMG_', 'IMG_[C]']) await type($('#tw-rename-name-mask'), text);
    expect(applyButton().disabled).toBe(true);
    await pause();
    expect(callsOf('rename_preview').map((a) => (a.rules as RenameRules).nameMask)).toEqual([
      'IMG_[C]',
    ]);
    expect(shownRows()).toEqual([
      ['a.jpg', 'IMG_1.jpg', '會改名'],
      ['b.jpg', 'IMG_2.jpg', '會改名'],
    ]);
    expect($('#tw-rename-summary')!.textContent).toBe('2 個會改名,0 個不變,0 個有問題');

    await click(applyButton());
    expect(callsOf('rename_apply')).toEqual([
      {
        items: [row('a.jpg', 'IMG_1.jpg'), row('b.jpg', 'IMG_2.jpg')],
        label: '批次重新命名 2 個項目',
      },
    ]);
    expect(toastTexts()).toEqual(['已重新命名 2 個項目(Ctrl+Z 可復原)']);
    expect(panelStore.get().dialog).toBeNull();
    expect(callsOf('list_dir')).toHaveLength(2);
  });

  it('rechecks a name typed by hand and holds the batch while a row is in error', async () => {
    backend.handlers.set(
      'rename_preview',
      previewWith((old) => old.toUpperCase()),
    );
    backend.handlers.set('rename_check', (args) =>
      (args.items as RenameRow[]).map((r) =>
        r.newName === 'b.jpg' ? { ...r, status: 'exists', message: '資料夾內已有同名檔案' } : r,
      ),
    );
    await openWith(['a.jpg', 'b.jpg']);
    await pause();
    expect(applyButton().disabled).toBe(false);

    await type(document.querySelectorAll<HTMLElement>('.rename-new')[0], 'b.jpg');
    await pause();
    expect(callsOf('rename_check')).toEqual([
      { items: [row('a.jpg', 'b.jpg'), row('b.jpg', 'B.JPG')] },
    ]);
    expect(shownRows()[0]).toEqual(['a.jpg', 'b.jpg', '已存在']);
    expect($('.rename-message')!.textContent).toBe('資料夾內已有同名檔案');
    expect($('#tw-rename-summary')!.textContent).toBe('1 個會改名,0 個不變,1 個有問題');
    expect(applyButton().disabled).toBe(true);
  });

  it('keeps the rows and shows the reason when a preview fails', async () => {
    const regexError = '規則運算式錯誤: unclosed group';
    await openWith(['a.jpg']);
    backend.handlers.set(
      'rename_preview',
      previewWith(() => 'x.jpg'),
    );
    await type($('#tw-rename-search'), 'a');
    await pause();
    backend.handlers.set('rename_preview', () => {
      throw regexError;
    });
    await click($('#tw-rename-regex'));
    await type($('#tw-rename-search'), '(');
    await pause();
    expect($('#tw-rename-error')!.textContent).toBe(regexError);
    expect(shownRows()).toEqual([['a.jpg', 'x.jpg', '會改名']]);
    expect(callsOf('rename_preview').at(-1)!.rules).toMatchObject({ useRegex: true, search: '(' });

    backend.handlers.set(
      'rename_preview',
      previewWith(() => 'y.jpg'),
    );
    await type($('#tw-rename-search'), '(a)');
    await pause();
    expect($('#tw-rename-error')).toBeNull();
    expect(shownRows()).toEqual([['a.jpg', 'y.jpg', '會改名']]);
  });

  it('stays open with the reason when the batch fails, and checks the rows again', async () => {
    const taken = 'a.jpg:「x.jpg」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)';
    backend.handlers.set(
      'rename_preview',
      previewWith(() => 'x.jpg'),
    );
    backend.handlers.set('rename_apply', () => {
      throw taken;
    });
    backend.handlers.set('rename_check', (args) =>
      (args.items as RenameRow[]).map((r) => ({ ...r, status: 'exists' })),
    );
    await openWith(['a.jpg']);
    await pause();
    await click(applyButton());
    expect($('#tw-rename-error')!.textContent).toBe(taken);
    expect(panelStore.get().dialog?.type).toBe('rename-tool');
    await pause();
    expect(callsOf('rename_check')).toHaveLength(1);
    expect(shownRows()).toEqual([['a.jpg', 'x.jpg', '已存在']]);
    // The reason stays until the user changes something.
    expect($('#tw-rename-error')!.textContent).toBe(taken);
    expect(toastTexts()).toEqual([]);
  });
});

describe('the AI tab', () => {
  async function openAiWith(selected: string[]): Promise<void> {
    await act(async () => {
      panelStore.patchTab(0, { selected: new Set(selected), cursor: null });
      runAction('tool.rename.ai', 0);
      await flush();
    });
  }

  /** Types the instruction and presses Enter in it, letting the answers arrive. */
  async function ask(instruction: string): Promise<void> {
    const field = $('#tw-rename-ai-instruction');
    await type(field, instruction);
    await act(async () => {
      field!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await flush();
    });
    await pause();
  }

  beforeEach(() => {
    backend.handlers.set('ai_status', () => ({ hasKey: true }));
    backend.handlers.set('ai_suggest', () => ({
      items: [row('a.jpg', '01-a.jpg'), row('b.jpg', '02-b.jpg')],
      promptTokens: 10,
      completionTokens: 4,
    }));
    backend.handlers.set('rename_apply', () => 2);
  });
  afterEach(() => {
    for (const name of ['ai_status', 'ai_suggest', 'rename_apply']) backend.handlers.delete(name);
  });

  it('sends the rows with their sizes and the scope in force, and renames as an AI batch', async () => {
    await act(async () => {
      await panelStore.updateSettings({ aiScope: { depth: 2.4, size: true, newest: 1 } });
    });
    await openAiWith(['a.jpg', 'b.jpg']);
    // The preview of the default rules is still under way when the AI is asked: it must not
    // replace the proposals when it comes back.
    await ask('number them');
    expect(callsOf('ai_suggest')).toEqual([
      {
        instruction: 'number them',
        files: [
          { path: `${FOLDER}/a.jpg`, isDir: false, size: 10, modified: expect.any(String) },
          { path: `${FOLDER}/b.jpg`, isDir: false, size: 10, modified: expect.any(String) },
        ],
        model: null,
        scope: { depth: 2, size: true, newest: false, exts: false },
      },
    ]);
    expect(shownRows()).toEqual([
      ['a.jpg', '01-a.jpg', '會改名'],
      ['b.jpg', '02-b.jpg', '會改名'],
    ]);
    expect(document.activeElement).toBe(applyButton());
    await click(applyButton());
    expect(callsOf('rename_apply')).toEqual([
      {
        items: [row('a.jpg', '01-a.jpg'), row('b.jpg', '02-b.jpg')],
        label: 'AI 批次重新命名 2 個項目',
      },
    ]);
  });

  it('goes back to a rules batch when a rule changes after the answer', async () => {
    backend.handlers.set(
      'rename_preview',
      previewWith((old) => `x-${old}`),
    );
    await openAiWith(['a.jpg', 'b.jpg']);
    await ask('number them');
    await click($('#tw-rename-tab-rules'));
    await type($('#tw-rename-search'), 'a');
    await pause();
    expect(shownRows().map(([, name]) => name)).toEqual(['x-a.jpg', 'x-b.jpg']);
    await click(applyButton());
    expect(callsOf('rename_apply')[0].label).toBe('批次重新命名 2 個項目');
  });

  it.each([
    ['no key', { kind: 'noKey', detail: 'DeepSeek' }, 'nokey', null],
    [
      'a remote item',
      { kind: 'parse', detail: 'AI 重新命名尚不支援遠端位置,請先切到本機資料夾' },
      null,
      /遠端位置/,
    ],
  ])(
    'on %s shows the gate or the reason and keeps the rows',
    async (_what, failure, gate, text) => {
      backend.handlers.set('ai_suggest', () => {
        throw failure;
      });
      await openAiWith(['a.jpg']);
      await pause();
      await ask('number them');
      const dialog = panelStore.get().dialog;
      if (gate) expect(dialog).toEqual({ type: 'ai-gate', reason: gate });
      else {
        expect(dialog?.type).toBe('rename-tool');
        expect($('#tw-rename-error')!.textContent).toMatch(text!);
        expect(shownRows()).toEqual([['a.jpg', 'a.jpg', '不變']]);
      }
    },
  );
});

describe('rename plan helpers', () => {
  it.each<[string, RenameStatus[], boolean]>([
    ['all unchanged', ['same', 'same'], false],
    ['a change among unchanged rows', ['ok', 'same'], true],
    ['a change beside a duplicate', ['ok', 'duplicate'], false],
    ['a change beside an existing name', ['ok', 'exists'], false],
    ['a change beside an invalid name', ['ok', 'invalid'], false],
    ['no rows', [], false],
  ])('canApply: %s', (_what, statuses, expected) => {
    expect(canApply(statuses.map((s, i) => row(`${i}`, `n${i}`, s)))).toBe(expected);
  });

  it.each([
    ['whole numbers', { start: '10', step: '-5', digits: '3' }, { start: 10, step: -5, digits: 3 }],
    ['unreadable text keeps the last value', { start: '', step: '1.5', digits: 'x' }, null],
    [
      'digits held to the offered range',
      { start: '1', step: '1', digits: '40' },
      { start: 1, step: 1, digits: 9 },
    ],
    [
      'digits below the range',
      { start: '-3', step: '+2', digits: '0' },
      { start: -3, step: 2, digits: 1 },
    ],
  ])('readCounter: %s', (_what, fields, expected) => {
    const now = { start: 7, step: 2, digits: 4 };
    expect(readCounter(fields, now)).toEqual(expected === null ? now : { ...now, ...expected });
  });

  it('LatestRequest answers only the newest request', async () => {
    const runner = new LatestRequest<string>(10);
    const answers: ((v: string) => void)[] = [];
    const seen: string[] = [];
    const request = () => new Promise<string>((done) => answers.push(done));
    runner.schedule(
      request,
      (v) => seen.push(v),
      () => undefined,
    );
    vi.advanceTimersByTime(20);
    runner.schedule(
      request,
      (v) => seen.push(v),
      () => undefined,
    );
    vi.advanceTimersByTime(20);
    answers[1]('second');
    answers[0]('first');
    await flush();
    expect(seen).toEqual(['second']);
  });
});
