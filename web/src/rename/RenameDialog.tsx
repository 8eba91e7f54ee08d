// The bulk rename dialog: the rules on top, the rows they give below (old name, new name,
// status), previewed again shortly after every change; a new name can also be typed by hand.
// Its AI tab asks the AI for the new names from an instruction in plain words instead; the
// proposals arrive as the same rows, checked, for the user to review and edit. The batch runs
// only when no row is in error, and leaves one undo record.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { aiHasKey } from '../ai/aiKey';
import { DestinationLine } from '../ai/DestinationLine';
import { gateReason } from '../ai/featureCall';
import { aiScopeInForce, scopeText } from '../ai/scope';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { onEnter, TextField } from '../components/fields';
import { api, defaultRenameRules, errorText } from '../core/api';
import { formatNumber } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import type { RenameCaseMode, RenameRow, RenameRules, RenameStatus } from '../core/records';
import {
  batchLabel,
  canApply,
  DIGITS_MAX,
  DIGITS_MIN,
  errorCount,
  LatestRequest,
  okCount,
  PREVIEW_DELAY_MS,
  readCounter,
  suggestFiles,
} from './renamePlan';
import './rename.css';

const CASE_MODES: [RenameCaseMode, string][] = [
  ['keep', '不變'],
  ['upper', '全部大寫'],
  ['lower', '全部小寫'],
  ['title', '每個字的字首大寫'],
  ['sentence', '只有開頭大寫'],
];

const STATUS_TEXTS: Record<RenameStatus, string> = {
  ok: '會改名',
  same: '不變',
  duplicate: '重複',
  exists: '已存在',
  invalid: '名稱不合法',
};

export function RenameDialog({ dialog }: { dialog: DialogOf<'rename-tool'> }) {
  const { inputs, sizes } = dialog;
  const [tab, setTab] = useState<'rules' | 'ai'>(dialog.ai ? 'ai' : 'rules');
  const [instruction, setInstruction] = useState('');
  const [asking, setAsking] = useState(false);
  // The tokens of the AI answer the rows came from; null while the rows follow the rules.
  const [aiTokens, setAiTokens] = useState<number | null>(null);
  const applyButton = useRef<HTMLButtonElement>(null);
  // Counts the AI's answers: after each, Enter renames with the proposals, once looked over.
  const [answers, setAnswers] = useState(0);
  const [rules, setRules] = useState<RenameRules>(defaultRenameRules);
  const [counterText, setCounterText] = useState(() => {
    const { start, step, digits } = defaultRenameRules().counter;
    return { start: String(start), step: String(step), digits: String(digits) };
  });
  const [rows, setRows] = useState<RenameRow[] | null>(null);
  const [pending, setPending] = useState(true);
  const [requestError, setRequestError] = useState<string | null>(null);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const runner = useMemo(() => new LatestRequest<RenameRow[]>(PREVIEW_DELAY_MS), []);

  useEffect(() => () => runner.cancel(), [runner]);

  // A failed request keeps the rows on screen and shows its text in the footer.
  const ask = useCallback(
    (request: () => Promise<RenameRow[]>) => {
      setPending(true);
      runner.schedule(
        request,
        (answer) => {
          setRows(answer);
          setRequestError(null);
        },
        (err) => setRequestError(errorText(err)),
        () => setPending(false),
      );
    },
    [runner],
  );

  useEffect(() => ask(() => api.renamePreview(inputs, rules)), [ask, inputs, rules]);

  const change = (patch: Partial<RenameRules>) => {
    setApplyError(null);
    setAiTokens(null);
    setRules((now) => ({ ...now, ...patch }));
  };

  const changeCounter = (field: 'start' | 'step' | 'digits', text: string) => {
    const fields = { ...counterText, [field]: text };
    setCounterText(fields);
    const counter = readCounter(fields, rules.counter);
    const now = rules.counter;
    if (counter.start !== now.start || counter.step !== now.step || counter.digits !== now.digits)
      change({ counter });
  };

  const editName = (index: number, newName: string) => {
    if (!rows) return;
    setApplyError(null);
    const edited = rows.map((r, i) => (i === index ? { ...r, newName } : r));
    setRows(edited);
    ask(() => api.renameCheck(edited));
  };

  const askAi = async () => {
    if (asking || applying) return;
    setApplyError(null);
    setRequestError(null);
    setAsking(true);
    // A preview still to come would replace the proposals.
    runner.cancel();
    try {
      if (!(await aiHasKey())) {
        panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
        return;
      }
      const answer = await api.aiSuggest(
        instruction,
        suggestFiles(inputs, sizes),
        null,
        aiScopeInForce(),
      );
      setRows(answer.items);
      setAiTokens(answer.promptTokens + answer.completionTokens);
      setPending(false);
      setAnswers((n) => n + 1);
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setRequestError(errorText(failure));
      setPending(false);
    } finally {
      setAsking(false);
    }
  };

  const ready = rows !== null && !pending && !applying && !asking;

  useEffect(() => {
    if (answers > 0 && !asking) applyButton.current?.focus();
  }, [answers, asking]);
  const applicable = ready && canApply(rows);

  const apply = async () => {
    if (!rows || !applicable) return;
    runner.cancel();
    setApplying(true);
    setApplyError(null);
    try {
      const count = await api.renameApply(rows, batchLabel(rows, aiTokens !== null));
      panelStore.toast(translateUi('已重新命名 {0} 個項目(Ctrl+Z 可復原)', count), 'ok');
      panelStore.setDialog(null);
      void panelStore.reloadAll();
    } catch (err) {
      // Nothing was renamed (the batch takes back what it did); show why, and the rows'
      // statuses as the folder is now.
      setApplyError(errorText(err));
      setApplying(false);
      ask(() => api.renameCheck(rows));
    }
  };

  const error = applyError ?? requestError;
  const summary =
    rows === null
      ? translateUi('讀取中…')
      : translateUi(
          '{0} 個會改名,{1} 個不變,{2} 個有問題',
          formatNumber(okCount(rows)),
          formatNumber(rows.filter((r) => r.status === 'same').length),
          formatNumber(errorCount(rows)),
        );

  return (
    <DialogFrame
      title={translateUi('批次重新命名')}
      sub={translateUi('{0} 個項目', formatNumber(inputs.length))}
      size="medium"
      busy={applying}
      footer={
        <>
          <div className="rename-status">
            {error !== null ? (
              <span id="tw-rename-error" className="rename-error" role="alert">
                {error}
              </span>
            ) : (
              <span id="tw-rename-summary">{summary}</span>
            )}
          </div>
          <DismissButton disabled={applying}>{translateUi('取消 (Esc)')}</DismissButton>
          <button
            id="tw-rename-apply"
            ref={applyButton}
            type="button"
            className="tw-button"
            disabled={!applicable}
            onClick={() => void apply()}
          >
            {translateUi('重新命名')}
          </button>
        </>
      }
    >
      <div className="rename-tabs" role="tablist">
        <button
          id="tw-rename-tab-rules"
          type="button"
          role="tab"
          aria-selected={tab === 'rules'}
          className={tab === 'rules' ? 'active' : undefined}
          onClick={() => setTab('rules')}
        >
          {translateUi('規則')}
        </button>
        <button
          id="tw-rename-tab-ai"
          type="button"
          role="tab"
          aria-selected={tab === 'ai'}
          className={tab === 'ai' ? 'active' : undefined}
          onClick={() => setTab('ai')}
        >
          {translateUi('✦ AI 建議名稱')}
        </button>
      </div>
      {tab === 'ai' && (
        <div className="rename-form rename-ai">
          <TextField
            label={translateUi('告訴 AI 怎麼改名')}
            id="tw-rename-ai-instruction"
            autoFocus
            value={instruction}
            disabled={applying}
            placeholder={translateUi('例如:在前面加上拍攝日期,再依序編號')}
            onChange={(e) => setInstruction(e.target.value)}
            onKeyDown={onEnter(() => void askAi())}
          />
          <p className="dialog-note" id="tw-rename-ai-note">
            {translateUi(
              '送出 {0} 個項目的名稱、大小與日期,以及{1}。不含檔案內容。AI 只提議新名稱,改名前每一個都可以再修改。',
              formatNumber(inputs.length),
              scopeText(aiScopeInForce()),
            )}
          </p>
          <DestinationLine />
          <div className="rename-ai-ask">
            <button
              id="tw-rename-ai-ask"
              type="button"
              className="tw-button"
              disabled={asking || applying}
              onClick={() => void askAi()}
            >
              {asking ? translateUi('AI 思考中…') : translateUi('問 AI')}
            </button>
            {aiTokens !== null && (
              <span id="tw-rename-ai-status">
                {translateUi(
                  'AI 提議了 {0} 個名稱 · 約 {1} tokens',
                  formatNumber(rows?.length ?? 0),
                  formatNumber(aiTokens),
                )}
              </span>
            )}
          </div>
        </div>
      )}
      {tab === 'rules' && (
        <div className="rename-form">
          <label>
            <span>{translateUi('名稱範本')}</span>
            <input
              id="tw-rename-name-mask"
              type="text"
              autoFocus
              spellCheck={false}
              value={rules.nameMask}
              onChange={(e) => change({ nameMask: e.target.value })}
            />
          </label>
          <label>
            <span>{translateUi('副檔名範本')}</span>
            <input
              id="tw-rename-ext-mask"
              type="text"
              spellCheck={false}
              value={rules.extMask}
              onChange={(e) => change({ extMask: e.target.value })}
            />
          </label>
          <p className="rename-hint">
            {translateUi(
              '[N] 名稱 · [E] 副檔名 · [N1-3] 第 1 到 3 個字 · [C] 計數器 · [Y][M][D] 日期 · [h][m][s] 時間 · [P] 上層資料夾',
            )}
          </p>
          <label>
            <span>{translateUi('尋找')}</span>
            <input
              id="tw-rename-search"
              type="text"
              spellCheck={false}
              value={rules.search}
              onChange={(e) => change({ search: e.target.value })}
            />
          </label>
          <label>
            <span>{translateUi('取代為')}</span>
            <input
              id="tw-rename-replace"
              type="text"
              spellCheck={false}
              value={rules.replace}
              onChange={(e) => change({ replace: e.target.value })}
            />
          </label>
          <div className="rename-checks">
            <label>
              <input
                id="tw-rename-regex"
                type="checkbox"
                checked={rules.useRegex}
                onChange={(e) => change({ useRegex: e.target.checked })}
              />
              {translateUi('規則運算式')}
            </label>
            <label>
              <input
                id="tw-rename-match-case"
                type="checkbox"
                checked={rules.matchCase}
                onChange={(e) => change({ matchCase: e.target.checked })}
              />
              {translateUi('大小寫須相符')}
            </label>
            <label>
              <input
                id="tw-rename-photo-date"
                type="checkbox"
                checked={rules.photoDate}
                onChange={(e) => change({ photoDate: e.target.checked })}
              />
              {translateUi('日期用相片的拍攝時間')}
            </label>
          </div>
          <label>
            <span>{translateUi('大小寫')}</span>
            <select
              id="tw-rename-case"
              value={rules.caseMode}
              onChange={(e) => change({ caseMode: e.target.value as RenameCaseMode })}
            >
              {CASE_MODES.map(([mode, text]) => (
                <option key={mode} value={mode}>
                  {translateUi(text)}
                </option>
              ))}
            </select>
          </label>
          <div className="rename-counter">
            <span>{translateUi('計數器 [C]')}</span>
            <label>
              {translateUi('起始')}
              <input
                id="tw-rename-counter-start"
                type="number"
                value={counterText.start}
                onChange={(e) => changeCounter('start', e.target.value)}
              />
            </label>
            <label>
              {translateUi('間隔')}
              <input
                id="tw-rename-counter-step"
                type="number"
                value={counterText.step}
                onChange={(e) => changeCounter('step', e.target.value)}
              />
            </label>
            <label>
              {translateUi('位數')}
              <input
                id="tw-rename-counter-digits"
                type="number"
                min={DIGITS_MIN}
                max={DIGITS_MAX}
                value={counterText.digits}
                onChange={(e) => changeCounter('digits', e.target.value)}
              />
            </label>
          </div>
        </div>
      )}
      <div className="rename-table-box">
        <table id="tw-rename-rows" className="rename-table">
          <thead>
            <tr>
              <th>{translateUi('原名稱')}</th>
              <th>{translateUi('新名稱')}</th>
              <th>{translateUi('狀態')}</th>
            </tr>
          </thead>
          <tbody>
            {(rows ?? []).map((row, i) => (
              <tr key={i} className={`rename-row ${row.status}`} data-status={row.status}>
                <td className="rename-old" title={row.path}>
                  {row.oldName}
                </td>
                <td>
                  <input
                    className="rename-new"
                    type="text"
                    spellCheck={false}
                    aria-label={translateUi('{0} 的新名稱', row.oldName)}
                    value={row.newName}
                    disabled={applying}
                    onChange={(e) => editName(i, e.target.value)}
                  />
                  {row.message !== '' && (
                    <div className="rename-message">{translateBackend(row.message)}</div>
                  )}
                </td>
                <td className="rename-state">{translateUi(STATUS_TEXTS[row.status])}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </DialogFrame>
  );
}
