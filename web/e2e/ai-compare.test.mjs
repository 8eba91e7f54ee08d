// twedit's compare window asks the scripted provider to explain the differences, from the keyboard:
// the preview names what would be sent and where before anything leaves; a file changed since
// the preview, or a provider switched since, asks again and sends nothing.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { AI_PAGEHOST, answerWith, received, storeKey } from './scriptedAi.mjs';
import { useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-ai-compare-'));
after(() => rmSync(root, { recursive: true, force: true }));
const left = join(root, 'old.txt');
const right = join(root, 'new.txt');
writeFileSync(left, 'alpha\nbeta\ngamma\n');
writeFileSync(right, 'alpha\nBETA\ngamma\n');

describe('the AI explanation of differences', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ai-compare', {
    pagehost: AI_PAGEHOST,
    args: ['--program', 'twedit', '--', '--compare', left, right],
  });

  // The editor serves no settings commands: the provider in force is written as the settings
  // page would write it.
  const useProvider = (provider) => {
    const dir = join(harness.dataHome, 'tarnwright');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'settings.json'), JSON.stringify({ aiProvider: provider }));
  };

  before(async () => {
    await storeKey('deepseek-api-key', 'sk-compareTestKey0123456789');
    useProvider('deepseek');
  });

  it('previews, asks again after a change of file or provider, then explains', async () => {
    const { context, page, problems } = await harness.openPage(
      `${harness.host.origin}/editor.html?token=${harness.host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1280, height: 800 } } },
    );
    try {
      await page.getByTestId('compare-summary').waitFor();
      answerWith({
        summary: 'One word is now in capitals.',
        changes: [{ id: 0, type: 'format', importance: 'low', text: 'beta became BETA' }],
      });
      await page.locator('#tw-ed-explain-open').focus();
      await page.keyboard.press('Enter');
      const panel = page.locator('#tw-ed-explain');
      await panel.getByText('AI 解讀會送出:').waitFor();
      await page.locator('#tw-ed-explain-send:focus').waitFor();
      assert.match(await panel.textContent(), /127\.0\.0\.1/);

      // The file changes after the preview: nothing is sent, the new preview is confirmed again.
      writeFileSync(right, 'alpha\nBETA\ngamma\ndelta\n');
      await page.keyboard.press('Enter');
      await panel.getByText('檔案內容已變更。請重新預覽並確認送出。').waitFor();
      await page.locator('#tw-ed-explain-send:focus').waitFor();
      assert.deepEqual(received(), []);

      // The provider in force changes after the preview: the same.
      useProvider('openai');
      await page.keyboard.press('Enter');
      await panel.getByText('AI 服務已變更。請重新確認送出對象。').waitFor();
      assert.deepEqual(received(), []);
      useProvider('deepseek');
      await page.keyboard.press('Enter');
      await panel.getByText('AI 服務已變更。請重新確認送出對象。').waitFor();
      await page.locator('#tw-ed-explain-send:focus').waitFor();

      await page.keyboard.press('Enter');
      await panel.getByText('One word is now in capitals.').waitFor();
      await panel.getByText('beta became BETA').waitFor();
      const sent = received();
      assert.equal(sent.length, 1);
      assert.match(sent[0].body, /BETA/);
      assert.doesNotMatch(sent[0].body, /sk-compareTestKey/);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      // The three refused sends are the only failed answers.
      assert.deepEqual(
        problems.filter((p) => !p.startsWith('console error: Failed to load resource')),
        Array(3).fill(`answer 400 for ${harness.host.origin}/ipc/ed_ai_explain`),
      );
    } finally {
      await context.close();
    }
  });
});
