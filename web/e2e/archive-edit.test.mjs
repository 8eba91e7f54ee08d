// Changing a zip through real keys: the right pane shows the inside of a zip made by the zip tool;
// F5 copies a local file into it, Shift+F6 renames a member, F7 makes a folder, F8 deletes a
// member, and Ctrl+Z puts the archive back as it was before the delete.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  eventually,
  folderPair,
  openMainWindowOn,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

describe('changing an archive', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('archive-edit');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-archive-edit-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  /** The member names of a zip as the zip tool lists them, sorted. */
  const members = (zip) =>
    execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();

  it('adds, renames, makes a folder, deletes and undoes inside a zip', async () => {
    const { l, r } = folderPair(root, 'edit', { 'new.txt': 'fresh' }, { 'a.txt': 'alpha' });
    execFileSync('zip', ['-q', 'pack.zip', 'a.txt'], { cwd: r });
    const zip = join(r, 'pack.zip');
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: `${zip}>/`,
      watch: watchFaults,
    });
    try {
      await unitOf(page, 1, 'a.txt').waitFor();

      // F5: the local file goes into the archive shown on the other side.
      await unitOf(page, 0, 'new.txt').click();
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-start').waitFor();
      await page.keyboard.press('Enter');
      await unitOf(page, 1, 'new.txt').waitFor();
      assert.deepEqual(members(zip), ['a.txt', 'new.txt']);

      // Shift+F6 inside the archive: the name prompt renames the member.
      await unitOf(page, 1, 'a.txt').click();
      await page.keyboard.press('Shift+F6');
      const name = page.locator('#tw-name-prompt');
      await name.waitFor();
      await name.fill('b.txt');
      await name.press('Enter');
      await unitOf(page, 1, 'b.txt').waitFor();
      assert.deepEqual(members(zip), ['b.txt', 'new.txt']);

      // F7: a new folder inside the archive.
      await page.keyboard.press('F7');
      await name.waitFor();
      await name.fill('docs');
      await name.press('Enter');
      await unitOf(page, 1, 'docs').waitFor();
      assert.deepEqual(members(zip), ['b.txt', 'docs/', 'new.txt']);

      // F8 inside the archive: the archive form of the delete dialog, Enter removes the member.
      await unitOf(page, 1, 'new.txt').click();
      await page.keyboard.press('F8');
      await page.locator('#tw-delete-archive').waitFor();
      await page.keyboard.press('Enter');
      await unitOf(page, 1, 'new.txt').waitFor({ state: 'detached' });
      assert.deepEqual(members(zip), ['b.txt', 'docs/']);

      // Ctrl+Z: the archive comes back from its backup as it was before the delete.
      await page.keyboard.press('Control+z');
      const confirm = page.locator('#tw-undo-confirm');
      await confirm.waitFor();
      assert.deepEqual(await page.locator('.history-lines li').allTextContents(), [
        `把壓縮檔還原成修改前的版本:${zip}`,
      ]);
      await confirm.click();
      await confirm.waitFor({ state: 'detached' });
      await unitOf(page, 1, 'new.txt').waitFor();
      await eventually(() => members(zip), ['b.txt', 'docs/', 'new.txt'], 'the restored zip');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('refuses a copy into a zip with protected members before the copy starts', async () => {
    const { l, r } = folderPair(root, 'locked', { 'new.txt': 'fresh' }, { 'a.txt': 'alpha' });
    execFileSync('zip', ['-q', '-P', 'pw', 'locked.zip', 'a.txt'], { cwd: r });
    const zip = join(r, 'locked.zip');
    const before = readFileSync(zip);
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: `${zip}>/`,
      watch: watchFaults,
    });
    try {
      await unitOf(page, 1, 'a.txt').waitFor();
      await unitOf(page, 0, 'new.txt').click();
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-start').waitFor();
      await page.keyboard.press('Enter');
      // The pre-check answers the refusal: the dialog stays, no copy runs, the zip is untouched.
      const toast = page.locator('.toast').last();
      await toast.waitFor();
      assert.match(await toast.innerText(), /密碼保護的項目,不能寫入/);
      assert.equal(await page.locator('#tw-transfer-start').isVisible(), true);
      assert.deepEqual(readFileSync(zip), before);
      assert.deepEqual(members(zip), ['a.txt']);
      // The one refusal is the pre-check's.
      assert.deepEqual(
        problems.map((p) => p.replace(/^answer 400 for \S+\/ipc\/(\w+): .*$/, '$1')),
        ['check_conflicts'],
      );
    } finally {
      await context.close();
    }
  });
});
