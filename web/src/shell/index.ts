// The page interface: every page reaches the back end through these functions and nothing else.

import { createChannel, type Channel, type EventSourceLike } from './channel';
import type { EventHandler } from './events';

export type { EventHandler } from './events';

let channel: Channel | null = null;

function pageChannel(): Channel {
  channel ??= createChannel({
    protocol: location.protocol,
    search: location.search,
    storage: (() => {
      try {
        return window.sessionStorage;
      } catch {
        return null;
      }
    })(),
    fetch: (input, init) => fetch(input, init),
    openEventSource: (url) => new EventSource(url) as EventSourceLike,
    global: window as unknown as Record<string, unknown>,
  });
  return channel;
}

// The custom-scheme dispatcher must exist before the back end delivers the first event, so the
// channel is made as soon as this module loads.
pageChannel();

/**
 * Calls a back-end command with a JSON object of arguments. Resolves with the JSON result (bytes
 * for a non-JSON answer); rejects with the error text, or the error value when the back end fails
 * with a structured value.
 */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return pageChannel().invoke<T>(command, args);
}

/**
 * Calls a command that answers with a byte channel (terminal output, frames, large reads) and
 * resolves with its bytes as a stream, in the order the back end wrote them. Rejects as `invoke`
 * does when the command fails before the stream starts; a read of the stream fails when the
 * back end's producer fails. Cancelling the stream's reader stops the producer.
 */
export function openStream(
  command: string,
  args?: Record<string, unknown>,
): Promise<ReadableStream<Uint8Array>> {
  return pageChannel().openStream(command, args);
}

/** Follows a back-end event; returns the function that stops following it. */
/** Whether the page runs in the program's own web view (not under the loopback page host). */
export function inShell(): boolean {
  return pageChannel().kind === 'scheme';
}

/** The media route's address of a local file (see Channel.mediaUrl). */
export function checkedUrl(path: string, kind: 'image' | 'video' | 'audio' | 'pdf'): string {
  return pageChannel().mediaUrl(path, `kind=${kind}`);
}

export function listen(event: string, handler: EventHandler): () => void {
  return pageChannel().listen(event, handler);
}

export type UserAttention = 'critical' | 'informational';

/**
 * The shell's built-in operations on the page's own window. The shell refuses those that the
 * window's grants do not cover; the promise then rejects with the refusal text.
 */
export const currentWindow = {
  close: () => pageChannel().windowOp<null>('close'),
  destroy: () => pageChannel().windowOp<null>('destroy'),
  minimize: () => pageChannel().windowOp<null>('minimize'),
  maximize: () => pageChannel().windowOp<null>('maximize'),
  unmaximize: () => pageChannel().windowOp<null>('unmaximize'),
  toggleMaximize: () => pageChannel().windowOp<null>('toggle-maximize'),
  startDragging: () => pageChannel().windowOp<null>('start-dragging'),
  setTitle: (title: string) => pageChannel().windowOp<null>('set-title', { title }),
  setFullscreen: (fullscreen: boolean) =>
    pageChannel().windowOp<null>('set-fullscreen', { fullscreen }),
  /** Without a kind the shell stops asking for attention. */
  requestUserAttention: (kind: UserAttention | null = null) =>
    pageChannel().windowOp<null>('request-user-attention', { kind }),
  isMaximized: () => pageChannel().windowOp<boolean>('is-maximized'),
};
