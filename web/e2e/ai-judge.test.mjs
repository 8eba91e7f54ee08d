// The AI judging of a search's result list in chromium against the page host, from the
// keyboard: the description and its Enter, what would be sent (files, characters, requests and
// where it goes) shown before anything leaves, the default button focused, Esc closing it; and
// the send to the scripted provider through to the verdicts, with no key in what came back.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { callHost, inMainWindow, useHostAndBrowser, watchFaults } from './support.mjs';
import { AI_PAGEHOST, answerWith, received, recordSession, storeKey } from './scriptedAi.mjs';

const KEY = 'sk-e2ejudgekey0123456789abcdef';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-judge-'));
const top = join(tree, 'top');
mkdirSync(join(top, 'bills', 'old'), { recursive: true });
writeFileSync(join(top, 'bills', 'bill-may.txt'), 'Invoice for May\n');
writeFileSync(join(top, 'bills', 'old', 'bill-2019.txt'), 'Invoice for 2019\n');
writeFileSync(join(top, 'notes.txt'), 'nothing');

describe('the AI judging of search results', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ai-judge', { pagehost: AI_PAGEHOST });
  after(() => rmSync(tree, { recursive: true, force: true }));

  // Searches for "bill" and describes the wanted files; resolves when the preview is shown.
  async function describeAndPreview(page) {
    await page.locator('#tw-pane-0 [data-name="notes.txt"]').click();
    await page.keyboard.press('Alt+F7');
    await page.locator('#tw-search-name').waitFor();
    await page.keyboard.type('bill');
    await page.keyboard.press('Enter');
    await page.locator(`#tw-pane-0 [data-name="${join(top, 'bills', 'bill-may.txt')}"]`).waitFor();
    const judge = page.locator('#tw-results-judge-0');
    await judge.waitFor();
    await judge.click();
    await page.locator('#tw-judge-body').waitFor();

    await page.locator('#tw-judge-description:focus').waitFor();
    // Nothing to preview until the description says something.
    assert.equal(await page.locator('#tw-judge-preview').isDisabled(), true);
    await page.keyboard.type('this year\u2019s invoices');
    await page.keyboard.press('Enter');
    await page.locator('#tw-judge-confirm').waitFor();
  }

  it('shows what would be sent before sending, from the keyboard', async () => {
    await inMainWindow(harness, { left: top, width: 1400, watch: watchFaults }, async (page) => {
      await describeAndPreview(page);
      const confirm = page.locator('#tw-judge-confirm');
      const text = await confirm.innerText();
      assert.match(text, /AI 判斷會送出/);
      assert.match(text, /2 個檔案、\d+ 個字元,分 1 次請求;略過 0 個/);
      assert.match(text, /送往 /);
      await page.locator('#tw-judge-send:focus').waitFor();
      await page.keyboard.press('Escape');
      await confirm.waitFor({ state: 'detached' });
    });
  });

  it('sends the previewed rows and shows the verdicts, the key kept out of the answers', async () => {
    await storeKey('deepseek-api-key', KEY);
    await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' });
    const may = join(top, 'bills', 'bill-may.txt');
    const old = join(top, 'bills', 'old', 'bill-2019.txt');
    answerWith({
      verdicts: [
        { n: 0, v: 'yes', why: 'an invoice of this year' },
        { n: 1, v: 'no', why: 'from 2019' },
      ],
    });
    await inMainWindow(harness, { left: top, width: 1400, watch: watchFaults }, async (page) => {
      const session = recordSession(harness.host, page.context());
      try {
        await describeAndPreview(page);
        await page.locator('#tw-judge-send:focus').waitFor();
        await page.keyboard.press('Enter');
        const result = page.locator('#tw-judge-result');
        await result.waitFor();
        assert.match(await result.innerText(), /判斷了 2 個檔案;沒回答 0 個,無效 0 個/);
        const rows = await result.locator('li').allInnerTexts();
        const sent = received().filter((r) => r.path.endsWith('/chat/completions'));
        assert.equal(sent.length, 1);
        const body = JSON.parse(sent[0].body);
        const asked = JSON.stringify(body.messages);
        // Paths, sizes and dates only: the files' text stays home.
        assert.ok(asked.includes('bill-may.txt') && asked.includes('bill-2019.txt'));
        assert.ok(!asked.includes('Invoice for May'));
        const first = asked.indexOf('bill-may.txt') < asked.indexOf('bill-2019.txt');
        const [yes, no] = first ? [may, old] : [old, may];
        assert.deepEqual(
          rows.toSorted(),
          [`不符合 ${no} — from 2019`, `符合 ${yes} — an invoice of this year`].toSorted(),
        );
        session.stop();
        assert.ok(!session.texts().join('\n').includes(KEY));
      } finally {
        session.stop();
      }
    });
  });
});
