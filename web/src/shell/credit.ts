// The page's side of a byte channel's credit. The back end sends a stream at most a window of
// bytes ahead of what the page has consumed (a reader that buffers unread bytes, as WebKit does
// with a scheme response, would otherwise hold the rest of the stream in memory while the page
// pauses). The page counts the bytes its reader has taken and, each time half a window more has
// been taken, tells the back end the total, which lets it send that much more.

export const STREAM_ID_HEADER = 'X-Tw-Stream';
export const STREAM_WINDOW_HEADER = 'X-Tw-Stream-Window';
export const CREDIT_PATH = '__channel/credit';

/** The stream's id and window from a streamed answer's headers; null when it names none. */
export function streamCredit(headers: Headers): { id: number; window: number } | null {
  const id = headers.get(STREAM_ID_HEADER) ?? '';
  const window = headers.get(STREAM_WINDOW_HEADER) ?? '';
  if (!/^\d{1,15}$/.test(id) || !/^\d{1,15}$/.test(window) || Number(window) === 0) return null;
  return { id: Number(id), window: Number(window) };
}

/**
 * `body` as a stream that counts what its reader takes and calls `grant(total consumed)` each
 * time half of `window` more has been taken. Bytes are pulled from `body` only when the reader
 * asks, so counted means handed to the page. Cancelling it cancels `body`.
 */
export function creditedStream(
  body: ReadableStream<Uint8Array>,
  window: number,
  grant: (consumed: number) => void,
): ReadableStream<Uint8Array> {
  const reader = body.getReader();
  const step = Math.max(1, Math.floor(window / 2));
  let consumed = 0;
  let reported = 0;
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) {
          controller.close();
          return;
        }
        controller.enqueue(value);
        consumed += value.byteLength;
        if (consumed - reported >= step) {
          reported = consumed;
          grant(consumed);
        }
      },
      cancel(reason) {
        return reader.cancel(reason);
      },
    },
    // Nothing is read ahead of the page's reader.
    { highWaterMark: 0 },
  );
}
