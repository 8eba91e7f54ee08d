// The two cleaning advisers: the junk-cleaning adviser over the cache catalogue and the
// application-data adviser. Each starts its scan when it opens, shows the progress with a cancel
// button, then the results; the application-data folders can be put to the AI, whose advice
// stands beside each. Deleting what the user chose goes through the ordinary delete dialog.

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, errorText, type JobDone } from '../core/api';
import { runScanJob, stopScanJob } from '../scans/scanJob';
import { formatSize } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import { withToggled } from '../core/sets';
import type { WhatIsItem } from '../core/contract.gen';
import { AdviceLine, SpaceAdvice } from '../scans/SpaceAdvice';
import type { JobProgress } from '../core/store/types';
import {
  byGroup,
  chosenPaths,
  offered,
  preselected,
  readAppDataFolders,
  readJunkItems,
  type AppDataFolder,
  type JunkItem,
} from './cleanup';
import './cleanup.css';

type ScanState<T> =
  | { phase: 'running'; progress: string }
  | { phase: 'done'; results: T; cancelled: boolean }
  | { phase: 'failed'; error: string };

/** Runs one scan job while the dialog is open; a closed dialog cancels it. */
function useScan<T>(
  start: () => Promise<number>,
  read: (data: unknown) => T,
  progressText: (p: JobProgress) => string,
): [ScanState<T>, () => void] {
  const [state, setState] = useState<ScanState<T>>({ phase: 'running', progress: '' });
  const [job, setJob] = useState<number | null>(null);
  useEffect(() => {
    let alive = true;
    let id: number | null = null;
    let finished = false;
    const ended = (done: JobDone) => {
      finished = true;
      if (!alive) return;
      if (done.ok) {
        const data = done.data as { cancelled?: boolean } | undefined;
        setState({ phase: 'done', results: read(done.data), cancelled: data?.cancelled === true });
      } else setState({ phase: 'failed', error: done.error ?? '' });
    };
    runScanJob(
      start,
      (p) => alive && setState({ phase: 'running', progress: progressText(p) }),
    ).then(
      (running) => {
        id = running.id;
        void running.done.then(ended);
        if (alive) setJob(running.id);
        else stopScanJob(running.id);
      },
      (err: unknown) => alive && setState({ phase: 'failed', error: errorText(err) }),
    );
    return () => {
      alive = false;
      if (id !== null && !finished) stopScanJob(id);
    };
    // The scan runs once per opening of the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const cancel = () => {
    if (job !== null) stopScanJob(job);
  };
  return [state, cancel];
}

/** The scan's progress with its cancel button, its failure, or the note that it was stopped. */
function ScanStatus<T>({ state, onCancel }: { state: ScanState<T>; onCancel: () => void }) {
  if (state.phase === 'running')
    return (
      <div className="cleanup-progress">
        <p className="dialog-note" id="tw-scan-progress">
          {translateUi('掃描中…')} {state.progress}
        </p>
        <button id="tw-scan-cancel" type="button" className="tw-button" onClick={onCancel}>
          {translateUi('停止掃描')}
        </button>
      </div>
    );
  if (state.phase === 'failed')
    return (
      <p className="dialog-error" role="alert">
        {translateBackend(state.error)}
      </p>
    );
  if (state.cancelled)
    return <p className="dialog-note">{translateUi('掃描已停止,只列出已經量好的項目。')}</p>;
  return null;
}

const KIND_TEXTS: Record<string, string> = {
  safe: '可以清理',
  maybe: '可以清理(之後會重新下載)',
  admin: '需要系統管理員權限',
  never: '不要手動刪',
};

/** The kind as the row words it: the trash is deletable like a download cache, but for good. */
function kindText(item: JunkItem): string {
  return item.id === 'recycle' && item.kind === 'maybe'
    ? translateUi('可以清理(刪除後無法還原)')
    : translateUi(KIND_TEXTS[item.kind]);
}

function toolAdvice(tool: string): string {
  return tool === 'recycle' ? translateUi('請到垃圾桶清空') : translateUi('請用系統工具:{0}', tool);
}

function JunkRow({
  item,
  chosen,
  toggle,
}: {
  item: JunkItem;
  chosen: boolean;
  toggle: () => void;
}) {
  const canChoose = offered(item);
  return (
    <li className="cleanup-item" data-id={item.id}>
      <label className="cleanup-head">
        <input
          type="checkbox"
          checked={chosen}
          disabled={!canChoose}
          onChange={toggle}
          id={`tw-junk-${item.id}`}
        />
        <span className="cleanup-label">{translateBackend(item.label)}</span>
        <span className="cleanup-size">{item.bytes === null ? '—' : formatSize(item.bytes)}</span>
        <span className={`cleanup-kind kind-${item.kind}`}>{kindText(item)}</span>
      </label>
      <p className="cleanup-note">{translateBackend(item.note)}</p>
      <p className="cleanup-flags">
        {item.tool !== null && <span>{toolAdvice(item.tool)}</span>}
        {item.unusual && <span>{translateUi('位置不尋常,清理前請先確認')}</span>}
        {item.heldBack > 0 && (
          <span>{translateUi('{0} 個最近動過的項目先不動', item.heldBack)}</span>
        )}
        {item.partial && <span>{translateUi('有些內容無法讀取,大小可能偏小')}</span>}
        {item.cut && <span>{translateUi('只列出最大的 {0} 個項目', item.children.length)}</span>}
      </p>
    </li>
  );
}

export function WinJunkDialog() {
  const [state, cancel] = useScan(
    () => api.runWinJunkScan(),
    readJunkItems,
    (p) =>
      p.filesTotal > 0
        ? `${p.filesDone + 1}/${p.filesTotal} ${translateBackend(p.current ?? '')}`
        : '',
  );
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const items = state.phase === 'done' ? state.results : [];
  const picked = chosen ?? preselected(items);
  const paths = chosenPaths(items, picked);
  const total = items
    .filter((i) => picked.has(i.id) && offered(i))
    .reduce((sum, i) => sum + (i.bytes ?? 0), 0);

  const toggle = (id: string) => setChosen(withToggled(picked, id));
  const remove = () =>
    panelStore.setDialog({
      type: 'delete',
      paths,
      permanent: true,
      side: panelStore.get().side,
    });

  return (
    <DialogFrame
      title={translateUi('垃圾清理顧問')}
      sub={translateUi('快取與暫存資料夾')}
      size="large"
      footer={
        <>
          <DismissButton>{translateUi('關閉')}</DismissButton>
          {/* A delete only stands in the footer while something is chosen. */}
          {paths.length > 0 && (
            <button id="tw-junk-delete" type="button" className="tw-button danger" onClick={remove}>
              {translateUi('刪除選取的項目({0})', formatSize(total))}
            </button>
          )}
        </>
      }
    >
      <div id="tw-junk" className="cleanup-body">
        <ScanStatus state={state} onCancel={cancel} />
        {state.phase === 'done' && items.length === 0 && (
          <p className="dialog-note">{translateUi('沒有找到可以清理的項目。')}</p>
        )}
        {byGroup(items).map(([group, list]) => (
          <section key={group}>
            <h3>{translateBackend(group)}</h3>
            <ul className="cleanup-list">
              {list.map((item) => (
                <JunkRow
                  key={item.id}
                  item={item}
                  chosen={picked.has(item.id)}
                  toggle={() => toggle(item.id)}
                />
              ))}
            </ul>
          </section>
        ))}
      </div>
    </DialogFrame>
  );
}

export function AppDataDialog() {
  const [state, cancel] = useScan(
    () => api.runAppDataScan(),
    readAppDataFolders,
    (p) => p.current ?? '',
  );
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [advice, setAdvice] = useState<Map<string, WhatIsItem>>(new Map());
  const folders: AppDataFolder[] = state.phase === 'done' ? state.results : [];
  const toggle = (path: string) => setChosen(withToggled(chosen, path));
  const paths = folders.filter((f) => chosen.has(f.path)).map((f) => f.path);
  const recycle = () =>
    panelStore.setDialog({
      type: 'delete',
      paths,
      permanent: false,
      side: panelStore.get().side,
    });

  return (
    <DialogFrame
      title={translateUi('AppData 顧問')}
      sub={translateUi('程式留下的資料夾(30 MB 以上,最大的 40 個)')}
      size="large"
      footer={
        <>
          <DismissButton>{translateUi('關閉')}</DismissButton>
          {paths.length > 0 && (
            <button
              id="tw-appdata-recycle"
              type="button"
              className="tw-button danger"
              onClick={recycle}
            >
              {translateUi('移到垃圾桶({0} 個)', paths.length)}
            </button>
          )}
        </>
      }
    >
      <div id="tw-appdata" className="cleanup-body">
        <ScanStatus state={state} onCancel={cancel} />
        {state.phase === 'done' && folders.length === 0 && (
          <p className="dialog-note">{translateUi('沒有 30 MB 以上的程式資料夾。')}</p>
        )}
        {folders.length > 0 && (
          <>
            <p className="dialog-note">
              {translateUi('刪掉程式的資料夾可能讓它失去設定或資料;不確定是什麼的,先別動。')}
            </p>
            <SpaceAdvice
              items={folders.map(({ rel, path, bytes, files }) => ({
                rel,
                path,
                isDir: true,
                bytes,
                files,
              }))}
              appData
              onAdvice={setAdvice}
            />
            <ul className="cleanup-list">
              {folders.map((f) => (
                <li key={f.path} className="cleanup-item" data-rel={f.rel}>
                  <label className="cleanup-head">
                    <input
                      type="checkbox"
                      checked={chosen.has(f.path)}
                      onChange={() => toggle(f.path)}
                    />
                    <span className="cleanup-label" title={f.path}>
                      {f.rel}
                    </span>
                    <span className="cleanup-size">
                      {formatSize(f.bytes)}
                      {f.partial ? ' +' : ''}
                    </span>
                  </label>
                  <AdviceLine advice={advice.get(f.rel)} />
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </DialogFrame>
  );
}
