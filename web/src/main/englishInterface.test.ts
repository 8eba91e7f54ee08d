// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// The English interface: the back end's texts reach the user in English wherever they are
// shown, and the marks are drawn as the page's icons, never as emoji.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
});

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend } from '../shell/fake';

import { act, createElement, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Marked } from '../components/Marks';
import { panelStore, type DialogRecord } from '../core/panelStore';
import { answerStoreStart, entry, tab } from '../core/panelStore.fixtures';
import type { JournalRecord } from '../core/records';
import { JobTray } from '../jobs/JobTray';
import { runAction } from './actionRuns';
import { DialogHost } from './DialogHost';
import { Pane } from './Pane';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const han = /\p{Script=Han}/u;
const emoji = /\p{Extended_Pictographic}/u;
// The back end's refusal to write into a zip whose members are encrypted.
const ENCRYPTED_REFUSAL = '這個壓縮檔有密碼保護的項目,不能寫入(無法安全地重新加密)';

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const texts = (selector: string) =>
  [...document.querySelectorAll(selector)].map((e) => e.textContent);

let root: Root;
let host: HTMLElement;

async function show(element: ReactElement): Promise<void> {
  await act(async () => {
    root.render(element);
    await flush();
  });
}

beforeAll(async () => {
  answerStoreStart();
  await panelStore.init();
});

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => {
    panelStore.set({ dialog: null, jobs: {}, conflictPrompts: [] });
    root.unmount();
  });
  host.remove();
  for (const name of ['journal_list', 'journal_preview']) backend.handlers.delete(name);
});

describe('the operation history in English', () => {
  const records: JournalRecord[] = [
    {
      id: 2,
      label: '壓縮成 docs.7z',
      at: 2000,
      action: { kind: 'compress' },
      moveLayoutRecorded: true,
    },
    { id: 1, label: '移動 c.log', at: 1000, action: { kind: 'move' }, moveLayoutRecorded: true },
  ];

  it('shows the stored labels, the undo button and the confirmation in English', async () => {
    backend.handlers.set('journal_list', () => records);
    backend.handlers.set('journal_preview', (args) => ({
      id: Number(args.id),
      label: records.find((r) => r.id === Number(args.id))!.label,
      at: 2000,
      total: 1,
      lines: ['把複製出來的項目移到資源回收筒:/b/docs.7z'],
    }));
    await show(createElement(DialogHost));
    await act(async () => {
      runAction('tool.journal');
      await flush();
    });
    expect(texts('.history-label')).toEqual(['Compress to docs.7z', 'Move c.log']);
    expect($('.tw-dialog-sub')!.textContent).toBe('2 items, newest on top');
    expect($('#tw-journal-undo')!.textContent).toBe('Undo 1 item…');

    await act(async () => {
      $('#tw-journal-undo')!.click();
      await flush();
    });
    expect($('.tw-dialog-sub')!.textContent).toMatch(/^Compress to docs\.7z · /);
    expect($('#tw-undo-confirm')!.textContent).toBe('Undo 1 item');
    expect(document.body.textContent).not.toMatch(han);
  });
});

describe('the multi-extract dialog in English', () => {
  it.each([
    ['one archive', ['/a/docs.zip'], 'Extract docs.zip', '1 item'],
    ['two archives', ['/a/docs.zip', '/a/b.7z'], 'Extract archives', '2 items'],
  ])('names %s', async (_what, paths, title, sub) => {
    await show(createElement(DialogHost));
    await act(async () => {
      panelStore.setDialog({ type: 'multi-extract', paths, dest: '/out', side: 0 });
      await flush();
    });
    expect($('.tw-dialog-title')!.textContent).toBe(title);
    expect($('.tw-dialog-sub')!.textContent).toBe(sub);
  });
});

describe('back-end texts of jobs in English', () => {
  it('shows a failed job row’s error in English', async () => {
    panelStore.trackJob(5, 'copy', 'Copy 1 item');
    await act(async () => {
      panelStore.onJobDone({ id: 5, kind: 'copy', ok: false, error: ENCRYPTED_REFUSAL });
      await flush();
    });
    await show(createElement(JobTray));
    expect($('#tw-job-5 .job-detail')!.textContent).toBe(
      'This archive has password-protected items and cannot be written (they cannot be re-encrypted safely)',
    );
  });

  const dialogs: [string, DialogRecord][] = [
    ['the failed items', { type: 'errors', title: 'x', errors: [ENCRYPTED_REFUSAL] }],
    [
      'a queue result',
      {
        type: 'queue-summary',
        results: [
          {
            qid: 1,
            kind: 'copy',
            label: 'Copy a',
            ok: false,
            cancelled: false,
            error: ENCRYPTED_REFUSAL,
            errors: ['/a/b: 名稱是空的'],
            warnings: [],
            shortened: 0,
            partial: null,
            skipped: 0,
            newConflicts: [],
          },
        ],
      },
    ],
  ];
  it.each(dialogs)('shows %s in English', async (_what, dialog) => {
    await show(createElement(DialogHost));
    await act(async () => {
      panelStore.setDialog(dialog);
      await flush();
    });
    expect(document.body.textContent).toContain('password-protected items');
    expect(document.body.textContent).not.toMatch(han);
  });

  it('shows the queue’s failed item in English', async () => {
    panelStore.applyQueue({
      items: [{ qid: 3, kind: 'copy', label: 'Copy a', state: 'failed', error: ENCRYPTED_REFUSAL }],
      paused: false,
    });
    await show(createElement(DialogHost));
    await act(async () => {
      panelStore.setDialog({ type: 'queue' });
      await flush();
    });
    expect($('#tw-queue-item-3 .queue-note')!.textContent).toContain('password-protected items');
  });
});

describe('the marks', () => {
  it('draws each mark of a text as an icon and keeps the words', async () => {
    await show(createElement('p', null, createElement(Marked, { text: '🔎 Search · 📦 x 🔒' })));
    expect([...host.querySelectorAll('svg')].map((s) => s.dataset.mark)).toEqual([
      '🔎',
      '📦',
      '🔒',
    ]);
    expect(host.textContent).toBe(' Search ·  x ');
  });

  it.each([
    ['an archive', '/home/x.zip>/d', ['📦', '📦', '🔒'], 'Archive'],
    ['a result list', 'search:1', ['🔎', '🔎', '🔎', '🔒'], 'Search results'],
  ])('draws the marks of %s as icons', async (_what, path, marks, footer) => {
    const entries = [entry('a.txt', { encrypted: true })];
    const shown = tab({ path, entries });
    await show(
      createElement(Pane, {
        side: 0,
        pane: { tabs: [shown], active: 0, view: 'detail' },
        active: true,
      }),
    );
    const drawn = [...host.querySelectorAll<SVGElement>('svg.mark-icon')].map(
      (s) => s.dataset.mark,
    );
    expect(drawn.sort()).toEqual([...marks].sort());
    expect(host.textContent).toContain(footer);
    expect(host.textContent).not.toMatch(emoji);
  });
});
