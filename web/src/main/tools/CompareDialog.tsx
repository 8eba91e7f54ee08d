// Compare two folders: runs the folder compare job on the two panels' folders and lists what is
// not the same, with the reason, so the user can go to an item or select the differences.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { CheckRow, TextField } from '../../components/fields';
import { api, errorText, events } from '../../core/api';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { joinPath } from '../../core/paths';
import { withToggled } from '../../core/sets';
import type { JobProgress } from '../../core/store/types';
import {
  differenceSelection,
  HIDEABLE,
  issueText,
  ISSUES_LIMIT,
  readCompareData,
  reasonText,
  sameNote,
  SHOWN_LIMIT,
  sideCell,
  splitMasks,
  splitRel,
  summaryText,
  verdictLabel,
  type CompareData,
  type CompareItem,
  type Verdict,
} from './folderCompare';

interface Running {
  id: number | null;
  progress: JobProgress | null;
}

/** Opens each side's folder of the item in its panel, with the cursor on the item. */
async function showInPanels(data: CompareData, item: CompareItem): Promise<void> {
  const { parent, name } = splitRel(item.rel);
  panelStore.setDialog(null);
  const sides: [number, string, boolean][] = [
    [0, data.left, item.left !== null],
    [1, data.right, item.right !== null],
  ];
  await Promise.all(
    sides.map(([pane, root, has]) =>
      panelStore.navigate(pane, parent === '' ? root : joinPath(root, parent), {
        cursor: has ? name : null,
      }),
    ),
  );
}

async function selectDifferences(data: CompareData): Promise<void> {
  const { left, right, nested } = differenceSelection(data.items);
  panelStore.setDialog(null);
  await Promise.all([panelStore.navigate(0, data.left), panelStore.navigate(1, data.right)]);
  panelStore.patchTab(0, { selected: new Set(left) });
  panelStore.patchTab(1, { selected: new Set(right) });
  const more =
    nested > 0 ? translateUi('(另有 {0} 個在子資料夾內,請在比較視窗雙擊前往)', nested) : '';
  panelStore.toast(
    translateUi(
      '已在兩邊面板選取最上層的差異項目{0}。之後可用 F5 / F6 / Delete 照一般方式處理',
      more,
    ),
  );
}

export function CompareDialog({ dialog }: { dialog: DialogOf<'compare'> }) {
  const [left, setLeft] = useState(dialog.left);
  const [right, setRight] = useState(dialog.right);
  const [byContent, setByContent] = useState(false);
  const [masks, setMasks] = useState('');
  const [running, setRunning] = useState<Running | null>(null);
  const [result, setResult] = useState<CompareData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [hidden, setHidden] = useState<ReadonlySet<Verdict>>(new Set());
  const [current, setCurrent] = useState(0);
  const runningRef = useRef<Running | null>(null);
  runningRef.current = running;
  const tableRef = useRef<HTMLDivElement>(null);

  // Follows the job's progress and its end while the dialog is open.
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      events.jobProgress((p) => {
        const r = runningRef.current;
        if (r && r.id === p.id) setRunning({ ...r, progress: p.progress });
      }),
      events.jobDone((done) => {
        const r = runningRef.current;
        if (!r || r.id !== done.id) return;
        setRunning(null);
        if (done.ok) {
          setResult(readCompareData(done.data));
          setCurrent(0);
        } else {
          setFailure(done.error ? errorText(done.error) : translateUi('比較失敗'));
        }
      }),
    ];
    return () => {
      // A compare still running when the dialog closes is stopped.
      const r = runningRef.current;
      if (r?.id != null) void api.cancelJob(r.id).catch(() => undefined);
      for (const off of offs) void off.then((f) => f());
    };
  }, []);

  const start = async () => {
    if (running) {
      if (running.id != null) void api.cancelJob(running.id).catch(() => undefined);
      return;
    }
    setFailure(null);
    setResult(null);
    const r: Running = { id: null, progress: null };
    setRunning(r);
    runningRef.current = r;
    try {
      const id = await api.runFolderCompare(
        left.trim(),
        right.trim(),
        byContent,
        splitMasks(masks),
      );
      const withId = { id, progress: null };
      runningRef.current = withId;
      setRunning(withId);
    } catch (err) {
      setRunning(null);
      setFailure(errorText(err));
    }
  };

  const pick = async (side: 'left' | 'right') => {
    const title = translateUi(side === 'left' ? '選擇左邊的資料夾' : '選擇右邊的資料夾');
    try {
      const chosen = await api.pickFolder(title, side === 'left' ? left : right);
      if (typeof chosen === 'string') (side === 'left' ? setLeft : setRight)(chosen);
    } catch (err) {
      setFailure(errorText(err));
    }
  };

  const shown = useMemo(
    () => (result ? result.items.filter((i) => !hidden.has(i.verdict)) : []),
    [result, hidden],
  );
  const rows = shown.slice(0, SHOWN_LIMIT);

  const onTableKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!result || rows.length === 0) return;
    const move = { ArrowDown: 1, ArrowUp: -1, PageDown: 15, PageUp: -15 }[event.key];
    if (move !== undefined) {
      event.preventDefault();
      setCurrent((c) => Math.max(0, Math.min(rows.length - 1, c + move)));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const item = rows[Math.min(current, rows.length - 1)];
      if (item) void showInPanels(result, item);
    }
  };
  useEffect(() => {
    tableRef.current
      ?.querySelector<HTMLElement>(`[data-row="${current}"]`)
      ?.scrollIntoView?.({ block: 'nearest' });
  }, [current]);

  const toggle = (v: Verdict) => setHidden((h) => withToggled(h, v));

  const progress = running?.progress;
  const note = running
    ? translateUi(
        '比較中… {0}',
        progress
          ? `${progress.filesDone} / ${progress.filesTotal} ${progress.current ?? ''}`
          : translateUi('正在掃描資料夾'),
      )
    : null;

  return (
    <DialogFrame
      title={translateUi('比較資料夾')}
      sub={translateUi('只讀取,不會改動任何檔案')}
      size="large"
      footer={
        <>
          <button
            id="tw-compare-select"
            type="button"
            className="tw-button"
            disabled={!result || result.items.length === 0}
            onClick={() => result && void selectDifferences(result)}
          >
            {translateUi('在面板中選取差異項目')}
          </button>
          <DismissButton>{translateUi('關閉')}</DismissButton>
          <button
            id="tw-compare-start"
            type="button"
            className="tw-button"
            disabled={!running && (left.trim() === '' || right.trim() === '')}
            onClick={() => void start()}
          >
            {translateUi(running ? '停止' : '開始比較')}
          </button>
        </>
      }
    >
      <div className="compare-fields">
        <TextField
          label={translateUi('左邊')}
          id="tw-compare-left"
          value={left}
          spellCheck={false}
          onChange={(e) => setLeft(e.target.value)}
        />
        <button type="button" className="tw-button" onClick={() => void pick('left')}>
          …
        </button>
        <TextField
          label={translateUi('右邊')}
          id="tw-compare-right"
          value={right}
          spellCheck={false}
          onChange={(e) => setRight(e.target.value)}
        />
        <button type="button" className="tw-button" onClick={() => void pick('right')}>
          …
        </button>
      </div>
      <CheckRow
        id="tw-compare-content"
        label={translateUi('比對內容(逐位元組,較慢;不勾 = 只看名稱、大小、修改時間)')}
        checked={byContent}
        onChange={setByContent}
      />
      <TextField
        label={translateUi('略過這些名稱(用 , 分隔,可用 * 與 ?)')}
        id="tw-compare-exclude"
        value={masks}
        spellCheck={false}
        placeholder="*.tmp, node_modules, Thumbs.db"
        onChange={(e) => setMasks(e.target.value)}
      />
      {!byContent && (
        <p className="dialog-note">
          {translateUi(
            '快速比對相信「名稱、大小、修改時間都一樣就是相同」。檔案內容被改過但大小與時間沒變的情況會漏掉;要確定請勾選「比對內容」。',
          )}
        </p>
      )}
      {note !== null && (
        <p className="dialog-note" id="tw-compare-progress">
          {note}
        </p>
      )}
      {failure !== null && (
        <p className="dialog-error" role="alert">
          {failure}
        </p>
      )}
      {result && (
        <>
          <p className="dialog-note" id="tw-compare-summary">
            {summaryText(result)}
          </p>
          {result.issues.length > 0 && (
            <details id="tw-compare-issues">
              <summary>{translateUi('讀取問題 ({0})', result.issues.length)}</summary>
              <ul className="dialog-lines">
                {result.issues.slice(0, ISSUES_LIMIT).map((issue, i) => (
                  <li key={i}>{issueText(issue)}</li>
                ))}
              </ul>
            </details>
          )}
          <div className="compare-classes">
            {HIDEABLE.map((v) => (
              <button
                key={v}
                type="button"
                data-verdict={v}
                className={`tw-button${hidden.has(v) ? '' : ' active'}`}
                aria-pressed={!hidden.has(v)}
                disabled={result.counts[v] === 0}
                title={translateUi('顯示 / 隱藏這一類')}
                onClick={() => toggle(v)}
              >
                {`${verdictLabel(v)} ${result.counts[v]}`}
              </button>
            ))}
            <span className="compare-same">
              {translateUi('相同 {0}{1}', result.counts.same, sameNote(result.counts))}
            </span>
          </div>
          <div
            className="compare-table"
            id="tw-compare-table"
            ref={tableRef}
            tabIndex={0}
            onKeyDown={onTableKey}
          >
            <table>
              <thead>
                <tr>
                  <th>{translateUi('結果')}</th>
                  <th>{translateUi('路徑')}</th>
                  <th>{translateUi('左邊')}</th>
                  <th>{translateUi('右邊')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((item, i) => (
                  <tr
                    key={item.rel}
                    data-row={i}
                    data-rel={item.rel}
                    className={i === current ? 'current' : undefined}
                    title={reasonText(item) ?? undefined}
                    onClick={() => setCurrent(i)}
                    onDoubleClick={() => void showInPanels(result, item)}
                  >
                    <td>{verdictLabel(item.verdict)}</td>
                    <td>
                      <div>{item.rel}</div>
                      {item.reason && <div className="compare-reason">{reasonText(item)}</div>}
                    </td>
                    <td>{sideCell(item.left)}</td>
                    <td>{sideCell(item.right)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            {rows.length === 0 && (
              <p className="dialog-note">
                {translateUi(
                  hidden.size > 0 && result.items.length > 0
                    ? '這些類別都被隱藏了'
                    : '沒有差異項目',
                )}
              </p>
            )}
          </div>
          {shown.length > SHOWN_LIMIT && (
            <p className="dialog-note">
              {translateUi(
                '只顯示前 {0} 筆,還有 {1} 筆沒列出。',
                SHOWN_LIMIT,
                shown.length - SHOWN_LIMIT,
              )}
            </p>
          )}
        </>
      )}
    </DialogFrame>
  );
}
