// The AI judging of a result list: the user says in one sentence what they look for, sees what
// would be sent (files, characters, requests, where it goes) and only then agrees to send; the
// answer sorts the found files into yes, maybe and no.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { CheckRow, onEnter, TextField } from '../components/fields';
import { api, errorText } from '../core/api';
import type {
  AiJudgePreview,
  AiJudgeResult,
  DocumentTarget,
  Entry,
  JudgeFileIn,
} from '../core/contract.gen';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { formOf } from './searchJob';

/** Content may be attached only while fewer files than this are listed. */
export const JUDGE_CONTENT_LIMIT = 50;
/** One request carries at most this many files. */
export const JUDGE_BATCH_FILES = 200;

/** The files of a result list as the judge takes them: path, size and date, no folders. */
export function judgeFiles(entries: readonly Entry[]): JudgeFileIn[] {
  return entries
    .filter((e) => !e.isDir && e.name !== '..')
    .map((e) => ({ path: e.name, size: e.size, modified: e.modified, snippets: [] }));
}

/** The number of requests a send makes: one per started batch of files. */
export function judgeRequests(files: number): number {
  return Math.ceil(files / JUDGE_BATCH_FILES);
}

type Step =
  | { step: 'describe' }
  | { step: 'loading' }
  | { step: 'confirm'; preview: AiJudgePreview; target: DocumentTarget }
  | { step: 'sending' }
  | { step: 'done'; result: AiJudgeResult }
  | { step: 'failed'; text: string };

const VERDICT_LABEL: Record<string, string> = { yes: '符合', maybe: '可能', no: '不符合' };

export function JudgeDialog({ dialog }: { dialog: DialogOf<'ai-judge'> }) {
  const [files] = useState(() => {
    const tab = panelStore.activeTab(dialog.side === 1 ? 1 : 0);
    return judgeFiles(tab.path === dialog.list ? tab.entries : []);
  });
  const keyword = formOf(dialog.list)?.content ?? '';
  const [description, setDescription] = useState('');
  const [content, setContent] = useState(false);
  const [state, setState] = useState<Step>({ step: 'describe' });
  const body = useRef<HTMLDivElement>(null);
  const contentAllowed = files.length < JUDGE_CONTENT_LIMIT;

  // After each step the default button (in the footer) or the body takes the focus, so Enter
  // and Esc keep working.
  useEffect(() => {
    if (state.step === 'describe') return;
    const frame = body.current?.closest('[role="dialog"]') ?? body.current?.parentElement;
    (frame?.querySelector<HTMLElement>('[data-default]') ?? body.current)?.focus();
  }, [state.step]);

  const ready = description.trim() !== '' && files.length > 0;
  const previewSend = async () => {
    if (!ready) return;
    setState({ step: 'loading' });
    try {
      const preview = await api.aiJudgePreview(files, content && contentAllowed);
      const target = await api.aiDocumentTarget(null);
      setState({ step: 'confirm', preview, target });
    } catch (err) {
      setState({ step: 'failed', text: errorText(err) });
    }
  };
  const send = async (preview: AiJudgePreview, target: DocumentTarget) => {
    setState({ step: 'sending' });
    try {
      const result = await api.aiJudge(
        keyword,
        description,
        files,
        content && contentAllowed,
        target,
        preview.snapshot,
      );
      setState({ step: 'done', result });
    } catch (err) {
      setState({ step: 'failed', text: errorText(err) });
    }
  };

  const footer = (() => {
    switch (state.step) {
      case 'describe':
        return (
          <>
            <DismissButton>{translateUi('取消')}</DismissButton>
            <button
              id="tw-judge-preview"
              type="button"
              className="tw-button"
              disabled={!ready}
              onClick={() => void previewSend()}
            >
              {translateUi('預覽要送出的內容')}
            </button>
          </>
        );
      case 'confirm':
        return (
          <>
            <DismissButton>{translateUi('取消')}</DismissButton>
            <button
              id="tw-judge-send"
              type="button"
              className="tw-button"
              data-default
              onClick={() => void send(state.preview, state.target)}
            >
              {translateUi('同意並送出')}
            </button>
          </>
        );
      default:
        return <DismissButton>{translateUi('關閉')}</DismissButton>;
    }
  })();

  return (
    <DialogFrame title={translateUi('✦ AI 判斷搜尋結果')} size="medium" footer={footer}>
      <div ref={body} tabIndex={-1} id="tw-judge-body">
        {state.step === 'describe' && (
          <>
            <TextField
              label={translateUi('要找的是什麼(一句話)')}
              id="tw-judge-description"
              autoFocus
              value={description}
              onChange={(e) => setDescription(e.target.value)}
              onKeyDown={onEnter(() => void previewSend())}
            />
            <CheckRow
              id="tw-judge-content"
              label={translateUi('附上符合的行與檔案開頭(少於 50 個檔案時)')}
              checked={content && contentAllowed}
              onChange={(on) => setContent(on)}
            />
            <p className="dialog-note">
              {files.length === 0
                ? translateUi('沒有搜尋結果可以判斷:請先搜尋')
                : contentAllowed
                  ? translateUi('預設只送出路徑、大小與日期。')
                  : translateUi('檔案有 {0} 個,不能附上內容。', formatNumber(files.length))}
            </p>
          </>
        )}
        {(state.step === 'loading' || state.step === 'sending') && (
          <p className="dialog-note">{translateUi('AI 思考中…')}</p>
        )}
        {state.step === 'confirm' && (
          <div id="tw-judge-confirm">
            <p>{translateUi('AI 判斷會送出:')}</p>
            <p>
              {translateUi(
                '{0} 個檔案、{1} 個字元,分 {2} 次請求;略過 {3} 個',
                formatNumber(state.preview.files),
                formatNumber(state.preview.chars),
                formatNumber(judgeRequests(state.preview.files)),
                formatNumber(state.preview.skipped),
              )}
            </p>
            <p>{translateUi('送往 {0} · {1}', state.target.host, state.target.model)}</p>
          </div>
        )}
        {state.step === 'failed' && (
          <p className="dialog-error" id="tw-judge-error">
            {state.text}
          </p>
        )}
        {state.step === 'done' && (
          <div id="tw-judge-result">
            <p>
              {translateUi(
                '判斷了 {0} 個檔案;沒回答 {1} 個,無效 {2} 個;約 {3} tokens。',
                formatNumber(state.result.sent),
                formatNumber(state.result.missing),
                formatNumber(state.result.ignored),
                formatNumber(state.result.promptTokens + state.result.completionTokens),
              )}
            </p>
            <ul className="judge-verdicts">
              {state.result.verdicts.map((v) => (
                <li key={v.file} className={`judge-${v.verdict}`}>
                  <strong>{translateUi(VERDICT_LABEL[v.verdict] ?? v.verdict)}</strong>{' '}
                  {files[v.file]?.path ?? ''}
                  {v.why ? ` — ${v.why}` : ''}
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
