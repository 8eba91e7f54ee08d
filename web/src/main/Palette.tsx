// The quick reference and command palette (dialog "help"): cards of every keyed action by group,
// a search box that finds any action (with or without keys) and runs it, and goes to a pasted
// location. Choosing a row closes the dialog and runs the action one tick later.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { aiHasKey } from '../ai/aiKey';
import { gateReason } from '../ai/featureCall';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import { comboLabelParts, PWSH_ACTIONS, type ActionInfo } from '../core/actions';
import { translateUi } from '../core/lang';
import {
  AI_GATE_PREVIEWS,
  BASIC_ACTIONS,
  candidates,
  looksLikeLocation,
  SCREEN_ACTIONS,
  searchActions,
  shortTitle,
  sortForCards,
} from '../core/palette';
import { panelStore } from '../core/panelStore';
import { pageActions, runAction } from './actionRuns';
import { offeredKind, rescanTerminals, termScan } from './terminal/launcher';
import { useStore } from './useStore';

const SHOW_KEY = 'tw.quickref.show';
const CARD_COLOURS = [
  '#4c6fff', '#14a085', '#e08a1e', '#c2417a', '#7a5af8', '#2f9fd0', '#d6573d', '#5f8f2f',
  '#9a7b3b', '#607d8b', '#b0589e',
]; // prettier-ignore

interface Sections {
  basic: boolean;
  screen: boolean;
}

function readSections(): Sections {
  try {
    const raw = JSON.parse(localStorage.getItem(SHOW_KEY) ?? 'null') as Partial<Sections> | null;
    return { basic: raw?.basic === true, screen: raw?.screen === true };
  } catch {
    return { basic: false, screen: false };
  }
}

function writeSections(value: Sections): void {
  try {
    localStorage.setItem(SHOW_KEY, JSON.stringify(value));
  } catch {
    // Storage may be full or off; the choice then lasts while the dialog is open.
  }
}

type Row = { kind: 'action'; action: ActionInfo } | { kind: 'location'; path: string };

function choose(row: Row): void {
  panelStore.setDialog(null);
  setTimeout(() => {
    if (row.kind === 'action') runAction(row.action.id);
    else void panelStore.navigate(panelStore.get().side, row.path);
  }, 0);
}

function Keys({ action, max = 2 }: { action: ActionInfo; max?: number }) {
  if (action.keys.length === 0)
    return <span className="palette-nokey">{translateUi('無快捷鍵')}</span>;
  return (
    <span className="palette-keys">
      {action.keys.slice(0, max).map((combo) => (
        <span key={combo} className="palette-combo">
          {comboLabelParts(combo).map((part, i) => (
            <kbd key={i}>{part}</kbd>
          ))}
        </span>
      ))}
    </span>
  );
}

function AiBadge({ action }: { action: ActionInfo }) {
  if (!action.ai) return null;
  const tip = typeof action.ai === 'string' ? action.ai : translateUi('AI 功能');
  return (
    <span className="ai-badge" title={tip}>
      AI
    </span>
  );
}

interface Card {
  title: string;
  rows: Row[];
}

function groupCards(list: readonly ActionInfo[]): Card[] {
  const byGroup = new Map<string, ActionInfo[]>();
  for (const a of list) byGroup.set(a.group, [...(byGroup.get(a.group) ?? []), a]);
  return [...byGroup].map(([group, actions]) => ({
    title: group,
    rows: actions.map((action) => ({ kind: 'action', action })),
  }));
}

export function PaletteDialog() {
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [sections, setSections] = useState(readSections);
  // The AI's hits for the query in words (Ctrl+Enter), shown until the query changes.
  const [aiHits, setAiHits] = useState<ActionInfo[] | null>(null);
  const [aiBusy, setAiBusy] = useState(false);
  const [aiNote, setAiNote] = useState('');
  const listRef = useRef<HTMLDivElement>(null);
  // PowerShell 7's actions are offered where the terminal scan found it; without a scan yet,
  // one runs now and the list follows its answer.
  const scanned = useStore((s) => s.settings.termScan);
  useEffect(() => {
    if (!termScan().has('pwsh')) void rescanTerminals();
  }, []);
  const all = useMemo(() => {
    void scanned;
    const pwsh = offeredKind('pwsh');
    return candidates(pageActions).filter((a) => pwsh || !PWSH_ACTIONS.has(a.id));
  }, [scanned]);

  const cards: Card[] = useMemo(() => {
    const q = query.trim();
    if (q === '') {
      const keyed = all.filter(
        (a) =>
          a.keys.length > 0 &&
          (sections.basic || !BASIC_ACTIONS.has(a.id)) &&
          (sections.screen || BASIC_ACTIONS.has(a.id) || !SCREEN_ACTIONS.has(a.id)),
      );
      const keyless = all.filter((a) => a.keys.length === 0 && !AI_GATE_PREVIEWS.has(a.id));
      return [
        ...groupCards(sortForCards(keyed)),
        {
          title: translateUi('沒有快捷鍵的功能'),
          rows: keyless.map((action) => ({ kind: 'action', action })),
        },
      ];
    }
    if (aiHits !== null)
      return [
        {
          title: translateUi('✦ AI 找到的功能'),
          rows: aiHits.map((action) => ({ kind: 'action', action })),
        },
      ];
    const out: Card[] = [];
    if (looksLikeLocation(q))
      out.push({ title: translateUi('前往'), rows: [{ kind: 'location', path: q }] });
    out.push(...groupCards(searchActions(query, all, translateUi).map((s) => s.action)));
    return out;
  }, [query, sections, all, aiHits]);

  const rows = cards.flatMap((c) => c.rows);

  useEffect(() => {
    listRef.current?.querySelector('.palette-row.highlight')?.scrollIntoView({ block: 'nearest' });
  }, [highlight, query]);

  const askAi = async () => {
    if (query.trim() === '' || aiBusy) return;
    setAiNote('');
    setAiBusy(true);
    try {
      if (!(await aiHasKey())) {
        panelStore.setDialog({ type: 'ai-gate', reason: 'nokey' });
        return;
      }
      const offered = all.filter((a) => !a.id.startsWith('ai.gate')).slice(0, 400);
      const answer = await api.aiFindCommand(
        query,
        offered.map((a) => ({ id: a.id, title: shortTitle(a, translateUi), group: a.group })),
        null,
      );
      // Only actions of this palette count: an id the AI made up is dropped.
      const byId = new Map(offered.map((a) => [a.id, a]));
      const hits = answer.hits.flatMap((h) => byId.get(h.id) ?? []);
      if (hits.length === 0) setAiNote(translateUi('AI 也找不到合適的功能,換個說法試試。'));
      setAiHits(hits);
      setHighlight(0);
    } catch (err) {
      const reason = gateReason(err);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setAiNote(errorText(err));
    } finally {
      setAiBusy(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setHighlight((h) => Math.max(0, Math.min(rows.length - 1, h + step)));
    } else if (event.key === 'Enter' && event.ctrlKey) {
      event.preventDefault();
      void askAi();
    } else if (event.key === 'Enter' && !event.ctrlKey) {
      event.preventDefault();
      const row = query.trim() === '' ? undefined : rows[highlight];
      if (row) choose(row);
    }
  };

  const setSection = (key: keyof Sections, on: boolean) => {
    const next = { ...sections, [key]: on };
    setSections(next);
    writeSections(next);
  };
  const count = (set: ReadonlySet<string>, notIn?: ReadonlySet<string>) =>
    all.filter((a) => a.keys.length > 0 && set.has(a.id) && !notIn?.has(a.id)).length;

  let index = 0;
  return (
    <DialogFrame
      title={translateUi('快速參考卡 / 指令面板')}
      sub={translateUi('與 Desk 類似的操作習慣')}
      size="large"
      light
      footer={
        <>
          <label
            className="palette-check"
            title={translateUi('方向鍵、全選、複製 / 貼上 / 剪下、Enter、Backspace、Tab…')}
          >
            <input
              type="checkbox"
              checked={sections.basic}
              onChange={(e) => setSection('basic', e.target.checked)}
            />
            {translateUi('顯示基本操作({0})', count(BASIC_ACTIONS))}
          </label>
          <label
            className="palette-check"
            title={translateUi('底下的 F1–F10 功能列、標籤列、磁碟按鈕、上一頁 / 下一頁、路徑列')}
          >
            <input
              type="checkbox"
              checked={sections.screen}
              onChange={(e) => setSection('screen', e.target.checked)}
            />
            {translateUi('顯示畫面上看得到的({0})', count(SCREEN_ACTIONS, BASIC_ACTIONS))}
          </label>
          <DismissButton>{translateUi('關閉')}</DismissButton>
        </>
      }
    >
      <input
        id="tw-command-search"
        className="palette-search"
        autoFocus
        aria-label={translateUi('搜尋功能或輸入指令 ID')}
        placeholder={translateUi('搜尋所有功能(打幾個字),Enter 執行;貼上路徑可直接前往…')}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHighlight(0);
          setAiHits(null);
          setAiNote('');
        }}
        onKeyDown={onKeyDown}
      />
      {query.trim() !== '' && (
        <button
          type="button"
          id="tw-command-ai"
          className="palette-ai"
          disabled={aiBusy}
          onClick={() => void askAi()}
        >
          {aiBusy ? translateUi('AI 思考中…') : translateUi('✦ 用說的,請 AI 幫我找功能')}{' '}
          (Ctrl+Enter)
        </button>
      )}
      {aiNote && <p className="palette-empty">{aiNote}</p>}
      <div ref={listRef} className="palette-cards">
        {query.trim() !== '' && rows.length === 0 && aiHits === null && (
          <p className="palette-empty">{translateUi('沒有符合的功能')}</p>
        )}
        {cards.map((card, c) =>
          card.rows.length === 0 ? null : (
            <section
              key={`${card.title}-${c}`}
              className="palette-card"
              style={{ borderTopColor: CARD_COLOURS[c % CARD_COLOURS.length] }}
            >
              <h3>
                <span className="palette-card-no">{String(c + 1).padStart(2, '0')}</span>
                {translateUi(card.title)}
                <span className="palette-card-count">{card.rows.length}</span>
              </h3>
              {card.rows.map((row) => {
                const at = index++;
                const lit = query.trim() !== '' && at === highlight;
                const key = row.kind === 'action' ? row.action.id : `go:${row.path}`;
                return (
                  <div
                    key={key}
                    role="button"
                    tabIndex={0}
                    data-action={row.kind === 'action' ? row.action.id : undefined}
                    className={lit ? 'palette-row highlight' : 'palette-row'}
                    onClick={() => choose(row)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter' || e.key === ' ') {
                        e.preventDefault();
                        choose(row);
                      }
                    }}
                  >
                    {row.kind === 'location' ? (
                      <span className="palette-title">{translateUi('前往 {0}', row.path)}</span>
                    ) : (
                      <>
                        <span className="palette-title">{shortTitle(row.action, translateUi)}</span>
                        <AiBadge action={row.action} />
                        <Keys action={row.action} />
                      </>
                    )}
                  </div>
                );
              })}
            </section>
          ),
        )}
      </div>
    </DialogFrame>
  );
}
