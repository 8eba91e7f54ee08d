// A copy between two folders of one real OpenSSH server on loopback (sshd.mjs), through the main
// window in chromium: both panes show the server of one saved connection, F5 finds that the server can copy the file
// itself and says so, and Enter lets it; the file lands whole. Copied again, the namesake is met:
// "ask one by one" leaves the question to the server copy, which cannot take a new name and says
// so when one is typed; the file is then skipped and the page tells that it was.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { openMainWindow, typePathOf, unitOf, watchFaults } from './support.mjs';
import { isRoot, signInUntil, useSshdJourney } from './sshd.mjs';

describe('a copy within an SFTP server', { timeout: 120_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('sftp-server-copy');
  const activeId = (page) => page.evaluate(() => document.activeElement?.id);

  it('lets the server copy a file and settles its namesake with the user', async () => {
    const served = mkdtempSync(join(tmpdir(), 'tw-e2e-served-'));
    mkdirSync(join(served, 'src'));
    mkdirSync(join(served, 'dst'));
    const bytes = randomBytes(3 * 1024 * 1024 + 7);
    writeFileSync(join(served, 'src', 'a.bin'), bytes);
    const at = (folder) => `sftp://${sshd.user}@127.0.0.1:${sshd.port}${served}/${folder}`;
    // The server copy needs both folders on one saved connection.
    const saved = await fetch(`${harness.host.origin}/ipc/remotes_save`, {
      method: 'POST',
      headers: { 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({
        conn: {
          id: '',
          name: 'loopback',
          proto: 'sftp',
          host: '127.0.0.1',
          port: sshd.port,
          user: sshd.user,
          auth: 'agent',
        },
        secret: null,
      }),
    });
    assert.equal(saved.status, 200, await saved.text());
    const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-1 [data-name]').first().waitFor();
      await typePathOf(page, 0, at('src'));
      await signInUntil(page, unitOf(page, 0, 'a.bin'));
      // The other pane rides on the same connection.
      await typePathOf(page, 1, at('dst'));
      await page.locator('#tw-pane-1 [data-name=".."]').waitFor();

      // F5: the dialog asks the server, then offers its copy, checked.
      await unitOf(page, 0, 'a.bin').click();
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-dest').waitFor();
      await page.getByText('傳輸方式：在 SFTP 伺服器內複製').waitFor();
      assert.equal(await page.locator('#tw-transfer-server').isChecked(), true);
      assert.equal(await activeId(page), 'tw-transfer-dest');
      await page.keyboard.press('Enter');
      await page.locator('#tw-last-job', { hasText: '伺服器端複製 a.bin → dst' }).waitFor();
      await page.locator('#tw-last-job', { hasText: '完成' }).waitFor();
      await unitOf(page, 1, 'a.bin').waitFor();
      assert.ok(readFileSync(join(served, 'dst', 'a.bin')).equals(bytes));

      // Again: the namesake is found, and "ask one by one" (Enter) hands it to the server copy.
      writeFileSync(join(served, 'src', 'a.bin'), 'changed');
      await unitOf(page, 0, 'a.bin').click();
      await page.keyboard.press('F5');
      await page.getByText('傳輸方式：在 SFTP 伺服器內複製').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('.tw-dialog-sub', { hasText: '1 個衝突' }).waitFor();
      assert.equal(await activeId(page), 'tw-transfer-ask');
      await page.keyboard.press('Enter');

      // The question starts on "skip"; Shift+Tab walks back to "rename…".
      const question = page.locator('#tw-conflict-prompt');
      await question.waitFor();
      assert.equal(await activeId(page), 'cp-skip');
      for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
      assert.equal(await activeId(page), 'cp-rename');
      await page.keyboard.press('Enter');
      assert.equal(await activeId(page), 'cp-name');
      await page.keyboard.press('Control+a');
      await page.keyboard.type('other.bin');
      await page.keyboard.press('Enter');
      // The same question comes back with the reason; Esc leaves the name, Enter skips.
      await question
        .locator('.dialog-error', { hasText: '伺服器端複製不能指定新名稱,請改選其他處理方式' })
        .waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#cp-skip:focus').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('.toast', { hasText: '伺服器端複製略過了目的地的同名檔案' }).waitFor();
      await question.waitFor({ state: 'detached' });

      assert.ok(readFileSync(join(served, 'dst', 'a.bin')).equals(bytes));
      assert.deepEqual(readdirSync(join(served, 'dst')), ['a.bin']);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      rmSync(served, { recursive: true, force: true });
    }
  });
});
