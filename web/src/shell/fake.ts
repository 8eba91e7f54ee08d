// A fake back end behind the page's shell interface, for the page tests: command handlers by
// name, every call made, and the listeners of each event so that a test can send events.
//
//   vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);
//   import { backend, emitEvent } from '../shell/fake';
//
// An event is sent only with a payload its declaration allows (the page contract), as the back
// end sends it; `emitUncheckedEvent` sends anything, for the tests of how a page takes a payload
// the back end should never send.

import { payloadProblem } from '../core/contractCheck';

type Args = Record<string, unknown>;

export const backend = {
  handlers: new Map<string, (args: Args) => unknown>(),
  calls: [] as [string, Args][],
  listeners: new Map<string, Set<(payload: unknown) => void>>(),
};

/** Forgets the handlers, the calls and the listeners. */
export function resetBackend(): void {
  backend.handlers.clear();
  backend.calls.length = 0;
  backend.listeners.clear();
}

/** The arguments of every call of one command, oldest first. */
export function callsOf(name: string): Args[] {
  return backend.calls.filter(([n]) => n === name).map(([, args]) => args);
}

/**
 * Sends an event to the page's listeners, as the back end would: refuses an undeclared event
 * or a payload that does not match its record.
 */
export function emitEvent(event: string, payload: unknown): void {
  const problem = payloadProblem(event, payload);
  if (problem !== null) throw new Error(`the back end never sends this: ${problem}`);
  emitUncheckedEvent(event, payload);
}

/** Sends an event to the page's listeners without checking it against its declaration. */
export function emitUncheckedEvent(event: string, payload: unknown): void {
  for (const listener of [...(backend.listeners.get(event) ?? [])]) listener(payload);
}

export const fakeShell = {
  invoke(name: string, args: Args = {}): Promise<unknown> {
    backend.calls.push([name, args]);
    const handler = backend.handlers.get(name);
    if (!handler) return Promise.reject(`command ${name} is not available yet`);
    try {
      return Promise.resolve(handler(args));
    } catch (err) {
      return Promise.reject(err);
    }
  },
  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = backend.listeners.get(event);
    if (!set) backend.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  },
  inShell(): boolean {
    return false;
  },
  checkedUrl(path: string, kind: string): string {
    return `checked://localhost/${encodeURIComponent(path)}?kind=${kind}`;
  },
};
