// The AI summary of a file (Alt+S) against the scripted provider: the text that would be sent
// is shown first, nothing leaves before "同意並送出這段文字", and the summary comes back.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { AI_PAGEHOST, answerWith, received, storeKey } from './scriptedAi.mjs';
import { callHost, openMainWindowOn, useHostAndBrowser } from './support.mjs';

describe('the AI summary of a file', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ai-summary', { pagehost: AI_PAGEHOST });
  let folder;

  before(async () => {
    await storeKey('deepseek-api-key', 'sk-summaryTestKey0123456789');
    assert.equal(await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' }), null);
    folder = join(harness.dataHome, 'docs');
    mkdirSync(folder);
    execFileSync('/usr/bin/python3', [
      '-c',
      `import sys, docx
d = docx.Document()
d.add_paragraph("Budget plan for the spring fair")
d.add_paragraph("")
d.add_paragraph("Tents, music and food stalls.")
d.save(sys.argv[1])`,
      join(folder, 'plan.docx'),
    ]);
  });

  it('previews what is sent, sends it on consent and shows the summary', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, { left: folder });
    try {
      await page.locator('#tw-pane-0 [data-name="plan.docx"]').click();
      answerWith({
        what: 'A budget plan for a fair',
        points: ['Tents', 'Music and food'],
        keywords: ['budget', 'fair'],
      });
      await page.keyboard.press('Alt+s');
      const text = page.locator('#tw-summary-text');
      await text.waitFor();
      assert.equal(
        await text.textContent(),
        'Budget plan for the spring fair\n\nTents, music and food stalls.',
      );
      assert.match(
        await page.locator('#tw-summary-facts').textContent(),
        /^Word · 檔案 .* · 送出 62 個字元$/,
      );
      assert.match(await page.locator('#tw-summary').textContent(), /127\.0\.0\.1/);
      // Nothing has left yet.
      assert.deepEqual(received(), []);
      await page.locator('#tw-summary-send:focus', { hasText: '同意並送出這段文字' }).waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-summary-what', { hasText: 'A budget plan for a fair' }).waitFor();
      assert.deepEqual(await page.locator('#tw-summary-points li').allTextContents(), [
        'Tents',
        'Music and food',
      ]);
      await page.getByText('約 14 tokens。這只是摘要,AI 沒有動你的任何檔案。').waitFor();
      const sent = received();
      assert.equal(sent.length, 1);
      const body = JSON.stringify(JSON.parse(sent[0].body).messages);
      assert.match(body, /plan\.docx/);
      assert.match(body, /Tents, music and food stalls\./);
      assert.doesNotMatch(body, new RegExp(folder.replaceAll('/', '\\/')));
      await page.keyboard.press('Escape');
      await page.locator('#tw-summary').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
