// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

// The back end is a fake: command handlers by name, the calls made, and the event listeners.
vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf } from '../shell/fake';
import { lastToastId } from '../main/toastMarks';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { panelStore } from '../core/panelStore';
import { answerStoreStart } from '../core/panelStore.fixtures';
import type { JournalPreview, JournalRecord } from '../core/records';
import { runAction } from '../main/actionRuns';
import { DialogHost } from '../main/DialogHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOTHING = '沒有可以復原的操作';

function record(id: number, label: string, kind = 'copy'): JournalRecord {
  return { id, label, at: Date.UTC(2024, 4, id), action: { kind }, moveLayoutRecorded: true };
}

function preview(id: number, lines: string[], total = lines.length): JournalPreview {
  return { id, label: `op ${id}`, at: Date.UTC(2024, 4, id), total, lines };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

let toastMark = 0;

function toasts(): { kind: string; text: string }[] {
  return panelStore
    .get()
    .toasts.filter((t) => t.id > toastMark)
    .map(({ kind, text }) => ({ kind, text }));
}

async function run(action: string): Promise<void> {
  await act(async () => {
    runAction(action);
    await flush();
  });
}

async function click(el: Element | null): Promise<void> {
  expect(el).not.toBeNull();
  await act(async () => {
    (el as HTMLElement).click();
    await flush();
  });
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const texts = (selector: string) =>
  [...document.querySelectorAll(selector)].map((e) => e.textContent);

let root: Root | null = null;
let host: HTMLElement;

beforeAll(async () => {
  answerStoreStart();
  await panelStore.init();
});

beforeEach(async () => {
  for (const name of ['journal_list', 'journal_preview', 'journal_undo'])
    backend.handlers.delete(name);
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
});

describe('Ctrl+Z', () => {
  it('previews the newest record, undoes that record on confirmation and lists both panels again', async () => {
    backend.handlers.set('journal_preview', () =>
      preview(7, ['把複製出來的項目移到資源回收筒:/b/x.txt']),
    );
    backend.handlers.set('journal_undo', () => '複製 1 個項目:已復原 1 項');
    await run('tool.undo');
    expect(callsOf('journal_preview')).toEqual([{}]);
    expect($('.tw-dialog-title')!.textContent).toBe('確定要復原嗎?');
    expect($('.tw-dialog-sub')!.textContent).toContain('op 7');
    expect(texts('.history-lines li')).toEqual(['把複製出來的項目移到資源回收筒:/b/x.txt']);
    expect($('#tw-undo-confirm')!.textContent).toBe('復原這 1 項');

    backend.calls.length = 0;
    await click($('#tw-undo-confirm'));
    expect(callsOf('journal_undo')).toEqual([{ id: 7 }]);
    expect(toasts()).toEqual([{ kind: 'ok', text: '複製 1 個項目:已復原 1 項' }]);
    expect(panelStore.get().dialog).toBeNull();
    expect(callsOf('list_dir')).toHaveLength(2);
  });

  it('says so when nothing can be undone, without a dialog', async () => {
    backend.handlers.set('journal_preview', () => {
      throw NOTHING;
    });
    await run('tool.undo');
    expect(panelStore.get().dialog).toBeNull();
    expect(toasts()).toEqual([{ kind: 'error', text: NOTHING }]);
  });

  it('keeps the confirmation open with the reason when the undo fails, and cancel undoes nothing', async () => {
    backend.handlers.set('journal_preview', () => preview(3, ['a', 'b'], 1000));
    backend.handlers.set('journal_undo', () => {
      throw '項目在操作後已變更，停止復原：/b/x.txt';
    });
    await run('tool.undo');
    // The back end lists the first lines only; the rest are counted.
    expect(texts('.history-lines li')).toEqual(['a', 'b']);
    expect(document.body.textContent).toContain('另有 998 項沒有列出');
    expect($('#tw-undo-confirm')!.textContent).toBe('復原這 1,000 項');

    await click($('#tw-undo-confirm'));
    expect($('#tw-undo-error')!.textContent).toBe('項目在操作後已變更，停止復原：/b/x.txt');
    expect(panelStore.get().dialog?.type).toBe('undo-confirm');
    expect(callsOf('list_dir')).toEqual([]);

    await click($('#tw-undo-cancel'));
    expect(panelStore.get().dialog).toBeNull();
    expect(callsOf('journal_undo')).toHaveLength(1);
  });
});

describe('the operation history', () => {
  const RECORDS = [record(9, 'sftp copy', 'sftpCopy'), record(8, 'rename 2'), record(5, 'copy 3')];

  it('lists the records newest first, previews the selected one and undoes it after the confirmation', async () => {
    backend.handlers.set('journal_list', () => RECORDS);
    backend.handlers.set('journal_preview', (args) =>
      preview(Number(args.id), [`line ${args.id}`]),
    );
    backend.handlers.set('journal_undo', () => 'done');
    await run('tool.journal');
    expect(texts('.history-label')).toEqual(['sftp copy', 'rename 2', 'copy 3']);
    // A remote record is listed, never previewed.
    expect($('#tw-journal-preview')!.textContent).toContain('不能在這裡復原');
    expect(callsOf('journal_preview')).toEqual([]);
    expect(($('#tw-journal-undo') as HTMLButtonElement).disabled).toBe(true);

    await click($('#tw-journal-row-2'));
    expect(callsOf('journal_preview')).toEqual([{ id: 5 }]);
    expect(texts('#tw-journal-preview li')).toEqual(['line 5']);

    await click($('#tw-journal-undo'));
    expect($('.tw-dialog-title')!.textContent).toBe('確定要復原嗎?');
    // Cancel leads back to the history.
    await click($('#tw-undo-cancel'));
    expect(panelStore.get().dialog?.type).toBe('journal');
    expect(callsOf('journal_undo')).toEqual([]);

    await click($('#tw-journal-row-1'));
    await click($('#tw-journal-undo'));
    backend.handlers.set('journal_list', () => [RECORDS[0], RECORDS[2]]);
    await click($('#tw-undo-confirm'));
    expect(callsOf('journal_undo')).toEqual([{ id: 8 }]);
    // Back in the history, which shows what is left.
    expect(panelStore.get().dialog?.type).toBe('journal');
    expect(texts('.history-label')).toEqual(['sftp copy', 'copy 3']);
  });

  it('shows only the preview of the record selected last when answers come back out of order', async () => {
    const answers: ((p: JournalPreview) => void)[] = [];
    backend.handlers.set('journal_list', () => [record(2, 'two'), record(1, 'one')]);
    backend.handlers.set(
      'journal_preview',
      () => new Promise<JournalPreview>((done) => answers.push(done)),
    );
    await run('tool.journal');
    await click($('#tw-journal-row-1'));
    expect(answers).toHaveLength(2);
    await act(async () => {
      answers[1](preview(1, ['for one']));
      await flush();
      answers[0](preview(2, ['for two']));
      await flush();
    });
    expect(texts('#tw-journal-preview li')).toEqual(['for one']);
    expect($('#tw-journal-undo')!.textContent).toBe('復原這 1 項…');
  });

  it('takes the keyboard: arrows choose the record, Enter asks to undo it', async () => {
    backend.handlers.set('journal_list', () => [record(2, 'two'), record(1, 'one')]);
    backend.handlers.set('journal_preview', (args) => preview(Number(args.id), ['x']));
    await run('tool.journal');
    const list = $('#tw-journal-list')!;
    expect(document.activeElement).toBe(list);
    for (const key of ['ArrowDown', 'ArrowDown', 'Enter'])
      await act(async () => {
        list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
        await flush();
      });
    expect(callsOf('journal_preview')).toEqual([{ id: 2 }, { id: 1 }]);
    expect(panelStore.get().dialog).toMatchObject({
      type: 'undo-confirm',
      preview: { id: 1 },
      fromJournal: true,
    });
  });

  it.each([
    ['an empty journal', () => [], '還沒有可以復原的操作紀錄'],
    [
      'an unreadable journal',
      () => {
        throw '復原紀錄無法讀取，已保留原檔並停止寫入。';
      },
      '復原紀錄無法讀取，已保留原檔並停止寫入。',
    ],
  ])('tells about %s', async (_what, answer, text) => {
    backend.handlers.set('journal_list', answer);
    await run('tool.journal');
    expect($('.tw-dialog-body')!.textContent).toBe(text);
    expect(($('#tw-journal-undo') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows why a record cannot be previewed', async () => {
    const warning = '這筆舊紀錄無法確認資料夾是否曾合併，請手動移回需要的檔案。';
    backend.handlers.set('journal_list', () => [record(4, 'old move', 'move')]);
    backend.handlers.set('journal_preview', () => {
      throw warning;
    });
    await run('tool.journal');
    expect($('#tw-journal-preview [role="alert"]')!.textContent).toBe(warning);
    expect(($('#tw-journal-undo') as HTMLButtonElement).disabled).toBe(true);
  });
});
