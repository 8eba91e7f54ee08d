// "AI 摘要這個檔案…": the text of the file under the cursor as it would be sent, shown first; only
// after "同意並送出這段文字" do the file's name (without its folder) and that text go to the AI,
// which answers what the file is, its main points and keywords. Nothing of the file changes.
// From here the same text can also be questioned in a conversation ("問 AI 這份文件…").

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import type { AiSummaryResult, DocumentTarget, SummaryText } from '../core/contract.gen';
import { formatNumber, formatSize } from '../core/formats';
import { translateUi } from '../core/lang';
import { itemName } from '../core/paths';
import { panelStore, type DialogOf } from '../core/panelStore';
import { DestinationLine } from './DestinationLine';
import { gateReason } from './featureCall';

type State =
  | { step: 'loading' }
  | { step: 'confirm'; preview: SummaryText; target: DocumentTarget }
  | { step: 'sending'; preview: SummaryText; target: DocumentTarget }
  | { step: 'done'; result: AiSummaryResult; preview: SummaryText; target: DocumentTarget }
  | { step: 'failed'; text: string };

// The reader that produced the text; a plain text file by its word.
const KIND_NAMES: Record<string, string> = { docx: 'Word', pptx: 'PowerPoint', xlsx: 'Excel' };

export function SummaryDialog({ dialog }: { dialog: DialogOf<'ai-summary'> }) {
  const [state, setState] = useState<State>({ step: 'loading' });

  useEffect(() => {
    let live = true;
    Promise.all([api.aiContentPreview(dialog.path), api.aiDocumentTarget(null)]).then(
      ([preview, target]) => {
        if (live) setState({ step: 'confirm', preview, target: target as DocumentTarget });
      },
      (failure: unknown) => {
        if (live) setState({ step: 'failed', text: errorText(failure) });
      },
    );
    return () => {
      live = false;
    };
  }, [dialog.path]);

  const send = async (preview: SummaryText, target: DocumentTarget) => {
    setState({ step: 'sending', preview, target });
    try {
      const result = await api.aiSummarize(
        itemName(dialog.path),
        preview.text,
        preview.truncated,
        target,
      );
      setState({ step: 'done', result, preview, target });
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setState({ step: 'failed', text: errorText(failure) });
    }
  };

  const askAbout = (preview: SummaryText, target: DocumentTarget) =>
    panelStore.setDialog({
      type: 'ai-ask',
      name: itemName(dialog.path),
      text: preview.text,
      truncated: preview.truncated,
      target,
    });

  return (
    <DialogFrame
      title={translateUi('AI 摘要這個檔案')}
      sub={itemName(dialog.path)}
      footer={
        <>
          {state.step === 'confirm' && (
            <button
              id="tw-summary-send"
              type="button"
              className="tw-button primary"
              data-default
              autoFocus
              onClick={() => void send(state.preview, state.target)}
            >
              {translateUi('同意並送出這段文字')}
            </button>
          )}
          {(state.step === 'confirm' || state.step === 'done') && (
            <button
              id="tw-summary-ask"
              type="button"
              className="tw-button"
              onClick={() => askAbout(state.preview, state.target)}
            >
              {translateUi('問 AI 這份文件…')}
            </button>
          )}
          <DismissButton>{translateUi('關閉 (Esc)')}</DismissButton>
        </>
      }
    >
      <div id="tw-summary" className="ai-summary">
        {state.step === 'loading' && <p className="dialog-note">{translateUi('正在讀取檔案…')}</p>}
        {state.step === 'sending' && <p className="dialog-note">{translateUi('AI 摘要中…')}</p>}
        {state.step === 'failed' && (
          <p id="tw-summary-error" className="dialog-error" role="alert">
            {state.text}
          </p>
        )}
        {state.step === 'confirm' && (
          <>
            <DestinationLine model={state.target.model} />
            <p className="dialog-note">
              {translateUi(
                '按「同意並送出」後,檔名(不含路徑)和下面這段文字會送給 AI;這是這個檔案的一次性同意,下次摘要別的檔案會再問你。',
              )}
            </p>
            <p id="tw-summary-facts" className="dialog-note">
              {translateUi(
                '{0} · 檔案 {1} · 送出 {2} 個字元',
                KIND_NAMES[state.preview.kind] ?? translateUi('文字檔'),
                formatSize(state.preview.size),
                formatNumber(state.preview.chars),
              )}
              {state.preview.truncated && translateUi(' · 檔案比這長,只送開頭這一段')}
            </p>
            <pre id="tw-summary-text" className="ai-summary-text">
              {state.preview.text}
            </pre>
          </>
        )}
        {state.step === 'done' && (
          <>
            <p id="tw-summary-what">{state.result.summary.what}</p>
            <ul id="tw-summary-points" className="dialog-lines">
              {state.result.summary.points.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
            {state.result.summary.keywords.length > 0 && (
              <p id="tw-summary-keywords" className="dialog-note">
                {state.result.summary.keywords.join(translateUi('、'))}
              </p>
            )}
            <p className="dialog-note">
              {translateUi(
                '約 {0} tokens。這只是摘要,AI 沒有動你的任何檔案。',
                formatNumber(state.result.promptTokens + state.result.completionTokens),
              )}
            </p>
          </>
        )}
      </div>
    </DialogFrame>
  );
}
