// Copy, move and delete through the main window's dialogs in chromium against the loopback page
// host, on real folders: F5 into the other pane with the job in the activity tray, the conflict
// questions answered with their buttons, F8 into the home trash and Shift+F8 for good.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  folderPair,
  openMainWindowOn,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

describe('job dialogs', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('jobs');
  // The trash is the home trash of the test's own HOME; the folders lie on the same file system.
  const home = process.env.HOME;
  process.env.XDG_DATA_HOME = join(home, '.local', 'share');
  const trashFiles = join(home, '.local', 'share', 'Trash', 'files');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-jobs-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  /** Makes a fresh pair of folders with the given files ({name: text}). */
  const folders = (name, left, right) => folderPair(root, name, left, right);

  const unit = unitOf;

  /** Opens the main window with the panes on `left` and `right`; answers are collected. */
  async function open(left, right, firstName) {
    const opened = await openMainWindowOn(harness, { left, right, watch: watchFaults });
    await unit(opened.page, 0, firstName).waitFor();
    return opened;
  }

  /** Waits until `check` holds, polling. */
  async function until(check, what) {
    for (let i = 0; i < 200; i++) {
      if (await check()) return;
      await new Promise((done) => setTimeout(done, 50));
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  it('copies the selection to the other pane through the dialog', async () => {
    const { l, r } = folders('copy', { 'a.txt': 'alpha', 'b.txt': 'beta', 'c.txt': 'gamma' });
    const { context, page, problems } = await open(l, r, 'a.txt');
    try {
      await unit(page, 0, 'a.txt').click({ modifiers: ['Control'] });
      await unit(page, 0, 'b.txt').click({ modifiers: ['Control'] });
      await unit(page, 0, 'c.txt').click({ modifiers: ['Control'] });
      await page.keyboard.press('F5');
      const dest = page.locator('#tw-transfer-dest');
      await dest.waitFor();
      assert.equal(await dest.inputValue(), r);
      await dest.press('Enter');

      // The job enters the activity tray and ends as done; the other pane shows the copies.
      const row = page.locator('[id^="tw-job-"]');
      await row.first().waitFor();
      await page.locator('#tw-last-job', { hasText: '完成' }).waitFor();
      assert.match(await page.locator('#tw-last-job').textContent(), /複製 3 個項目 → right/);
      await unit(page, 1, 'c.txt').waitFor();
      for (const [name, text] of [
        ['a.txt', 'alpha'],
        ['b.txt', 'beta'],
        ['c.txt', 'gamma'],
      ])
        assert.equal(readFileSync(join(r, name), 'utf8'), text);
      // A success leaves the tray after a moment.
      await row.first().waitFor({ state: 'detached', timeout: 6000 });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('asks for each conflict and applies overwrite, skip and rename', async () => {
    const { l, r } = folders(
      'conflict',
      { 'a.txt': 'new a', 'b.txt': 'new b', 'c.txt': 'new c' },
      { 'a.txt': 'old a', 'b.txt': 'old b', 'c.txt': 'old c' },
    );
    const { context, page, problems } = await open(l, r, 'a.txt');
    try {
      await unit(page, 0, 'a.txt').click();
      await page.keyboard.press('Control+a');
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-start').click();
      await page.locator('.tw-dialog-sub', { hasText: '3 個衝突' }).waitFor();
      await page.locator('#tw-transfer-ask').click();

      const prompt = page.locator('#tw-conflict-prompt');
      const answers = { 'a.txt': 'overwrite', 'b.txt': 'skip', 'c.txt': 'rename' };
      for (let asked = 0; asked < 3; asked++) {
        await prompt.waitFor();
        // While the question waits, the job is running in the tray.
        assert.match(await page.locator('[id^="tw-job-"]').first().textContent(), /執行中/);
        const name = (await prompt.locator('.cp-name').textContent()).trim();
        const answer = answers[name];
        assert.ok(answer, `asked about ${name}`);
        delete answers[name];
        if (answer === 'overwrite') {
          // The overwrite button comes alive a moment after the question appears.
          await until(async () => !(await page.locator('#cp-overwrite').isDisabled()), 'overwrite');
          await page.locator('#cp-overwrite').click();
        } else if (answer === 'skip') {
          await page.locator('#cp-skip').click();
        } else {
          await page.locator('#cp-rename').click();
          const field = page.locator('#cp-name');
          assert.equal(await field.inputValue(), 'c (2).txt');
          await field.fill('c-kept.txt');
          await field.press('Enter');
        }
        await until(
          async () =>
            (await prompt.count()) === 0 ||
            (await prompt.locator('.cp-name').textContent()).trim() !== name,
          `the question about ${name} to go`,
        );
      }
      await page.locator('#tw-last-job', { hasText: '完成' }).waitFor();
      assert.deepEqual(readdirSync(r).sort(), ['a.txt', 'b.txt', 'c-kept.txt', 'c.txt']);
      assert.equal(readFileSync(join(r, 'a.txt'), 'utf8'), 'new a');
      assert.equal(readFileSync(join(r, 'b.txt'), 'utf8'), 'old b');
      assert.equal(readFileSync(join(r, 'c.txt'), 'utf8'), 'old c');
      assert.equal(readFileSync(join(r, 'c-kept.txt'), 'utf8'), 'new c');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('sends F8 to the trash and deletes Shift+F8 for good after its confirmation', async () => {
    const { l, r } = folders('delete', { 'trash-me.txt': 'bin', 'gone.txt': 'never' });
    const { context, page, problems } = await open(l, r, 'trash-me.txt');
    try {
      await unit(page, 0, 'trash-me.txt').click();
      await page.keyboard.press('F8');
      const trash = page.locator('#tw-delete-trash');
      await trash.waitFor();
      assert.equal(await trash.textContent(), '移到資源回收筒 (Enter)');
      await page.keyboard.press('Enter');
      await unit(page, 0, 'trash-me.txt').waitFor({ state: 'detached' });
      assert.equal(existsSync(join(l, 'trash-me.txt')), false);
      assert.equal(readFileSync(join(trashFiles, 'trash-me.txt'), 'utf8'), 'bin');

      await unit(page, 0, 'gone.txt').click();
      await page.keyboard.press('Shift+F8');
      const permanent = page.locator('#tw-delete-permanent');
      await permanent.waitFor();
      assert.equal(await permanent.textContent(), '永久刪除 (Enter)');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-delete-permanent');
      await page.keyboard.press('Enter');
      await unit(page, 0, 'gone.txt').waitFor({ state: 'detached' });
      assert.equal(existsSync(join(l, 'gone.txt')), false);
      assert.equal(existsSync(join(trashFiles, 'gone.txt')), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
