// "AI 校正 OCR": the pages' OCR text sent to the AI service in force, one paid request a page
// after the user saw where it goes and which pages, and each answer compared with the OCR text
// side by side, edited, restored line range by line range and accepted for the export.

import { useEffect, useRef, useState } from 'react';
import { DestinationLine } from '../ai/DestinationLine';
import { DialogFrame } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import type { DocumentTarget, OcrTextCompare } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { fitsCorrection, lineRange, restoreLines, safeCorrection } from './ocrCorrection';

/** What the dialog keeps per page: the corrected text and whether the export takes it. */
export interface Correction {
  text: string;
  accepted: boolean;
}

const kindOf = (err: unknown) => (err as { kind?: unknown } | null)?.kind;

export function OcrCorrectionReview({
  ocr,
  corrections,
  onChange,
  onClose,
}: {
  ocr: Record<number, string>;
  corrections: Record<number, Correction>;
  onChange: (page: number, correction: Correction) => void;
  onClose: () => void;
}) {
  const pages = Object.keys(ocr)
    .map(Number)
    .sort((a, b) => a - b);
  const [shown, setShown] = useState(pages[0] ?? 0);
  const [target, setTarget] = useState<DocumentTarget | null>(null);
  const [targetError, setTargetError] = useState('');
  const [asking, setAsking] = useState<number[] | null>(null);
  const [running, setRunning] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [editing, setEditing] = useState(false);
  const [compare, setCompare] = useState<OcrTextCompare | null>(null);
  const [picked, setPicked] = useState(0);
  const stop = useRef(false);

  const fetchTarget = () =>
    api.aiDocumentTarget(null).then(
      (t) => {
        setTarget(t);
        setTargetError(t.host && t.model ? '' : translateUi('尚無可用的 AI 服務設定。'));
      },
      () => setTargetError(translateUi('無法取得 AI 服務設定。')),
    );
  useEffect(() => {
    void fetchTarget();
    return () => {
      stop.current = true;
    };
  }, []);

  const tooLarge = pages.filter((p) => !fitsCorrection(ocr[p]));
  const rest = pages.filter((p) => corrections[p] === undefined && fitsCorrection(ocr[p]));
  const sendable = !!target && targetError === '' && running === null;
  const before = ocr[shown] ?? '';
  const after = corrections[shown]?.text;

  useEffect(() => {
    setCompare(null);
    setPicked(0);
    if (after === undefined || after === before) return;
    let live = true;
    api.ocrTextDiff(before, after).then(
      (c) => live && setCompare(c),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [before, after]);

  const correct = async (queue: number[]) => {
    setAsking(null);
    if (!target) return;
    stop.current = false;
    setError('');
    for (const page of queue) {
      if (stop.current) break;
      setRunning(page);
      try {
        const answer = await api.aiOcrCorrect(target, ocr[page]);
        if (stop.current) break;
        const text = answer.outputLimited ? null : safeCorrection(answer.content);
        if (text === null) throw new Error(translateUi('AI 校正沒有傳回可用文字。'));
        onChange(page, { text, accepted: false });
        setShown(page);
      } catch (err) {
        const kind = kindOf(err);
        let why: string;
        if (kind === 'targetChanged') {
          why = translateUi('AI 服務已變更。請重新確認送出對象。');
          void fetchTarget();
        } else if (kind === 'ai' || kind === 'outputLimit') why = errorText(err);
        else if (err instanceof Error) why = err.message;
        else why = translateUi('AI 校正沒有傳回可用文字。');
        setError(translateUi('第 {0} 頁校正失敗 · {1}', String(page), why));
        break;
      }
    }
    setRunning(null);
  };

  if (asking)
    return (
      <DialogFrame
        title={translateUi('AI 校正 OCR')}
        onClose={() => setAsking(null)}
        footer={
          <>
            <button type="button" onClick={() => setAsking(null)}>
              {translateUi('取消')}
            </button>
            <button
              type="button"
              id="tw-aifix-send"
              data-default="true"
              autoFocus
              onClick={() => void correct(asking)}
            >
              {translateUi('同意送出並校正')}
            </button>
          </>
        }
      >
        {target && <DestinationLine model={target.model} />}
        <p id="tw-aifix-ask">
          {translateUi(
            '將送出 {0} 頁 OCR 文字，每頁一個付費請求。頁碼 · {1}',
            String(asking.length),
            asking.join(', '),
          )}
        </p>
      </DialogFrame>
    );

  const correction = corrections[shown];
  return (
    <DialogFrame
      title={translateUi('AI 校正 OCR')}
      size="large"
      onClose={onClose}
      footer={
        <>
          {running !== null ? (
            <button type="button" id="tw-aifix-stop" onClick={() => (stop.current = true)}>
              {translateUi('停止後續校正')}
            </button>
          ) : (
            <button
              type="button"
              id="tw-aifix-all"
              disabled={!pages.some((p) => corrections[p] && !corrections[p].accepted)}
              onClick={() => {
                for (const p of pages)
                  if (corrections[p]) onChange(p, { ...corrections[p], accepted: true });
              }}
            >
              {translateUi('採用全部已校正頁面')}
            </button>
          )}
          <button
            type="button"
            id="tw-aifix-rest"
            disabled={!sendable || rest.length === 0}
            onClick={() => setAsking(rest)}
          >
            {translateUi('AI 校正其餘 {0} 頁', String(rest.length))}
          </button>
          <button type="button" id="tw-aifix-close" onClick={onClose}>
            {translateUi('返回 Markdown 預覽')}
          </button>
          <button
            type="button"
            id="tw-aifix-this"
            data-default="true"
            disabled={!sendable || !fitsCorrection(before)}
            onClick={() => setAsking([shown])}
          >
            {translateUi('AI 校正此頁')}
          </button>
        </>
      }
    >
      {target && <DestinationLine model={target.model} />}
      {targetError && <p className="dialog-error">{targetError}</p>}
      <label className="dialog-field">
        {translateUi('頁碼')}
        <select
          id="tw-aifix-page"
          className="tw-input"
          value={shown}
          onChange={(e) => {
            setShown(Number(e.target.value));
            setEditing(false);
          }}
        >
          {pages.map((p) => (
            <option key={p} value={p}>
              {translateUi('第 {0} 頁', String(p))}
            </option>
          ))}
        </select>
      </label>
      {tooLarge.length > 0 && (
        <p>{translateUi('以下頁面超過單頁 AI 校正容量 · {0}', tooLarge.join(', '))}</p>
      )}
      {running !== null && (
        <p id="tw-aifix-running">{translateUi('第 {0} 頁校正中…', String(running))}</p>
      )}
      {error && (
        <p className="dialog-error" id="tw-aifix-error">
          {error}
        </p>
      )}
      {correction === undefined ? (
        <pre id="tw-aifix-before">{before}</pre>
      ) : (
        <>
          <p>
            <button type="button" id="tw-aifix-edit" onClick={() => setEditing((e) => !e)}>
              {editing ? translateUi('查看差異') : translateUi('編輯校正文字')}
            </button>{' '}
            <label>
              <input
                type="checkbox"
                id="tw-aifix-accept"
                checked={correction.accepted}
                onChange={(e) => onChange(shown, { ...correction, accepted: e.target.checked })}
              />
              {translateUi('匯出時採用此頁校正結果')}
            </label>
          </p>
          {editing ? (
            <textarea
              id="tw-aifix-text"
              className="tw-input"
              rows={14}
              value={correction.text}
              onChange={(e) => onChange(shown, { ...correction, text: e.target.value })}
            />
          ) : (
            <div className="ocr-fix-sides" id="tw-aifix-diff">
              {(
                compare?.sides ?? [
                  [{ text: before, changed: false }],
                  [{ text: after ?? '', changed: false }],
                ]
              ).map((side, i) => (
                <pre key={i} className={i === 0 ? 'ocr-fix-before' : 'ocr-fix-after'}>
                  {side.map((s, k) =>
                    s.changed ? (
                      i === 0 ? (
                        <del key={k}>{s.text}</del>
                      ) : (
                        <ins key={k}>{s.text}</ins>
                      )
                    ) : (
                      <span key={k}>{s.text}</span>
                    ),
                  )}
                </pre>
              ))}
            </div>
          )}
          {compare && compare.lines.length > 0 && (
            <p>
              <select
                id="tw-aifix-change"
                className="tw-input"
                value={picked}
                onChange={(e) => setPicked(Number(e.target.value))}
              >
                {compare.lines.map((l, i) => (
                  <option key={i} value={i}>
                    {translateUi(
                      '原始 {0} → 校正 {1}',
                      lineRange(l.beforeStart, l.beforeCount),
                      lineRange(l.afterStart, l.afterCount),
                    )}
                  </option>
                ))}
              </select>{' '}
              <button
                type="button"
                id="tw-aifix-restore"
                onClick={() =>
                  onChange(shown, {
                    ...correction,
                    text: restoreLines(before, correction.text, compare.lines[picked]),
                  })
                }
              >
                {translateUi('還原選取行的原文')}
              </button>
            </p>
          )}
        </>
      )}
    </DialogFrame>
  );
}
