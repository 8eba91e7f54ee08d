// The AI features end to end in chromium against a page host whose AI requests go to a scripted
// provider on loopback (tw-pagehost-ai), with the provider's key in the test's private keyring.
// The provider answers with what the test writes into its script folder and logs every request.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  callHost,
  listedAt,
  openMainWindowOn,
  privateKeyring,
  selectedOf,
  typePathOf,
  useHostAndBrowser,
} from './support.mjs';

const script = mkdtempSync(join(tmpdir(), 'tw-e2e-ai-script-'));
process.env.TW_AI_SCRIPT_DIR = script;

/** The provider's next answers: a chat reply whose message is `answer` (a JSON value). */
function answerWith(answer) {
  const reply = {
    choices: [{ message: { content: JSON.stringify(answer) }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 10, completion_tokens: 4 },
  };
  writeFileSync(join(script, 'answer.json'), JSON.stringify(reply));
  rmSync(join(script, 'requests.jsonl'), { force: true });
}

/** The requests the provider received since the last answerWith. */
function received() {
  let text = '';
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

describe('the AI features against a scripted provider', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('ai-seam', { pagehost: 'tw-pagehost-ai' });
  let tree;

  before(async () => {
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: await privateKeyring() };
    execFileSync(
      '/usr/bin/secret-tool',
      ['store', '--label=test key', 'service', 'tarnwright', 'user', 'deepseek-api-key'],
      { env, input: 'sk-seamTestKey0123456789' },
    );
    assert.equal(await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' }), null);
    tree = join(harness.dataHome, 'tree');
    mkdirSync(tree);
    for (const name of ['holiday.jpg', 'shot.png', 'notes.txt', 'beach.jpg']) {
      writeFileSync(join(tree, name), name);
    }
  });
  after(() => rmSync(script, { recursive: true, force: true }));

  it('selects by a sentence with Num + and the AI field', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, { left: tree });
    try {
      answerWith({
        matches: [
          { id: 0, name: 'beach.jpg' },
          { id: 3, name: 'holiday.jpg' },
        ],
      });
      await page.keyboard.press('NumpadAdd');
      await page.locator('#tw-selection-pattern:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.locator('#tw-selection-ai:focus').waitFor();
      await page.keyboard.type('the holiday photos');
      await page.keyboard.press('Enter');
      await page.locator('#tw-selection-ai').waitFor({ state: 'detached' });
      const sent = received();
      assert.equal(sent.length, 1);
      const body = JSON.parse(sent[0].body);
      assert.match(JSON.stringify(body.messages), /the holiday photos/);
      assert.deepEqual(await selectedOf(page, 0), ['beach.jpg', 'holiday.jpg']);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
