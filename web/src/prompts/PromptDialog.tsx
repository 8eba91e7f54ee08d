// The prompt dialog of the main window: the first question the back end is waiting on (a host
// key with its fingerprint, a password, a verification code, a server certificate with its
// fingerprint, names and dates) and its answers. It keeps the
// keyboard while open: Enter answers, Escape dismisses (a host key is then rejected), Tab cycles
// through the dialog. The accepting answers wait a moment after a question appears, so that a key
// pressed for something else does not trust a server.

import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { focusableIn, setPromptsPending } from '../components/DialogFrame';
import { translateUi } from '../core/lang';
import { CertFacts } from './CertFacts';
import {
  answerCert,
  answerHostKey,
  answerText,
  dismissPrompt,
  subscribePrompts,
  waitingPrompts,
  watchPrompts,
  type Prompt,
} from './prompts';
import './prompts.css';

/** How long the accepting answers stay disabled after a question appears. */
export const ARM_DELAY_MS = 400;

setPromptsPending(() => waitingPrompts().length > 0);

function target(prompt: Prompt): string {
  const user = prompt.user ? `${prompt.user}@` : '';
  const port = prompt.port ? `:${prompt.port}` : '';
  return `${user}${prompt.host ?? ''}${port}`;
}

function titleOf(prompt: Prompt): string {
  if (prompt.kind === 'hostkey') return translateUi('確認主機金鑰');
  if (prompt.kind === 'cert') return translateUi('確認伺服器憑證');
  if (prompt.kind === 'password') return translateUi('需要密碼');
  return translateUi('需要驗證碼');
}

function Question({ prompt, waiting }: { prompt: Prompt; waiting: number }) {
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [armed, setArmed] = useState(false);
  const hostKey = prompt.kind === 'hostkey';
  const cert = prompt.kind === 'cert';
  const once = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => setArmed(true), ARM_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  useEffect(() => {
    if (hostKey || cert) box.current?.focus();
    else field.current?.focus();
  }, [hostKey, cert]);
  // A certificate's default answer takes the focus once it can be pressed.
  useEffect(() => {
    if (cert && armed) once.current?.focus();
  }, [cert, armed]);

  const accept = () => {
    if (!armed) return;
    if (hostKey) answerHostKey(prompt.id, 'once');
    else if (cert) answerCert(prompt.id, 'once');
    else if (text !== '') answerText(prompt.id, text);
  };

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Nothing reaches the panes or dialogs behind the prompt.
    event.stopPropagation();
    if (event.nativeEvent.isComposing || event.repeat) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      dismissPrompt(prompt.id);
    } else if (event.key === 'Enter' && !(event.target instanceof HTMLButtonElement)) {
      // A focused button answers through its own press.
      event.preventDefault();
      accept();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      const items = focusableIn(box.current!);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const step = event.shiftKey ? items.length - 1 : 1;
      items[at < 0 ? 0 : (at + step) % items.length].focus();
    }
  };

  return (
    <div className="tw-dialog-backdrop">
      <div
        ref={box}
        id="tw-prompt"
        className="tw-dialog tw-dialog-medium"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="tw-prompt-title"
        data-kind={prompt.kind}
        tabIndex={-1}
        onKeyDown={keyDown}
      >
        <div className="tw-dialog-head">
          <div className="tw-dialog-titles">
            <h2 id="tw-prompt-title" className="tw-dialog-title">
              {titleOf(prompt)}
            </h2>
            {waiting > 0 && (
              <div className="tw-dialog-sub">{translateUi(' · 還有 {0} 個問題等待', waiting)}</div>
            )}
          </div>
        </div>
        <div className="tw-dialog-body">
          {cert ? (
            <>
              <p>
                {translateUi(
                  '{0} 的憑證不受系統信任,也還沒有被你信任過。請向伺服器的管理者核對指紋,一致才信任。',
                  target(prompt),
                )}
              </p>
              <CertFacts facts={prompt} idPrefix="tw-prompt" />
            </>
          ) : hostKey ? (
            <>
              <p>
                {translateUi(
                  '第一次連線到 {0},它的主機金鑰還沒有記錄。請向伺服器的管理者核對指紋,一致才信任。',
                  target(prompt),
                )}
              </p>
              <dl className="prompt-facts">
                <dt>{translateUi('金鑰指紋')}</dt>
                <dd id="tw-prompt-fingerprint" className="prompt-mono">
                  {prompt.fingerprint}
                </dd>
                <dt>{translateUi('演算法')}</dt>
                <dd className="prompt-mono">{prompt.algorithm}</dd>
              </dl>
            </>
          ) : (
            <label className="prompt-field">
              {prompt.kind === 'password'
                ? translateUi('{0} 要求輸入登入密碼', target(prompt))
                : translateUi('{0} 要求輸入驗證碼', target(prompt))}
              <input
                ref={field}
                id="tw-prompt-text"
                className="tw-input"
                type="password"
                autoComplete="off"
                inputMode={prompt.kind === 'code' ? 'numeric' : undefined}
                value={text}
                onChange={(e) => setText(e.target.value)}
              />
            </label>
          )}
        </div>
        <div className="tw-dialog-footer">
          {cert ? (
            <>
              <button
                id="tw-prompt-reject"
                type="button"
                className="tw-button"
                onClick={() => answerCert(prompt.id, 'reject')}
              >
                {translateUi('拒絕 (Esc)')}
              </button>
              <button
                id="tw-prompt-save"
                type="button"
                className="tw-button"
                disabled={!armed}
                onClick={() => answerCert(prompt.id, 'always')}
              >
                {translateUi('信任並記住')}
              </button>
              <button
                ref={once}
                id="tw-prompt-once"
                type="button"
                className="tw-button primary"
                disabled={!armed}
                onClick={accept}
              >
                {translateUi('只信任這一次 (Enter)')}
              </button>
            </>
          ) : hostKey ? (
            <>
              <button
                id="tw-prompt-reject"
                type="button"
                className="tw-button"
                onClick={() => dismissPrompt(prompt.id)}
              >
                {translateUi('拒絕 (Esc)')}
              </button>
              <button
                id="tw-prompt-save"
                type="button"
                className="tw-button"
                disabled={!armed}
                onClick={() => answerHostKey(prompt.id, 'save')}
              >
                {translateUi('信任並記住')}
              </button>
              <button
                id="tw-prompt-once"
                type="button"
                className="tw-button primary"
                disabled={!armed}
                onClick={accept}
              >
                {translateUi('只信任這一次 (Enter)')}
              </button>
            </>
          ) : (
            <>
              <button
                id="tw-prompt-cancel"
                type="button"
                className="tw-button"
                onClick={() => dismissPrompt(prompt.id)}
              >
                {translateUi('取消 (Esc)')}
              </button>
              <button
                id="tw-prompt-ok"
                type="button"
                className="tw-button primary"
                disabled={!armed || text === ''}
                onClick={accept}
              >
                {translateUi('確定 (Enter)')}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

/** Shows the first waiting question; follows this window's prompt events from its mount. */
export function PromptDialog() {
  const prompts = useSyncExternalStore(subscribePrompts, waitingPrompts);
  useEffect(() => watchPrompts(), []);
  const first = prompts[0];
  if (!first) return null;
  // Drawn at the end of the document, over any dialog that opened before it.
  return createPortal(
    <Question key={first.id} prompt={first} waiting={prompts.length - 1} />,
    document.body,
  );
}
