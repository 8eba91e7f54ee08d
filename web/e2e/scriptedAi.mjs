// The scripted AI provider of tw-pagehost-ai, seen from a test: a script folder (named to the
// hosts this process starts through TW_AI_SCRIPT_DIR) holding the next answer, and the requests
// the provider logged there; and the provider's key in the test's private keyring.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { privateKeyring } from './support.mjs';

export const AI_PAGEHOST = 'tw-pagehost-ai';

const script = mkdtempSync(join(tmpdir(), 'tw-e2e-ai-script-'));
process.env.TW_AI_SCRIPT_DIR = script;
process.once('exit', () => rmSync(script, { recursive: true, force: true }));

/** The provider's next answers: a chat reply whose message is `answer` (a JSON value). */
export function answerWith(answer) {
  const reply = {
    choices: [{ message: { content: JSON.stringify(answer) }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 10, completion_tokens: 4 },
  };
  writeFileSync(join(script, 'answer.json'), JSON.stringify(reply));
  rmSync(join(script, 'requests.jsonl'), { force: true });
}

/** The provider's next answers: `body` (a JSON value) as it is, e.g. the gateway's balance. */
export function answerBody(body) {
  writeFileSync(join(script, 'answer.json'), JSON.stringify(body));
  rmSync(join(script, 'requests.jsonl'), { force: true });
}

/** The requests the provider received since the last answerWith: {method, path, body}. */
export function received() {
  let text;
  try {
    text = readFileSync(join(script, 'requests.jsonl'), 'utf8');
  } catch {
    return [];
  }
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

/** Stores `key` as the provider's key (e.g. entry "deepseek-api-key") in the private keyring. */
export async function storeKey(entry, key) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: await privateKeyring() };
  execFileSync(
    '/usr/bin/secret-tool',
    ['store', '--label=test key', 'service', 'tarnwright', 'user', entry],
    { env, input: key },
  );
}

/** Puts `source` where the scripted gateway serves its web checkout script (/v1/sdk.js). */
export function checkoutScript(source) {
  writeFileSync(join(script, 'checkout.js'), source);
}

/**
 * Records what the back end says during a session: every answer a page of `context` gets from
 * its commands, and every event sent to all windows (read from an event stream of its own).
 * `texts()` gives them all; `stop()` ends the event stream.
 */
export function recordSession(host, context) {
  const texts = [];
  context.on('response', async (res) => {
    if (!new URL(res.url()).pathname.startsWith('/ipc/')) return;
    texts.push(await res.text().catch(() => ''));
  });
  const events = new AbortController();
  void (async () => {
    try {
      const res = await fetch(`${host.origin}/events?token=${host.token}&window=recorder`, {
        signal: events.signal,
      });
      const decoder = new TextDecoder();
      for await (const chunk of res.body) texts.push(decoder.decode(chunk, { stream: true }));
    } catch {
      // stopped
    }
  })();
  return { texts: () => texts, stop: () => events.abort() };
}
