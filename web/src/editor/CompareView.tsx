// The compare window: the two files of the editor's "--compare" start side by side, line by
// line, or byte by byte when a side is not text (or the user asks). F8 and Shift+F8 step to the
// next and the previous difference; Escape stops a running byte compare, else closes the window.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { api } from '../core/api';
import { translateBackend, translateUi } from '../core/lang';
import type { BinaryCompare, TextCompare } from '../core/records';
import { differenceStops, hexOffset, stepStop } from './compare';
import { ExplainPanel } from './ExplainPanel';

type Outcome =
  | { mode: 'text'; result: Extract<TextCompare, { type: 'text' }> }
  | { mode: 'binary'; result: BinaryCompare; note: string | null };

export function CompareView({ left, right }: { left: string; right: string }) {
  const [ignoreCase, setIgnoreCase] = useState(false);
  const [ignoreSpace, setIgnoreSpace] = useState(false);
  const [bytes, setBytes] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [at, setAt] = useState<number | null>(null);
  const [explaining, setExplaining] = useState(false);
  const rowRefs = useRef(new Map<number, HTMLElement>());

  useEffect(() => {
    let live = true;
    setRunning(true);
    setError(null);
    setAt(null);
    const byteCompare = async (note: string | null) => {
      const result = await api.edDiffBinary(left, right);
      if (live) setOutcome({ mode: 'binary', result, note });
    };
    (async () => {
      try {
        if (bytes) return await byteCompare(null);
        const text = await api.edDiffText(left, right, ignoreCase, ignoreSpace);
        if (!live) return;
        if (text.type === 'binary') return await byteCompare(translateBackend(text.reason));
        setOutcome({ mode: 'text', result: text });
      } catch (err) {
        if (live) setError(String(err));
      } finally {
        if (live) setRunning(false);
      }
    })();
    return () => {
      live = false;
      // A byte compare still running for the old options is not wanted any more.
      void api.edDiffCancel().catch(() => undefined);
    };
  }, [left, right, ignoreCase, ignoreSpace, bytes]);

  const stops = useMemo(() => {
    if (!outcome) return [];
    if (outcome.mode === 'text') return differenceStops(outcome.result.rows);
    return outcome.result.ranges.map((_, i) => i);
  }, [outcome]);

  const step = useCallback(
    (dir: 1 | -1) => {
      const next = stepStop(stops.length, at, dir);
      setAt(next);
      if (next !== null) rowRefs.current.get(stops[next])?.scrollIntoView({ block: 'center' });
    },
    [stops, at],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'F8') {
        e.preventDefault();
        step(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        if (running) void api.edDiffCancel();
        else window.close();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [step, running]);

  const current = at === null ? null : stops[at];
  const keep = (i: number) => (el: HTMLElement | null) => {
    if (el) rowRefs.current.set(i, el);
    else rowRefs.current.delete(i);
  };

  return (
    <main className="tw-page ed-compare">
      <header className="ed-compare-bar">
        <span className="ed-compare-paths">
          {left} ↔ {right}
        </span>
        <label>
          <input
            type="checkbox"
            checked={ignoreCase}
            disabled={bytes}
            onChange={(e) => setIgnoreCase(e.target.checked)}
          />
          {translateUi('忽略大小寫')}
        </label>
        <label>
          <input
            type="checkbox"
            checked={ignoreSpace}
            disabled={bytes}
            onChange={(e) => setIgnoreSpace(e.target.checked)}
          />
          {translateUi('忽略空白')}
        </label>
        <label>
          <input type="checkbox" checked={bytes} onChange={(e) => setBytes(e.target.checked)} />
          {translateUi('改用位元組比較')}
        </label>
        {running && (
          <button type="button" onClick={() => void api.edDiffCancel()}>
            {translateUi('停止 (Esc)')}
          </button>
        )}
        {outcome?.mode === 'text' && (
          <button id="tw-ed-explain-open" type="button" onClick={() => setExplaining(true)}>
            {translateUi('✦ AI 解讀差異')}
          </button>
        )}
        <span className="ed-compare-step" data-testid="compare-step">
          {stops.length === 0
            ? translateUi('沒有差異')
            : translateUi(
                '差異 {0} / {1} (F8 下一個,Shift+F8 上一個)',
                at === null ? '-' : at + 1,
                stops.length,
              )}
        </span>
      </header>
      {error && (
        <p className="ed-compare-error" role="alert">
          {translateBackend(error)}
        </p>
      )}
      {explaining && outcome?.mode === 'text' && (
        <ExplainPanel
          left={left}
          right={right}
          ignoreCase={ignoreCase}
          ignoreSpace={ignoreSpace}
          onClose={() => setExplaining(false)}
          onRow={(row) => rowRefs.current.get(row)?.scrollIntoView({ block: 'center' })}
        />
      )}
      {outcome?.mode === 'text' && (
        <>
          <p className="ed-compare-summary" data-testid="compare-summary">
            {translateUi(
              '新增 {0} 行,刪除 {1} 行,修改 {2} 行',
              outcome.result.added,
              outcome.result.removed,
              outcome.result.changed,
            )}
            {outcome.result.eolDiffers && ` · ${translateUi('換行符號不同')}`}
            {outcome.result.approximate && ` · ${translateUi('比較逾時,結果可能不是最短的')}`}
          </p>
          <table className="ed-compare-rows">
            <tbody>
              {outcome.result.rows.map((row, i) => (
                <tr
                  key={i}
                  ref={keep(i)}
                  className={`ed-row-${row.kind}${current === i ? ' ed-row-current' : ''}`}
                  data-kind={row.kind}
                >
                  <td className="ed-no">{row.leftNo ?? ''}</td>
                  <td className="ed-text">{row.left ?? ''}</td>
                  <td className="ed-no">{row.rightNo ?? ''}</td>
                  <td className="ed-text">{row.right ?? ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      {outcome?.mode === 'binary' && (
        <>
          {outcome.note && <p className="ed-compare-note">{outcome.note}</p>}
          <p className="ed-compare-summary" data-testid="compare-summary">
            {outcome.result.identical
              ? translateUi('兩個檔案完全相同')
              : translateUi('{0} 個位元組不同', outcome.result.differingBytes)}
            {outcome.result.cancelled && ` · ${translateUi('已停止,結果不完整')}`}
            {outcome.result.incomplete && ` · ${translateBackend(outcome.result.incomplete)}`}
            {outcome.result.rangesTruncated && ` · ${translateUi('只列出前 5000 段')}`}
          </p>
          <ol className="ed-compare-ranges">
            {outcome.result.ranges.map((r, i) => (
              <li key={r.start} ref={keep(i)} className={current === i ? 'ed-row-current' : ''}>
                {hexOffset(r.start)} · {translateUi('{0} 個位元組', r.len)}
              </li>
            ))}
          </ol>
        </>
      )}
    </main>
  );
}
