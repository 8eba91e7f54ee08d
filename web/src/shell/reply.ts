// Turns an answer of the command channel into the value a caller gets.
//
// Both transports answer the same way: 200 with the JSON result (or raw bytes when the content
// type is not JSON), 400 with the error as text, or as JSON when the command fails with a
// structured value. Any other status is a fault of the channel itself (bad token, refused window
// operation, unknown route) and is reported the same way, with its body text.

function isJson(res: Response): boolean {
  const type = res.headers.get('content-type') ?? '';
  return type.split(';', 1)[0].trim().toLowerCase() === 'application/json';
}

function parseOr(text: string, fallback: unknown): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

/** Resolves with the command's result; throws the error text or the structured error value. */
export async function readReply(res: Response): Promise<unknown> {
  if (res.ok) {
    if (!isJson(res)) return new Uint8Array(await res.arrayBuffer());
    const text = await res.text();
    // A command with nothing to return may answer with an empty body.
    if (text.trim() === '') return null;
    const none = Symbol();
    const value = parseOr(text, none);
    if (value === none) throw `command channel answered with malformed JSON: ${text.slice(0, 200)}`;
    return value;
  }
  const text = await res.text();
  if (isJson(res) && text.trim() !== '') throw parseOr(text, text);
  throw text !== '' ? text : `command channel answered ${res.status} ${res.statusText}`.trim();
}

/** The text of a transport failure (the request never got an answer). */
export function transportErrorText(err: unknown): string {
  if (err instanceof Error) return err.message || String(err);
  return String(err);
}
