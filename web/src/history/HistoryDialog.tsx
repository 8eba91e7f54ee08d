// The operation history: the undo journal's records, newest first, with what undoing the
// selected one would do; its undo goes through the same confirmation as Ctrl+Z.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import { formatNumber, formatTimeSeconds } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import type { JournalPreview, JournalRecord } from '../core/records';
import { PreviewLines } from './PreviewLines';
import { askUndo, undoableHere } from './undo';
import './history.css';

type Listing = { records: JournalRecord[] } | { error: string } | null;

type Shown =
  | { state: 'loading' }
  | { state: 'remote' }
  | { state: 'ready'; preview: JournalPreview }
  | { state: 'failed'; error: string };

export function HistoryDialog() {
  const [listing, setListing] = useState<Listing>(null);
  // Records are told apart by their place in the list: an edited journal may repeat an id.
  const [at, setAt] = useState(0);
  const [shown, setShown] = useState<Shown>({ state: 'loading' });
  const asked = useRef(0);
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    let live = true;
    api.journalList().then(
      (records) => live && setListing({ records }),
      (err: unknown) => live && setListing({ error: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, []);

  const records = listing && 'records' in listing ? listing.records : [];
  const record = records[at] as JournalRecord | undefined;
  const listed = records.length > 0;

  // The list takes the keyboard once it is there, and keeps the selected row in sight.
  useEffect(() => {
    if (listed) list.current?.focus();
  }, [listed]);
  useEffect(() => {
    document.getElementById(`tw-journal-row-${at}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [at]);

  useEffect(() => {
    // Only the answer for the record selected last is shown.
    const ask = ++asked.current;
    if (!record) return;
    if (!undoableHere(record)) {
      setShown({ state: 'remote' });
      return;
    }
    setShown({ state: 'loading' });
    api.journalPreview(record.id).then(
      (preview) => ask === asked.current && setShown({ state: 'ready', preview }),
      (err: unknown) =>
        ask === asked.current && setShown({ state: 'failed', error: errorText(err) }),
    );
  }, [record]);

  const undo = () => {
    if (shown.state === 'ready') askUndo(shown.preview, true);
  };

  const listKey = (event: KeyboardEvent<HTMLElement>) => {
    const last = records.length - 1;
    const to =
      event.key === 'ArrowDown'
        ? at + 1
        : event.key === 'ArrowUp'
          ? at - 1
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (to !== null) {
      event.preventDefault();
      if (last >= 0) setAt(Math.max(0, Math.min(last, to)));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      undo();
    }
  };

  let body;
  if (listing === null) body = <p className="dialog-note">{translateUi('讀取中…')}</p>;
  else if ('error' in listing)
    body = (
      <p id="tw-journal-error" className="history-error" role="alert">
        {listing.error}
      </p>
    );
  else if (records.length === 0)
    body = <p className="dialog-note">{translateUi('還沒有可以復原的操作紀錄')}</p>;
  else
    body = (
      <div className="history-split">
        <ul
          id="tw-journal-list"
          className="history-list"
          role="listbox"
          ref={list}
          tabIndex={0}
          aria-label={translateUi('操作紀錄')}
          aria-activedescendant={`tw-journal-row-${at}`}
          onKeyDown={listKey}
        >
          {records.map((r, i) => (
            <li
              key={i}
              id={`tw-journal-row-${i}`}
              className={i === at ? 'history-row selected' : 'history-row'}
              role="option"
              aria-selected={i === at}
              data-id={r.id}
              onClick={() => setAt(i)}
              onDoubleClick={undo}
            >
              <span className="history-label">{translateBackend(r.label)}</span>
              <span className="history-time">{formatTimeSeconds(r.at)}</span>
            </li>
          ))}
        </ul>
        <div id="tw-journal-preview" className="history-preview" aria-live="polite">
          {shown.state === 'loading' && <p className="dialog-note">{translateUi('讀取中…')}</p>}
          {shown.state === 'remote' && (
            <p className="dialog-note">
              {translateUi('遠端操作的紀錄只列出來參考,不能在這裡復原。')}
            </p>
          )}
          {shown.state === 'failed' && (
            <p className="history-error" role="alert">
              {shown.error}
            </p>
          )}
          {shown.state === 'ready' && <PreviewLines preview={shown.preview} />}
        </div>
      </div>
    );

  return (
    <DialogFrame
      title={translateUi('操作紀錄')}
      sub={
        listing && 'records' in listing
          ? translateUi('{0} 筆,最新的在最上面', formatNumber(records.length))
          : undefined
      }
      size="medium"
      footer={
        <button
          id="tw-journal-undo"
          type="button"
          className="tw-button"
          disabled={shown.state !== 'ready' || !record}
          onClick={undo}
        >
          {shown.state === 'ready'
            ? translateUi('復原這 {0} 項…', formatNumber(shown.preview.total))
            : translateUi('復原…')}
        </button>
      }
    >
      {body}
    </DialogFrame>
  );
}
