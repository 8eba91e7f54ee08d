// Testing archives through real keys: Alt+Shift+F9 on a 7z whose member was damaged after it was
// made names that member; on a password-protected 7z the dialog asks for the password, says so
// when it is wrong, and tests the archive once the right one is typed. Entering a 7z whose names
// are encrypted asks for its password the same way before it lists it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

/** Flips the first byte of `marker` in the file, so the member holding it fails its CRC. */
function damage(file, marker) {
  const bytes = readFileSync(file);
  const at = bytes.indexOf(Buffer.from(marker));
  assert.ok(at >= 0, `${marker} in ${file}`);
  bytes[at] ^= 0xff;
  writeFileSync(file, bytes);
}

describe('testing archives', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('archive-test');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-archive-test-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  it('Alt+Shift+F9 names the damaged member of a 7z', async () => {
    const { l, r } = folderPair(root, 'damaged', { 'a.txt': 'AAAAfirst', 'b.txt': 'BBBBsecond' });
    execFileSync('7zz', ['a', '-bd', '-bso0', '-mx0', 'bad.7z', 'a.txt', 'b.txt'], { cwd: l });
    damage(join(l, 'bad.7z'), 'BBBB');
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await unitOf(page, 0, 'bad.7z').click();
      await page.keyboard.press('Alt+Shift+F9');
      const item = page.locator('#tw-archive-test-list > li');
      await item.and(page.locator('[data-state="report"]')).waitFor();
      assert.equal(await item.getAttribute('data-problem'), 'true');
      assert.match(await item.locator('.archive-test-bad').textContent(), /^b\.txt: /);
      await page.locator('#tw-archive-test-close').waitFor();
      await page.keyboard.press('Escape');
      await item.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('asks for the password of a protected 7z and tests it with the right one', async () => {
    const { l, r } = folderPair(root, 'locked', { 's.txt': 'secret text' });
    execFileSync('7zz', ['a', '-bd', '-bso0', '-pright', 'p.7z', 's.txt'], { cwd: l });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await unitOf(page, 0, 'p.7z').click();
      await page.keyboard.press('Alt+Shift+F9');
      const field = page.locator('#tw-archive-password-text');
      await field.waitFor();
      const state = page.locator('#tw-archive-password-state');
      assert.equal(await state.getAttribute('class'), 'dialog-note');

      await page.keyboard.type('wrong');
      await page.keyboard.press('Enter');
      await page.locator('#tw-archive-password-state.dialog-error').waitFor();
      assert.equal(await field.inputValue(), '');

      await page.keyboard.type('right');
      await page.keyboard.press('Enter');
      const item = page.locator('#tw-archive-test-list > li');
      await item.and(page.locator('[data-state="report"]')).waitFor();
      assert.equal(await item.getAttribute('data-problem'), 'false');
      assert.equal(await field.count(), 0);
      // The wrong password's refusal is the one failed answer.
      assert.deepEqual(
        problems.map((p) => p.replace(/^answer 400 for \S+\/ipc\/(\w+): .*$/, '$1')),
        ['archive_set_password'],
      );
    } finally {
      await context.close();
    }
  });
  it('asks for the password of a 7z whose names are encrypted before listing it', async () => {
    const { l, r } = folderPair(root, 'hidden', { 'inner.txt': 'hidden text' });
    execFileSync('7zz', ['a', '-bd', '-bso0', '-pright', '-mhe=on', 'h.7z', 'inner.txt'], {
      cwd: l,
    });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await unitOf(page, 0, 'h.7z').click();
      await page.keyboard.press('Enter');
      await page.locator('#tw-archive-password-text').waitFor();
      await page.keyboard.type('right');
      await page.keyboard.press('Enter');
      await unitOf(page, 0, 'inner.txt').waitFor();
      // The dialog goes once its answer is taken (it may still be closing as the listing shows).
      await page.locator('#tw-archive-password-text').waitFor({ state: 'detached' });
      // The listing that asked is the one failed answer.
      assert.deepEqual(
        problems.map((p) => p.replace(/^answer 400 for \S+\/ipc\/(\w+): .*$/, '$1')),
        ['list_dir'],
      );
    } finally {
      await context.close();
    }
  });
});
