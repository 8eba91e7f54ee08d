// @vitest-environment happy-dom
// The compare window's AI explanation against the fake back end: nothing is sent before
// "同意並送出", the confirmed target and snapshot go back unchanged, a changed file previews
// again, and equal texts never reach the explanation.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
import { backend, callsOf, resetBackend } from '../shell/fake';

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { DiffExplainPreview } from '../core/contract.gen';
import { ExplainPanel } from './ExplainPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const preview: DiffExplainPreview = {
  snapshot: 'a'.repeat(64),
  hunks: 2,
  totalHunks: 2,
  chars: 75,
  truncated: false,
  fileSent: true,
  fileChars: 900,
  oldName: 'old.txt',
  newName: 'new.txt',
};
const target = {
  provider: 'deepseek',
  host: 'api.deepseek.test',
  base: 'https://api.deepseek.test/v1',
  route: '',
  model: 'deepseek-chat',
  textBytes: 980000,
  questionBytes: 4096,
  webSearch: false,
};

let root: Root | null = null;
const settle = () => act(async () => {});
const press = (key: string) =>
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });

async function open(onClose = () => {}) {
  root = createRoot(document.body.appendChild(document.createElement('div')));
  await act(async () =>
    root!.render(
      createElement(ExplainPanel, {
        left: '/a/old.txt',
        right: '/a/new.txt',
        ignoreCase: false,
        ignoreSpace: true,
        onClose,
        onRow: () => {},
      }),
    ),
  );
  await settle();
}

afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  resetBackend();
});

describe('the AI explanation of a compare', () => {
  it('sends only after consent, with the confirmed target and snapshot', async () => {
    backend.handlers.set('ed_ai_explain_preview', () => preview);
    backend.handlers.set('ai_document_target', () => target);
    backend.handlers.set('ed_ai_explain', () => ({
      summary: '改了兩處',
      items: [
        { id: 0, kind: 'fix', importance: 'high', text: '修正', row: 4, leftLine: 5, rightLine: 5 },
      ],
      hunks: 2,
      totalHunks: 2,
      truncated: false,
      unexplained: 1,
      dropped: 0,
      promptTokens: 0,
      completionTokens: 0,
    }));
    await open();
    const panel = document.querySelector('#tw-ed-explain')!;
    expect(panel.textContent).toContain('AI 解讀會送出:');
    expect(panel.textContent).toContain('送到 deepseek · api.deepseek.test · 模型 deepseek-chat');
    expect(callsOf('ed_ai_explain')).toEqual([]);
    expect(document.activeElement?.id).toBe('tw-ed-explain-send');
    await press('Enter');
    await settle();
    expect(callsOf('ed_ai_explain')).toEqual([
      {
        left: '/a/old.txt',
        right: '/a/new.txt',
        ignoreCase: false,
        ignoreSpace: true,
        target,
        snapshot: preview.snapshot,
      },
    ]);
    expect(panel.textContent).toContain('修正');
    expect(panel.textContent).toContain('1 段差異 AI 沒有說明');
  });

  it('previews again after a changed file and closes with Esc', async () => {
    backend.handlers.set('ed_ai_explain_preview', () => preview);
    backend.handlers.set('ai_document_target', () => target);
    backend.handlers.set('ed_ai_explain', () => {
      throw { kind: 'snapshotChanged' };
    });
    const onClose = vi.fn();
    await open(onClose);
    await press('Enter');
    await settle();
    expect(callsOf('ed_ai_explain_preview')).toHaveLength(2);
    expect(document.querySelector('#tw-ed-explain-send')).not.toBeNull();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      '檔案內容已變更。請重新預覽並確認送出。',
    );
    await press('Escape');
    expect(onClose).toHaveBeenCalled();
  });

  it('never asks the AI about equal texts', async () => {
    backend.handlers.set('ed_ai_explain_preview', () => ({ ...preview, hunks: 0, totalHunks: 0 }));
    await open();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      '兩個檔案的文字行沒有差異,不需要解讀',
    );
    expect(callsOf('ai_document_target')).toEqual([]);
    expect(callsOf('ed_ai_explain')).toEqual([]);
  });
});
