// The AI judging of a search's result list in chromium against the page host, from the
// keyboard: the description and its Enter, what would be sent (files, characters, requests and
// where it goes) shown before anything leaves, the default button focused, Esc closing it.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { inMainWindow, useHostAndBrowser, watchFaults } from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-judge-'));
const top = join(tree, 'top');
mkdirSync(join(top, 'bills', 'old'), { recursive: true });
writeFileSync(join(top, 'bills', 'bill-may.txt'), 'Invoice for May\n');
writeFileSync(join(top, 'bills', 'old', 'bill-2019.txt'), 'Invoice for 2019\n');
writeFileSync(join(top, 'notes.txt'), 'nothing');

describe('the AI judging of search results', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ai-judge');
  after(() => rmSync(tree, { recursive: true, force: true }));

  it('shows what would be sent before sending, from the keyboard', async () => {
    await inMainWindow(harness, { left: top, width: 1400, watch: watchFaults }, async (page) => {
      await page.locator('#tw-pane-0 [data-name="notes.txt"]').click();
      await page.keyboard.press('Alt+F7');
      await page.locator('#tw-search-name').waitFor();
      await page.keyboard.type('bill');
      await page.keyboard.press('Enter');
      await page
        .locator(`#tw-pane-0 [data-name="${join(top, 'bills', 'bill-may.txt')}"]`)
        .waitFor();
      const judge = page.locator('#tw-results-judge-0');
      await judge.waitFor();
      await judge.click();
      await page.locator('#tw-judge-body').waitFor();

      await page.locator('#tw-judge-description:focus').waitFor();
      // Nothing to preview until the description says something.
      assert.equal(await page.locator('#tw-judge-preview').isDisabled(), true);
      await page.keyboard.type('this year\u2019s invoices');
      await page.keyboard.press('Enter');

      const confirm = page.locator('#tw-judge-confirm');
      await confirm.waitFor();
      const text = await confirm.innerText();
      assert.match(text, /AI 判斷會送出/);
      assert.match(text, /2 個檔案、\d+ 個字元,分 1 次請求;略過 0 個/);
      assert.match(text, /送往 /);
      await page.locator('#tw-judge-send:focus').waitFor();
      await page.keyboard.press('Escape');
      await confirm.waitFor({ state: 'detached' });
    });
  });
});
