// F7's described folders and the document question dialog against the scripted provider, from
// the keyboard: what is sent and where shows before anything leaves, the proposed folder names
// are reviewed before Enter makes them, and a conversation carries its earlier answers.

import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { AI_PAGEHOST, answerBody, answerWith, received, storeKey } from './scriptedAi.mjs';
import { callHost, openMainWindowOn, useHostAndBrowser } from './support.mjs';

/** A chat reply whose message is `text` itself, stopped for `finish`. */
function answerText(text, finish = 'stop') {
  answerBody({
    choices: [{ message: { content: text }, finish_reason: finish }],
    usage: { prompt_tokens: 10, completion_tokens: 4 },
  });
}

/** The messages of the only request the provider received since the last answer. */
function sentMessages() {
  const sent = received();
  assert.equal(sent.length, 1);
  return JSON.parse(sent[0].body).messages;
}

describe('the described folders and the document questions', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('ai-described', { pagehost: AI_PAGEHOST });

  before(async () => {
    await storeKey('deepseek-api-key', 'sk-describedTestKey0123456789');
    assert.equal(await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' }), null);
  });

  // The refusals the steps bring about on purpose are the command's 400 answers and the
  // console's note of them.
  async function inWindow(left, refused, steps) {
    const { context, page, problems } = await openMainWindowOn(harness, { left });
    const meant = (p) =>
      p.endsWith(`/ipc/${refused}`) ||
      p ===
        'console error: Failed to load resource: the server responded with a status of 400 (Bad Request)';
    try {
      await steps(page);
      assert.deepEqual(
        problems.filter((p) => !meant(p)),
        [],
      );
    } finally {
      await context.close();
    }
  }

  it('makes the folders the AI proposed for a sentence after they were reviewed', async () => {
    const folder = join(harness.dataHome, 'months');
    mkdirSync(folder);
    await inWindow(folder, 'ai_mkdirs', async (page) => {
      await page.keyboard.press('F7');
      await page.locator('#tw-name-prompt:focus').waitFor();
      assert.match(
        await page.locator('#tw-mkdir-ai-part').innerText(),
        /127\.0\.0\.1[\s\S]*只有你打的這句話會送給 AI/,
      );
      await page.keyboard.press('Tab');
      await page.locator('#tw-mkdir-ai:focus').waitFor();

      // A sentence of spaces is refused by the command's own check; nothing is sent.
      answerWith({ names: ['unused'] });
      await page.keyboard.type('   ');
      await page.keyboard.press('Enter');
      await page.locator('#tw-mkdir-ai-error', { hasText: '請先描述要建立哪些資料夾' }).waitFor();
      assert.deepEqual(received(), []);

      answerWith({ names: ['2025-01', '2025-02', 'a/b', '2025-01'], note: 'Two months' });
      await page.keyboard.type('a folder for each of the first two months');
      await page.keyboard.press('Enter');
      await page.locator('#tw-mkdir-make:focus', { hasText: '建立這 2 個資料夾' }).waitFor();
      assert.deepEqual(await page.locator('#tw-mkdir-names li').allInnerTexts(), [
        '2025-01',
        '2025-02',
      ]);
      assert.equal(await page.locator('#tw-mkdir-note').innerText(), 'Two months');
      await page.getByText('AI 給的名稱中有 2 個不能用或重複,已略過').waitFor();
      const sent = JSON.stringify(sentMessages());
      assert.match(sent, /a folder for each of the first two months/);
      assert.doesNotMatch(sent, new RegExp(folder.replaceAll('/', '\\/')));
      // Nothing is made before the user presses the button.
      assert.deepEqual(readdirSync(folder), []);

      await page.keyboard.press('Enter');
      await page.locator('#tw-name-prompt').waitFor({ state: 'detached' });
      assert.deepEqual(readdirSync(folder).sort(), ['2025-01', '2025-02']);
      await page.locator('#tw-pane-0 [data-name="2025-01"]').waitFor();
    });
  });

  it('answers questions about a file in one conversation', async () => {
    const folder = join(harness.dataHome, 'questions');
    mkdirSync(folder);
    writeFileSync(
      join(folder, 'fair.txt'),
      'The spring fair opens at nine.\nTents cost 40 each.\n',
    );
    await inWindow(folder, 'ai_ask_document', async (page) => {
      await page.locator('#tw-pane-0 [data-name="fair.txt"]').click();
      await page.keyboard.press('Alt+s');
      await page.locator('#tw-summary-send:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.locator('#tw-summary-ask:focus').waitFor();
      await page.keyboard.press('Enter');

      answerText('At nine.');
      await page.locator('#tw-ask-question:focus').waitFor();
      assert.match(await page.locator('#tw-ask').innerText(), /127\.0\.0\.1/);
      assert.match(
        await page.locator('#tw-ask-sent').innerText(),
        /這份文件的 50 個字元和這次對話之前的問答/,
      );
      assert.deepEqual(received(), []);

      await page.keyboard.type('When does it open?');
      await page.keyboard.press('Enter');
      await page.locator('#tw-ask-turns li', { hasText: 'At nine.' }).waitFor();
      let messages = sentMessages();
      assert.match(JSON.stringify(messages), /Tents cost 40 each\./);
      assert.equal(messages.at(-1).content.includes('When does it open?'), true);

      // An answer cut at the output limit is shown with its note and not sent as history.
      answerText('Forty for each tent and', 'length');
      await page.locator('#tw-ask-question:focus').waitFor();
      await page.keyboard.type('What do tents cost?');
      await page.keyboard.press('Enter');
      const cut = page.locator('#tw-ask-turns li[data-cut]');
      await cut.waitFor();
      assert.match(await cut.innerText(), /回答超過輸出上限/);
      messages = sentMessages();
      assert.ok(messages.some((m) => m.role === 'assistant' && m.content === 'At nine.'));

      answerText('Yes.');
      await page.locator('#tw-ask-question:focus').waitFor();
      await page.keyboard.type('Is it in spring?');
      await page.keyboard.press('Enter');
      await page.locator('#tw-ask-turns li', { hasText: 'Yes.' }).waitFor();
      const said = sentMessages()
        .filter((m) => m.role === 'assistant')
        .map((m) => m.content);
      assert.deepEqual(said, ['At nine.']);

      // A question over the limit: with earlier turns the conversation is to be started anew;
      // after "新的對話" the same question is too long by itself.
      answerText('unused');
      await page.locator('#tw-ask-question').fill('x'.repeat(4097));
      await page.keyboard.press('Enter');
      await page.locator('#tw-ask-error', { hasText: '這次對話太長了' }).waitFor();
      await page.locator('#tw-ask-new').focus();
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#tw-ask-turns li').count(), 0);
      await page.locator('#tw-ask-question').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-ask-error', { hasText: '問題或文件太長' }).waitFor();
      assert.deepEqual(received(), []);

      await page.keyboard.press('Escape');
      await page.locator('#tw-ask').waitFor({ state: 'detached' });
    });
  });
});
