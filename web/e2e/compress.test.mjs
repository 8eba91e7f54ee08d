// Making archives through real keys: Alt+F5 opens the compress dialog for the selected items with
// an archive proposed in the other pane's folder; the format is changed with the arrow keys, a
// password is typed twice, and Enter starts the job; a typed name brings its format along.
// Alt+Shift+F5 moves the items into the archive once it checks out. Every archive is then read by
// the standard tools.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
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

describe('compressing', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('compress');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-compress-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  const unit = unitOf;

  // A pair of panes whose left one holds a.txt and b.txt, both selected by keys, with Alt+F5's
  // dialog open on them; `journey` drives the dialog, and no page fault may show meanwhile.
  async function compressBothFiles(name, journey) {
    const { l, r } = folderPair(root, name, { 'a.txt': 'alpha', 'b.txt': 'bravo' });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await unit(page, 0, 'a.txt').click();
      await page.keyboard.press('Insert');
      await page.keyboard.press('Insert');
      await page.keyboard.press('Alt+F5');
      const start = page.locator('#tw-compress-start');
      await start.waitFor();
      await journey({ r, page, start });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }

  it('Alt+F5 writes a zip with a password into the other pane', async () => {
    await compressBothFiles('zip', async ({ r, page, start }) => {
      assert.equal(await page.locator('#tw-compress-path').inputValue(), join(r, 'left.zip'));

      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw 1');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw 2');
      assert.equal(await start.isDisabled(), true, 'passwords that differ block the start');
      await page.keyboard.press('Backspace');
      await page.keyboard.type('1');
      assert.equal(await start.isDisabled(), false);
      await page.keyboard.press('Enter');

      await unit(page, 1, 'left.zip').waitFor();
      execFileSync('7zz', ['t', '-ppw 1', join(r, 'left.zip')], { stdio: 'pipe' });
      assert.throws(() =>
        execFileSync('7zz', ['t', '-pwrong', join(r, 'left.zip')], { stdio: 'pipe' }),
      );
    });
  });

  it('Alt+F5 with the 7z format writes a 7z whose names the password hides', async () => {
    await compressBothFiles('sevenz', async ({ r, page }) => {
      // zip → 7z
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('#tw-compress-path').inputValue(), join(r, 'left.7z'));
      await page.locator('#tw-compress-password').focus();
      await page.keyboard.type('pw 7');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw 7');
      await page.keyboard.press('Enter');

      await unit(page, 1, 'left.7z').waitFor();
      const archive = join(r, 'left.7z');
      const listed = execFileSync('7zz', ['l', '-slt', '-ppw 7', archive], { encoding: 'utf8' });
      assert.match(listed, /Path = a\.txt/);
      assert.match(listed, /Path = b\.txt/);
      execFileSync('7zz', ['t', '-ppw 7', archive], { stdio: 'pipe' });
      assert.throws(() => execFileSync('7zz', ['l', '-p', archive], { stdio: 'pipe' }));
    });
  });

  it('Alt+F5 with a typed .7z name writes a 7z: the format follows the name', async () => {
    await compressBothFiles('typed', async ({ r, page, start }) => {
      const format = page.locator('#tw-compress-format');
      assert.equal(await format.inputValue(), 'zip');
      // The focus is on the path: type a new name over the proposal.
      await page.keyboard.press('Control+A');
      await page.keyboard.type(join(r, 'typed.7z'));
      assert.equal(await format.inputValue(), '7z', 'the format follows the typed name');
      // A name that no offered format writes keeps the format and blocks the start.
      await page.keyboard.press('Control+A');
      await page.keyboard.type(join(r, 'typed.rar'));
      assert.equal(await format.inputValue(), '7z');
      assert.equal(await start.isDisabled(), true, 'a .rar name is never written as 7z');
      await page.locator('.dialog-error').waitFor();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(join(r, 'typed.7z'));
      assert.equal(await start.isDisabled(), false);
      await page.keyboard.press('Enter');

      await unit(page, 1, 'typed.7z').waitFor();
      const archive = join(r, 'typed.7z');
      const tested = execFileSync('7zz', ['t', archive], { encoding: 'utf8' });
      assert.match(tested, /Type = 7z/);
      const listed = execFileSync('7zz', ['l', '-slt', archive], { encoding: 'utf8' });
      assert.match(listed, /Path = a\.txt/);
      assert.match(listed, /Path = b\.txt/);
    });
  });

  it('Alt+Shift+F5 moves a folder into a tar.gz after the check', async () => {
    const { l, r } = folderPair(root, 'move', { 'keep.txt': 'k' });
    execFileSync('sh', ['-c', 'mkdir docs && printf one > docs/1.txt && printf two > docs/2.txt'], {
      cwd: l,
    });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await unit(page, 0, 'docs').click();
      await page.keyboard.press('Alt+Shift+F5');
      await page.locator('#tw-compress-start').waitFor();
      assert.equal(await page.locator('#tw-compress-password').count(), 0, 'no password here');
      // zip → 7z → tar → tar.gz
      await page.keyboard.press('Shift+Tab');
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('#tw-compress-path').inputValue(), join(r, 'docs.tar.gz'));
      await page.locator('#tw-compress-path').focus();
      await page.keyboard.press('Enter');

      await unit(page, 1, 'docs.tar.gz').waitFor();
      await eventually(() => existsSync(join(l, 'docs')), false, 'the folder moved away');
      assert.deepEqual(readdirSync(l), ['keep.txt']);
      const listed = execFileSync('tar', ['-tzf', join(r, 'docs.tar.gz')], { encoding: 'utf8' });
      assert.deepEqual(listed.trim().split('\n').sort(), ['docs', 'docs/1.txt', 'docs/2.txt']);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
