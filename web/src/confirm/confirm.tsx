// The confirm window's page: it fetches the one pending question of its window, shows it, sizes
// and shows its window, and sends one answer. The question comes from the back end, never from
// another page, and only this window can answer it.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api } from '../core/api';
import { currentWindow } from '../shell';
import { applyTheme, themeOfReadyRecord } from '../core/theme';
import { mountPage } from '../page';
import { contentHeight, createAnswerer } from './answer';
import '../components/components.css';
import './confirm.css';

interface Question {
  title: string;
  body: string;
  yes: string;
  no: string;
  theme: string | null;
}

function isQuestion(value: unknown): value is Question {
  const q = value as Partial<Question> | null;
  return (
    typeof q?.title === 'string' &&
    typeof q.body === 'string' &&
    typeof q.yes === 'string' &&
    typeof q.no === 'string'
  );
}

function ConfirmPage() {
  const [question, setQuestion] = useState<Question | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const noButton = useRef<HTMLButtonElement>(null);
  const answer = useMemo(() => createAnswerer((yes) => api.confirmAnswer(yes)), []);

  useEffect(() => {
    let live = true;
    api.confirmReady().then(
      (record) => {
        if (!live) return;
        applyTheme(themeOfReadyRecord(record));
        if (isQuestion(record)) setQuestion(record);
      },
      () => applyTheme('dark'),
    );
    return () => {
      live = false;
    };
  }, []);

  // Once the question is laid out: the window takes the content's height and shows.
  useLayoutEffect(() => {
    if (!question || !content.current) return;
    const height = contentHeight(content.current.getBoundingClientRect().height);
    noButton.current?.focus();
    api.confirmShow(height).then(
      () => noButton.current?.focus(),
      () => {},
    );
  }, [question]);

  useEffect(() => {
    if (!question) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      answer(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [question, answer]);

  return (
    <div className="confirm" ref={content}>
      <header
        className="confirm-head"
        onMouseDown={(e) => {
          // The head line is the window's drag region (the window has no frame of its own).
          if (e.button === 0) currentWindow.startDragging().catch(() => {});
        }}
      >
        <span className="confirm-mark" aria-hidden="true">
          !
        </span>
        <h1>{question?.title ?? 'Tarnwright Desk'}</h1>
      </header>
      {question && (
        <>
          <p className="confirm-body">{question.body}</p>
          <div className="confirm-buttons">
            <button
              type="button"
              className="confirm-no"
              ref={noButton}
              onClick={() => answer(false)}
            >
              {question.no}
            </button>
            <button type="button" className="confirm-yes" onClick={() => answer(true)}>
              {question.yes}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

mountPage(<ConfirmPage />);
