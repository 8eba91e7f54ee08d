// The page's way to the back end: commands, events and the shell's built-in window operations.
//
// Two transports carry the same contract:
//
// * Custom scheme (the GTK shell; pages at tw://localhost/). A command is
//   `POST ipc://localhost/<command>` with the JSON arguments as body; a window operation is
//   `POST ipc://localhost/__window/<operation>` the same way (the shell checks the window's
//   grants). The request carries no Content-Type of its own: a text body keeps the cross-origin
//   request simple, so no preflight precedes it. The back end knows the calling window from the
//   web view, never from the request. Events arrive by the shell evaluating
//       window.__tw_dispatch([[name, payload], ...])
//   in the page: an array of [event name, JSON payload] pairs, handled in order.
//
// * Loopback page host (tests in a browser; pages at http://127.0.0.1:<port>/). A command is
//   `POST /ipc/<command>`, a window operation `POST /ipc/__window/<operation>`, each with the
//   header X-Tw-Token. The token comes from `?token=` of the first page URL and is kept in
//   sessionStorage, so later navigations without it still work. Events come from the stream
//   `GET /events?token=<token>&window=main`, one server-sent event per back-end event (event
//   field: the name; data: the JSON payload).
//
// A command may answer with a byte channel: the response body is then the channel's ordered
// bytes, read as the page takes them (the back end's producer waits while the page lags), on
// both transports alike. A stream that fails in the back end makes the body's read fail; a page
// that cancels its reader ends the request, which stops the producer. The answer's headers
// X-Tw-Stream and X-Tw-Stream-Window name the stream and how far the back end may run ahead of
// the page; as the page's reader takes the bytes, the page grants the stream more with
// `POST <channel>/__channel/credit` {"id", "consumed": bytes taken in all} (credit.ts).
//
// The page host is chosen when the page is served over http(s) and a token is known; otherwise
// the custom scheme is used (this also covers a development server shown in the GTK shell).

import { EventRegistry, type EventHandler } from './events';
import { CREDIT_PATH, creditedStream, streamCredit } from './credit';
import { readReply, transportErrorText } from './reply';

export const TOKEN_KEY = 'tw.pagehost.token';
export const IPC_ORIGIN = 'ipc://localhost';
export const DISPATCH_NAME = '__tw_dispatch';

export type TransportKind = 'scheme' | 'pagehost';

export interface EventSourceLike {
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
}

/** What the channel needs from the page; the browser's globals in a page, fakes in tests. */
export interface ChannelEnv {
  protocol: string;
  search: string;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  fetch: (input: string, init: RequestInit) => Promise<Response>;
  openEventSource: (url: string) => EventSourceLike;
  /** Where the custom-scheme dispatcher is installed (the page's window). */
  global: Record<string, unknown>;
}

export interface Channel {
  readonly kind: TransportKind;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): () => void;
  windowOp<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T>;
  openStream(command: string, args?: Record<string, unknown>): Promise<ReadableStream<Uint8Array>>;
  /**
   * The address of a local file on the media route, for an image, video or audio element or
   * the PDF reader: `query` ("kind=video", ...) after it, and under the page host the window's
   * token, which the route asks for.
   */
  mediaUrl(path: string, query: string): string;
}

/** The page host's token: from the URL when it has one (then remembered), else remembered. */
export function pagehostToken(
  search: string,
  storage: Pick<Storage, 'getItem' | 'setItem'> | null,
): string | null {
  const fromUrl = new URLSearchParams(search).get('token');
  try {
    if (fromUrl) {
      storage?.setItem(TOKEN_KEY, fromUrl);
      return fromUrl;
    }
    return storage?.getItem(TOKEN_KEY) || null;
  } catch {
    // Storage can be unavailable (privacy settings); the URL's token still serves this page.
    return fromUrl || null;
  }
}

export function createChannel(env: ChannelEnv): Channel {
  const web = env.protocol === 'http:' || env.protocol === 'https:';
  const token = web ? pagehostToken(env.search, env.storage) : null;
  const kind: TransportKind = token !== null ? 'pagehost' : 'scheme';

  async function request(
    path: string,
    args: Record<string, unknown> | undefined,
  ): Promise<Response> {
    const body = JSON.stringify(args ?? {});
    const init: RequestInit =
      kind === 'pagehost'
        ? {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Tw-Token': token! },
            body,
          }
        : { method: 'POST', body };
    const url = kind === 'pagehost' ? `/ipc/${path}` : `${IPC_ORIGIN}/${path}`;
    try {
      return await env.fetch(url, init);
    } catch (err) {
      throw transportErrorText(err);
    }
  }

  async function post(path: string, args: Record<string, unknown> | undefined): Promise<unknown> {
    return readReply(await request(path, args));
  }

  let registry: EventRegistry;
  if (kind === 'pagehost') {
    let source: EventSourceLike | null = null;
    registry = new EventRegistry((name) => {
      source ??= env.openEventSource(`/events?token=${encodeURIComponent(token!)}&window=main`);
      source.addEventListener(name, (ev) => {
        registry.dispatch(name, ev.data === '' ? null : JSON.parse(ev.data));
      });
    });
  } else {
    registry = new EventRegistry();
    env.global[DISPATCH_NAME] = (batch: unknown) => registry.dispatchBatch(batch);
  }

  return {
    kind,
    mediaUrl(path: string, query: string) {
      const encoded = encodeURIComponent(path);
      return kind === 'pagehost'
        ? `/checked/${encoded}?${query}&token=${encodeURIComponent(token!)}`
        : `checked://localhost/${encoded}?${query}`;
    },
    invoke<T>(command: string, args?: Record<string, unknown>) {
      return post(encodeURIComponent(command), args) as Promise<T>;
    },
    listen: (event, handler) => registry.add(event, handler),
    windowOp<T>(operation: string, args?: Record<string, unknown>) {
      return post(`__window/${encodeURIComponent(operation)}`, args) as Promise<T>;
    },
    async openStream(command: string, args?: Record<string, unknown>) {
      const res = await request(encodeURIComponent(command), args);
      // A failure before the stream starts is the command's error, as `invoke` reports it.
      if (!res.ok) await readReply(res);
      if (!res.body) throw 'command channel answered without a body';
      const credit = streamCredit(res.headers);
      if (!credit) return res.body;
      return creditedStream(res.body, credit.window, (consumed) => {
        // A grant that comes after the stream has ended finds its id gone; that is no fault,
        // and nothing the page does next depends on the answer.
        post(CREDIT_PATH, { id: credit.id, consumed }).catch(() => undefined);
      });
    },
  };
}
