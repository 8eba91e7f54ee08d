// A copy between two folders of one server through the main window in chromium: the page host's
// test build serves a fake SFTP server over a scratch folder, which copies files within itself.
// F5 copies the selection into the other pane; the namesake at the destination is skipped from
// the conflict question by keys, and the page tells that the server copy skipped it.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindowOn, unitOf, useHostAndBrowser, watchFaults } from './support.mjs';

describe('server copy', { timeout: 120_000 }, () => {
  const server = mkdtempSync(join(tmpdir(), 'tw-e2e-server-'));
  process.env.TW_FAKE_REMOTE_ROOT = server;
  after(() => rmSync(server, { recursive: true, force: true }));
  const harness = useHostAndBrowser('server-copy', { pagehost: 'tw-pagehost-remote-pages' });

  it('copies within the server and says the namesake was skipped', async () => {
    mkdirSync(join(server, 'left'));
    mkdirSync(join(server, 'right'));
    writeFileSync(join(server, 'left', 'a.txt'), 'new a');
    writeFileSync(join(server, 'left', 'b.txt'), 'new b');
    writeFileSync(join(server, 'right', 'a.txt'), 'old a');
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: 'sftp://tester@fake/left',
      right: 'sftp://tester@fake/right',
      watch: watchFaults,
    });
    try {
      await unitOf(page, 0, 'b.txt').waitFor();
      await unitOf(page, 0, 'a.txt').click();
      await page.keyboard.press('Control+a');
      await page.keyboard.press('F5');
      const dest = page.locator('#tw-transfer-dest');
      await dest.waitFor();
      await dest.press('Enter');
      // The namesake is asked about; the question starts on "ask one by one", and Shift+Tab
      // walks back to "skip all".
      await page.locator('.tw-dialog-sub', { hasText: '1 個衝突' }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-transfer-ask');
      for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-transfer-skip');
      await page.keyboard.press('Enter');

      await page.locator('.toast', { hasText: '伺服器端複製略過了目的地的同名檔案' }).waitFor();
      await unitOf(page, 1, 'b.txt').waitFor();
      assert.equal(readFileSync(join(server, 'right', 'b.txt'), 'utf8'), 'new b');
      assert.equal(readFileSync(join(server, 'right', 'a.txt'), 'utf8'), 'old a');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
