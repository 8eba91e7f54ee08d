// The compare window's AI explanation, in two steps so that nothing leaves before the user has
// seen it: the preview names what would be sent and where ("AI 解讀會送出:"); only "同意並送出"
// sends, with the confirmed target and the preview's snapshot, and each hunk's explanation is
// listed beside the rows it starts at.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api, errorText } from '../core/api';
import type { DiffExplainPreview, DiffExplanation, DocumentTarget } from '../core/contract.gen';
import { translateBackend, translateUi } from '../core/lang';

type State =
  | { step: 'loading' }
  | { step: 'confirm'; preview: DiffExplainPreview; target: DocumentTarget }
  | { step: 'sending' }
  | { step: 'done'; result: DiffExplanation }
  | { step: 'failed'; text: string };

const NO_DIFFERENCE = '兩個檔案的文字行沒有差異,不需要解讀';

export function ExplainPanel({
  left,
  right,
  ignoreCase,
  ignoreSpace,
  onClose,
  onRow,
}: {
  left: string;
  right: string;
  ignoreCase: boolean;
  ignoreSpace: boolean;
  onClose: () => void;
  onRow: (row: number) => void;
}) {
  const [state, setState] = useState<State>({ step: 'loading' });
  const [round, setRound] = useState(0);
  // Why the user is asked again, after what was confirmed stopped holding.
  const [notice, setNotice] = useState<string | null>(null);
  const panel = useRef<HTMLElement>(null);

  useEffect(() => {
    let live = true;
    setState({ step: 'loading' });
    (async () => {
      try {
        const preview = await api.edAiExplainPreview(left, right, ignoreCase, ignoreSpace);
        if (preview.hunks === 0) {
          if (live) setState({ step: 'failed', text: translateBackend(NO_DIFFERENCE) });
          return;
        }
        const target = (await api.aiDocumentTarget(null)) as DocumentTarget;
        if (live) setState({ step: 'confirm', preview, target });
      } catch (err) {
        if (live) setState({ step: 'failed', text: errorText(err) });
      }
    })();
    return () => {
      live = false;
    };
  }, [left, right, ignoreCase, ignoreSpace, round]);

  useEffect(() => {
    (panel.current?.querySelector<HTMLElement>('[data-default]') ?? panel.current)?.focus();
  }, [state.step]);

  const send = async (preview: DiffExplainPreview, target: DocumentTarget) => {
    setState({ step: 'sending' });
    try {
      const result = await api.edAiExplain(
        left,
        right,
        ignoreCase,
        ignoreSpace,
        target,
        preview.snapshot,
      );
      setState({ step: 'done', result });
    } catch (err) {
      const kind = (err as { kind?: unknown } | null)?.kind;
      // What was confirmed no longer holds: preview and ask again, nothing was sent.
      if (kind === 'snapshotChanged' || kind === 'targetChanged') {
        setNotice(errorText(err));
        setRound((r) => r + 1);
      } else setState({ step: 'failed', text: errorText(err) });
    }
  };

  const keys = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (e.key === 'Enter' && state.step === 'confirm' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send(state.preview, state.target);
    }
  };

  return (
    <section
      ref={panel}
      id="tw-ed-explain"
      className="ed-explain"
      role="dialog"
      tabIndex={-1}
      aria-label={translateUi('AI 解讀差異')}
      onKeyDown={keys}
    >
      {state.step === 'loading' && <p>{translateUi('正在整理要送出的差異…')}</p>}
      {state.step === 'confirm' && (
        <>
          {notice && (
            <p className="ed-compare-error" role="alert">
              {notice}
            </p>
          )}
          <p className="ed-explain-head">{translateUi('AI 解讀會送出:')}</p>
          <ul className="ed-explain-figures">
            <li>
              {translateUi(
                '{0} 段差異(共 {1} 段),{2} 個字元',
                state.preview.hunks,
                state.preview.totalHunks,
                state.preview.chars,
              )}
              {state.preview.truncated && ` · ${translateUi('部分段落只送出前面的行')}`}
            </li>
            <li>
              {state.preview.fileSent
                ? translateUi(
                    '連同新檔案 {0} 的全文({1} 個字元)',
                    state.preview.newName,
                    state.preview.fileChars,
                  )
                : translateUi(
                    '新檔案 {0} 太大({1} 個字元),不送出全文',
                    state.preview.newName,
                    state.preview.fileChars,
                  )}
            </li>
            <li>
              {translateUi(
                '送到 {0} · {1} · 模型 {2}',
                state.target.provider,
                state.target.host,
                state.target.model,
              )}
            </li>
          </ul>
          <p className="ed-explain-note">{translateUi('AI 只會說明,不會改動檔案。')}</p>
          <button
            id="tw-ed-explain-send"
            type="button"
            className="tw-button primary"
            data-default
            disabled={state.target.host === '' || state.target.model === ''}
            onClick={() => void send(state.preview, state.target)}
          >
            {translateUi('同意並送出')}
          </button>{' '}
          <button type="button" className="tw-button" onClick={onClose}>
            {translateUi('取消 (Esc)')}
          </button>
        </>
      )}
      {state.step === 'sending' && <p>{translateUi('AI 解讀中…')}</p>}
      {state.step === 'failed' && (
        <>
          <p className="ed-compare-error" role="alert">
            {state.text}
          </p>
          <button type="button" className="tw-button" data-default onClick={onClose}>
            {translateUi('關閉 (Esc)')}
          </button>
        </>
      )}
      {state.step === 'done' && (
        <>
          {state.result.summary !== '' && (
            <p className="ed-explain-summary">{state.result.summary}</p>
          )}
          <ol className="ed-explain-items">
            {state.result.items.map((item) => (
              <li key={item.id} data-kind={item.kind} data-importance={item.importance}>
                <button type="button" className="ed-explain-at" onClick={() => onRow(item.row)}>
                  {translateUi('第 {0} 行', item.rightLine || item.leftLine)}
                </button>{' '}
                <span className="ed-explain-kind">[{item.kind}]</span> {item.text}
              </li>
            ))}
          </ol>
          {state.result.unexplained > 0 && (
            <p className="ed-explain-note">
              {translateUi('{0} 段差異 AI 沒有說明', state.result.unexplained)}
            </p>
          )}
          <button type="button" className="tw-button" data-default onClick={onClose}>
            {translateUi('關閉 (Esc)')}
          </button>
        </>
      )}
    </section>
  );
}
