// The questions the back end puts to this window while a command or a job waits for the user:
// a host key not yet known (`hostkey-prompt`), a password (`password-prompt`), a verification
// code (`code-prompt`) or a server certificate that is neither trusted nor pinned (`cert-prompt`). They queue in arrival order and the prompt dialog shows the first; the
// back end withdraws one it stopped waiting for with `<kind>-cancel` {id}. Answers go back by id
// (`hostkey_answer` for a host key, `prompt_answer` for the others); a failed answer is ignored,
// since the back end's later events correct the page.

import { api, events } from '../core/api';

export type PromptKind = 'hostkey' | 'password' | 'code' | 'cert';

/** One question as the back end sent it: its id and kind, and the facts of its kind. */
export interface Prompt {
  id: string;
  kind: PromptKind;
  host?: string;
  port?: number;
  user?: string;
  fingerprint?: string;
  algorithm?: string;
  /** A certificate's SHA-256 fingerprint, its names and the dates of its validity. */
  sha256?: string;
  subject?: string;
  issuer?: string;
  notBefore?: string;
  notAfter?: string;
}

/** What a host-key question can be answered with. */
export type HostKeyDecision = 'once' | 'save' | 'reject';

/** What a certificate question can be answered with. */
export type CertDecision = 'once' | 'always' | 'reject';

const KINDS: readonly PromptKind[] = ['hostkey', 'password', 'code', 'cert'];

let queue: readonly Prompt[] = [];
const subscribers = new Set<() => void>();

function setQueue(next: readonly Prompt[]): void {
  queue = next;
  for (const notify of [...subscribers]) notify();
}

/** The waiting questions, oldest first. */
export function waitingPrompts(): readonly Prompt[] {
  return queue;
}

/** Calls `notify` whenever the queue changes; answers the call that stops it. */
export function subscribePrompts(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

function isPrompt(payload: unknown): payload is Prompt {
  if (payload === null || typeof payload !== 'object') return false;
  const { id, kind } = payload as { id?: unknown; kind?: unknown };
  return typeof id === 'string' && id !== '' && KINDS.includes(kind as PromptKind);
}

/** A question from the back end: queued unless one with its id already waits. */
export function pushPrompt(payload: unknown): void {
  if (!isPrompt(payload) || queue.some((p) => p.id === payload.id)) return;
  setQueue([...queue, payload]);
}

/** The back end stopped waiting for question `id`. */
export function dropPrompt(payload: unknown): void {
  const id = (payload as { id?: unknown } | null)?.id;
  if (queue.some((p) => p.id === id)) setQueue(queue.filter((p) => p.id !== id));
}

function take(id: string): Prompt | undefined {
  const prompt = queue.find((p) => p.id === id);
  if (prompt) setQueue(queue.filter((p) => p.id !== id));
  return prompt;
}

/** Answers host-key question `id`. */
export function answerHostKey(id: string, decision: HostKeyDecision): void {
  const prompt = take(id);
  if (!prompt) return;
  api.hostkeyAnswer(id, prompt.fingerprint ?? '', decision).catch(() => undefined);
}

/** Answers a password or code question `id` with the text typed. */
export function answerText(id: string, text: string): void {
  if (!take(id)) return;
  api.promptAnswer(id, text).catch(() => undefined);
}

/** Answers certificate question `id`; a rejection is a dismissal. */
export function answerCert(id: string, decision: CertDecision): void {
  if (!take(id)) return;
  api.promptAnswer(id, decision === 'reject' ? null : decision).catch(() => undefined);
}

/** Dismisses question `id`: a host key or certificate is rejected, a password or code is not
 * given. */
export function dismissPrompt(id: string): void {
  const prompt = queue.find((p) => p.id === id);
  if (prompt?.kind === 'hostkey') return answerHostKey(id, 'reject');
  if (!take(id)) return;
  api.promptAnswer(id, null).catch(() => undefined);
}

let watching = false;

/** Follows the prompt events of this window; a second call does nothing. */
export function watchPrompts(): void {
  if (watching) return;
  watching = true;
  const follow = (subscribe: (callback: (payload: unknown) => void) => Promise<unknown>) =>
    void subscribe(pushPrompt).catch(() => undefined);
  const unfollow = (subscribe: (callback: (payload: unknown) => void) => Promise<unknown>) =>
    void subscribe(dropPrompt).catch(() => undefined);
  follow(events.hostKeyPrompt);
  follow(events.passwordPrompt);
  follow(events.codePrompt);
  follow(events.certPrompt);
  unfollow(events.hostKeyCancel);
  unfollow(events.passwordCancel);
  unfollow(events.codeCancel);
  unfollow(events.certCancel);
}
