// The main window: title bar, the two panes, the activity tray, the toasts and the dialogs.
// It owns no panel data; everything it shows comes from the panel store.

import { Fragment, useEffect } from 'react';
import { CreditPill } from '../ai/CreditPill';
import { TitleBar } from '../components/TitleBar';
import { api, events } from '../core/api';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import { applyTheme, isThemeName } from '../core/theme';
import { runAction } from './actionRuns';
import { CommandLine } from './CommandLine';
import { JobViews } from '../jobs/JobViews';
import { PromptDialog } from '../prompts/PromptDialog';
import { DialogHost } from './DialogHost';
import { FKeyBar, KeyHints } from './FKeyBar';
import { listFont } from './frame';
import logo from './logo.svg';
import { useFrameKeys } from './keyboard';
import { Pane } from './Pane';
import { QuickView } from './quick/QuickView';
import { TerminalMenu } from './terminal/TerminalMenu';
import { DriveMenu } from './drives/DriveMenu';
import { useClipboardCheck } from './files/clipboard';
import { TreePane, useTreePaneFocusRelease, useTreePaneSetting } from './tree/TreePanes';
import { useStore } from './useStore';

interface OpenRequest {
  dir?: unknown;
  select?: unknown;
}

/** Opens a folder handed over at start or by a later start of the program, in a new tab. */
async function openRequest(request: unknown): Promise<void> {
  if (request === null || typeof request !== 'object') return;
  const { dir, select } = request as OpenRequest;
  if (typeof dir !== 'string' || dir === '') return;
  const side = panelStore.get().side;
  await panelStore.addTab(side, dir);
  if (typeof select === 'string' && select !== '')
    await panelStore.navigate(side, dir, { push: false, cursor: select });
}

function Toasts() {
  const toasts = useStore((s) => s.toasts);
  return (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((t) => (
        <div
          key={t.id}
          className={`toast ${t.kind}`}
          role={t.kind === 'error' ? 'alert' : 'status'}
        >
          {t.text}
        </div>
      ))}
    </div>
  );
}

function Pill({ label, glyph, onClick }: { label: string; glyph: string; onClick: () => void }) {
  const text = translateUi(label);
  return (
    <button type="button" className="tw-pill" title={text} aria-label={text} onClick={onClick}>
      {glyph}
    </button>
  );
}

/** The settings that style the whole page: density, theme and the list font. */
function usePageSettings(): void {
  const settings = useStore((s) => s.settings);
  useEffect(() => {
    document.documentElement.setAttribute('data-density', String(settings.density ?? 'normal'));
  }, [settings.density]);
  useEffect(
    () => applyTheme(isThemeName(settings.theme) ? settings.theme : 'dark'),
    [settings.theme],
  );
  useEffect(() => {
    const font = listFont(settings.font);
    const root = document.documentElement.style;
    if (font.family) root.setProperty('--tw-list-font', font.family);
    else root.removeProperty('--tw-list-font');
    if (font.size) root.setProperty('--tw-list-size', `${font.size}px`);
    else root.removeProperty('--tw-list-size');
    document.body.style.fontFamily = font.all && font.family ? font.family : '';
  }, [settings.font]);
}

/** Page-wide handling: no browser menu outside text fields, and Ctrl+Shift+C in a text field. */
function useWindowBehaviour(): void {
  useEffect(() => {
    const menu = (event: MouseEvent) => {
      const el = event.target as HTMLElement | null;
      if (el?.closest('input, textarea, [data-srcs], [data-kv], .srcs, .kv')) return;
      event.preventDefault();
    };
    const copy = (event: KeyboardEvent) => {
      if (!(event.ctrlKey && event.shiftKey && event.key.toLowerCase() === 'c')) return;
      const el = event.target as HTMLInputElement | HTMLTextAreaElement | null;
      if (!el || !(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) return;
      const { selectionStart: a, selectionEnd: b, value } = el;
      const text = a !== null && b !== null && a !== b ? value.slice(a, b) : value;
      event.preventDefault();
      navigator.clipboard?.writeText(text).catch(() => undefined);
    };
    window.addEventListener('contextmenu', menu);
    window.addEventListener('keydown', copy);
    return () => {
      window.removeEventListener('contextmenu', menu);
      window.removeEventListener('keydown', copy);
    };
  }, []);
}

export function Frame() {
  const ready = useStore((s) => s.ready);
  const panes = useStore((s) => s.panes);
  const side = useStore((s) => s.side);
  const quickView = useStore((s) => s.quickView);
  usePageSettings();
  useWindowBehaviour();
  useFrameKeys();
  useTreePaneFocusRelease();
  useClipboardCheck();
  const treePane = useTreePaneSetting();

  useEffect(() => {
    void panelStore.init();
  }, []);

  useEffect(() => {
    if (!ready) return;
    api.startupOpen().then(openRequest, () => undefined);
    let stop: (() => void) | null = null;
    let gone = false;
    events
      .openPath((request) => void openRequest(request))
      .then(
        (unlisten) => (gone ? unlisten() : (stop = unlisten)),
        () => undefined,
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [ready]);

  // Until the store is ready only the empty application container shows.
  if (!ready) return null;

  return (
    <div className="app">
      <TitleBar
        icon={logo}
        title="Tarnwright Desk"
        onAbout={() => runAction('app.about')}
        actions={
          <>
            <CreditPill />
            <Pill
              label="快速參考卡 / 指令面板 (F1 或 Ctrl+Shift+P)"
              glyph="?"
              onClick={() => runAction('app.palette')}
            />
            <Pill label="復原 (Ctrl+Z)" glyph="↶" onClick={() => runAction('tool.undo')} />
            <Pill label="設定 (Ctrl+,)" glyph="⚙" onClick={() => runAction('app.settings')} />
          </>
        }
      />
      <main className={`panes tree-${treePane.mode}`}>
        {treePane.mode === 'shared' && <TreePane which="shared" width={treePane.width} />}
        {panes.map((pane, i) => (
          <Fragment key={i}>
            {treePane.mode === 'separate' && <TreePane which={i as 0 | 1} width={treePane.width} />}
            {quickView && side !== i ? (
              <QuickView side={side} />
            ) : (
              <Pane side={i} pane={pane} active={side === i} />
            )}
          </Fragment>
        ))}
      </main>
      <KeyHints />
      <CommandLine />
      <FKeyBar />
      <JobViews />
      <Toasts />
      <TerminalMenu />
      <DriveMenu />
      <DialogHost />
      <PromptDialog />
    </div>
  );
}
