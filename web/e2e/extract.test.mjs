// Copying members out of an archive through real keys: the left pane shows the inside of a zip
// made by the zip tool, Insert selects two members and F5 copies them to the right pane as an
// extraction; a member whose name is taken there is asked about, and "rename" keeps both.
// Alt+F9 extracts two selected archives (a zip and a tar.gz) each into a folder of its own.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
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

describe('extracting from an archive', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('extract');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-extract-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  const unit = unitOf;

  it('F5 copies two members out, renaming the one whose name is taken', async () => {
    const { l, r } = folderPair(
      root,
      'two',
      { 'a.txt': 'alpha', 'b.txt': 'bravo', 'c.txt': 'charlie' },
      { 'b.txt': 'old bravo' },
    );
    execFileSync('zip', ['-q', 'pack.zip', 'a.txt', 'b.txt', 'c.txt'], { cwd: l });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: `${l}/pack.zip>/`,
      right: r,
      watch: watchFaults,
    });
    try {
      await unit(page, 0, 'a.txt').click();
      await page.keyboard.press('Insert');
      await page.keyboard.press('Insert');
      await page.keyboard.press('F5');
      const start = page.locator('#tw-transfer-start');
      await start.waitFor();
      assert.equal(await page.locator('#tw-transfer-dest').inputValue(), r);
      await page.keyboard.press('Enter');

      // b.txt is taken: only skip, rename and overwrite are offered.
      await page.locator('#tw-transfer-rename').waitFor();
      assert.equal(await page.locator('#tw-transfer-ask').count(), 0);
      await page.locator('#tw-transfer-rename').click();

      await unit(page, 1, 'b (2).txt').waitFor();
      await eventually(
        () => readdirSync(r).sort(),
        ['a.txt', 'b (2).txt', 'b.txt'],
        'the two members beside the old file',
      );
      assert.equal(readFileSync(join(r, 'b (2).txt'), 'utf8'), 'bravo');
      assert.equal(readFileSync(join(r, 'b.txt'), 'utf8'), 'old bravo');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Alt+F9 extracts two selected archives, each into its own folder', async () => {
    const { l, r } = folderPair(root, 'multi', { 'x.txt': 'ex', 'y.txt': 'why' }, {});
    execFileSync('zip', ['-q', 'a.zip', 'x.txt'], { cwd: l });
    execFileSync('tar', ['czf', 'b.tar.gz', 'y.txt'], { cwd: l });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await unit(page, 0, 'a.zip').click();
      await page.keyboard.press('Insert');
      await page.keyboard.press('Insert');
      await page.keyboard.press('Alt+F9');
      const dest = page.locator('#tw-unzip-dest');
      await dest.waitFor();
      assert.equal(await dest.inputValue(), r);
      assert.equal(await page.locator('.tw-dialog-sub').textContent(), '2 個項目');
      await page.keyboard.press('Enter');
      await dest.waitFor({ state: 'detached' });

      await unit(page, 1, 'b').waitFor();
      await eventually(() => readdirSync(r).sort(), ['a', 'b'], 'one folder per archive');
      await eventually(
        () => ['a', 'b'].map((d) => (existsSync(join(r, d)) ? readdirSync(join(r, d)) : [])),
        [['x.txt'], ['y.txt']],
        'each archive in its folder',
      );
      assert.equal(readFileSync(join(r, 'a', 'x.txt'), 'utf8'), 'ex');
      assert.equal(readFileSync(join(r, 'b', 'y.txt'), 'utf8'), 'why');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
