// "問 AI 這份文件": questions about the text of one file, asked in a running conversation. Each
// question goes with the document text (shown before the first send, with where it goes) and the
// earlier questions and answers whose answer was not cut off. Nothing of the file changes.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { onEnter, TextField } from '../components/fields';
import { api, errorText } from '../core/api';
import type { DocumentTarget } from '../core/contract.gen';
import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { historyOf, loweredLimit, textWithin, type AskedTurn } from './askDocument';
import { DestinationLine } from './DestinationLine';
import { gateReason } from './featureCall';
import './ai.css';

const kindOf = (failure: unknown) => (failure as { kind?: unknown } | null)?.kind;

export function QuestionDialog({ dialog }: { dialog: DialogOf<'ai-ask'> }) {
  const [target, setTarget] = useState<DocumentTarget>(dialog.target);
  const [limit, setLimit] = useState(dialog.target.textBytes);
  const [turns, setTurns] = useState<AskedTurn[]>([]);
  const [question, setQuestion] = useState('');
  const [asking, setAsking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // The field is disabled while the AI answers; the next question starts there again.
  useEffect(() => {
    if (!asking) field.current?.focus();
  }, [asking]);

  const sent = textWithin(dialog.text, limit);
  const partial = dialog.truncated || sent.cut;

  const ask = async () => {
    if (asking) return;
    setProblem(null);
    setAsking(true);
    const history = historyOf(turns);
    try {
      const answer = await api.aiAskDocument(target, sent.text, question, partial, history);
      setTurns((earlier) => [
        ...earlier,
        {
          question,
          answer: answer.content,
          cachedTokens: answer.cachedTokens,
          outputLimited: answer.outputLimited,
        },
      ]);
      setQuestion('');
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) {
        panelStore.setDialog({ type: 'ai-gate', reason });
        return;
      }
      const kind = kindOf(failure);
      if ((kind === 'historyLimit' || kind === 'contextLimit') && history.length > 0) {
        setProblem(translateUi('這次對話太長了,請按「新的對話」重新開始。'));
      } else if (kind === 'invalidInput' || kind === 'historyLimit' || kind === 'contextLimit') {
        if (partial && limit > loweredLimit(limit)) {
          setLimit(loweredLimit(limit));
          setProblem(translateUi('文件太長,AI 讀不下;下次只送較短的一段,請再問一次。'));
        } else {
          setProblem(translateUi('問題或文件太長,AI 讀不下;請縮短後再問。'));
        }
      } else if (kind === 'targetChanged') {
        // The service in force changed: show the new destination; the next send confirms it.
        setProblem(errorText(failure));
        api.aiDocumentTarget(null).then(
          (t) => {
            setTarget(t);
            setLimit(t.textBytes);
          },
          () => undefined,
        );
      } else {
        setProblem(errorText(failure));
      }
    } finally {
      setAsking(false);
    }
  };

  const restart = () => {
    setTurns([]);
    setProblem(null);
  };

  return (
    <DialogFrame
      title={translateUi('問 AI 這份文件')}
      sub={dialog.name}
      busy={asking}
      footer={
        <>
          <DismissButton>{translateUi('關閉 (Esc)')}</DismissButton>
          <button
            id="tw-ask-new"
            type="button"
            className="tw-button"
            disabled={asking || turns.length === 0}
            onClick={restart}
          >
            {translateUi('新的對話')}
          </button>
          <button
            id="tw-ask-send"
            type="button"
            className="tw-button primary"
            data-default="true"
            disabled={asking}
            onClick={() => void ask()}
          >
            {asking ? translateUi('AI 回答中…') : translateUi('送出問題')}
          </button>
        </>
      }
    >
      <div id="tw-ask" className="ai-ask">
        <DestinationLine model={target.model} />
        <p id="tw-ask-sent" className="dialog-note">
          {translateUi(
            '每個問題會連同這份文件的 {0} 個字元和這次對話之前的問答一起送給 AI;AI 不會動你的任何檔案。',
            formatNumber([...sent.text].length),
          )}
          {partial && translateUi(' · 只送文件的一部分')}
        </p>
        <ol id="tw-ask-turns" className="ai-ask-turns">
          {turns.map((turn, i) => (
            <li key={i} data-cut={turn.outputLimited || undefined}>
              <p className="ai-ask-question">{turn.question}</p>
              <p className="ai-ask-answer">{turn.answer}</p>
              {turn.outputLimited && (
                <p className="dialog-note">
                  {translateUi('回答超過輸出上限,只到這裡;這一則不會帶進之後的問題。')}
                </p>
              )}
            </li>
          ))}
        </ol>
        <TextField
          label={translateUi('你的問題')}
          id="tw-ask-question"
          ref={field}
          value={question}
          disabled={asking}
          autoFocus
          onChange={(e) => {
            setQuestion(e.target.value);
            setProblem(null);
          }}
          onKeyDown={onEnter(() => void ask())}
        />
        {problem !== null && (
          <p id="tw-ask-error" className="dialog-error" role="alert">
            {problem}
          </p>
        )}
      </div>
    </DialogFrame>
  );
}
