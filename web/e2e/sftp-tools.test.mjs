// A panel on a real OpenSSH server on loopback (sshd.mjs): Alt+Enter opens the permissions dialog
// of the cursor file, which shows the owner's name the server knows, and a permission bit
// switched by keys reaches the file; Alt+F7 with a content text finds the line inside a file on
// the server. It needs root; without it the journeys are skipped.

import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { openMainWindow, typePathOf, unitOf, watchFaults } from './support.mjs';
import { isRoot, signInUntil, useSshdJourney } from './sshd.mjs';

describe('server tools on a real server', { timeout: 120_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('sftp-tools');

  const focused = (page) => page.evaluate(() => document.activeElement?.id);

  /**
   * Opens the main window with its right pane on `folder` of the server, answering the host-key
   * and password questions when they come (the page host keeps the connection between tests).
   */
  async function onServer(folder, first) {
    const opened = await openMainWindow(harness, { watch: watchFaults });
    const { page } = opened;
    await page.locator('#tw-pane-1 [data-name]').first().waitFor();
    await typePathOf(page, 1, `sftp://${sshd.user}@127.0.0.1:${sshd.port}${folder}`);
    await signInUntil(page, unitOf(page, 1, first));
    return opened;
  }

  it('changes a mode in the permissions dialog', async () => {
    const served = mkdtempSync(join(tmpdir(), 'tw-e2e-perm-'));
    writeFileSync(join(served, 'perm.txt'), 'bits');
    chmodSync(join(served, 'perm.txt'), 0o644);
    const { context, page, problems } = await onServer(served, 'perm.txt');
    try {
      await unitOf(page, 1, 'perm.txt').click();
      await page.keyboard.press('Alt+Enter');
      const mode = page.locator('#tw-perm-mode');
      await mode.waitFor();
      assert.equal(await focused(page), 'tw-perm-mode');
      assert.equal(await mode.inputValue(), '0644');
      // The owner's id comes with the name the server's account database gives it.
      const owner = String(statSync(join(served, 'perm.txt')).uid);
      assert.equal(await page.locator('#tw-perm-uid').inputValue(), owner);
      await page.locator('#tw-perm-uid-name', { hasText: sshd.user }).waitFor();

      // Tab walks the bits from the owner's read to the others' read; Space clears it, and
      // Enter on the box applies.
      for (let i = 0; i < 7; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'tw-perm-bit-4');
      await page.keyboard.press('Space');
      assert.equal(await mode.inputValue(), '0640');
      await page.keyboard.press('Enter');

      const changed = page.locator('#tw-perm-report li[data-updated="true"]');
      await changed.waitFor();
      assert.equal(statSync(join(served, 'perm.txt')).mode & 0o7777, 0o640);
      assert.match(await changed.textContent(), /-rw-r----- 0640/);
      assert.equal(await focused(page), 'tw-perm-close');
      await page.keyboard.press('Escape');
      await changed.waitFor({ state: 'detached' });
      // The pane still lists the file after its reload.
      await unitOf(page, 1, 'perm.txt').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      rmSync(served, { recursive: true, force: true });
    }
  });

  it('finds a line inside a file on the server with Alt+F7', async () => {
    const served = mkdtempSync(join(tmpdir(), 'tw-e2e-find-'));
    mkdirSync(join(served, 'sub'));
    writeFileSync(join(served, 'sub', 'notes.txt'), 'first line\nthe needle is here\n');
    writeFileSync(join(served, 'other.txt'), 'nothing to find');
    const { context, page, problems } = await onServer(served, 'sub');
    try {
      await unitOf(page, 1, 'other.txt').click();
      await page.keyboard.press('Alt+F7');
      await page.locator('#tw-search-name').waitFor();
      assert.equal(await focused(page), 'tw-search-name');
      assert.match(await page.locator('#tw-search-root').inputValue(), /^sftp:\/\//);
      // From the name field past its two boxes to the content field.
      for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'tw-search-content');
      await page.keyboard.type('needle');
      await page.keyboard.press('Enter');

      const hit = page.locator('#tw-pane-1 [data-name$="/sub/notes.txt"]');
      await hit.waitFor();
      assert.match(await hit.getAttribute('data-name'), /^sftp:\/\/.*:\d+\/.*\/sub\/notes\.txt$/);
      // Once the search has ended, the file without the text is not among the hits.
      await page.locator('#tw-results-bar-1 .results-hint', { hasText: '清單快照' }).waitFor();
      assert.equal(await page.locator('#tw-pane-1 [data-name$="/other.txt"]').count(), 0);
      await page.locator('.toast', { hasText: '找到 1 個項目' }).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      rmSync(served, { recursive: true, force: true });
    }
  });
});
