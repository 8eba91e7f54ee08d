// The branch view in chromium against the loopback page host, on a real folder tree: Ctrl+B lists
// every file of the folder and its subfolders as one result list, found by the back end's search
// job, and Ctrl+B again returns to the folder.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindow, typePathOf, useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-branch-'));
const files = [join(root, 'top.txt'), join(root, 'a', 'one.txt'), join(root, 'a', 'b', 'two.md')];
mkdirSync(join(root, 'a', 'b'), { recursive: true });
mkdirSync(join(root, 'empty'));
for (const file of files) writeFileSync(file, 'x');

describe('branch view', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('branch');
  after(() => rmSync(root, { recursive: true, force: true }));

  it('lists the files of a folder tree and returns to the folder', async () => {
    const { context, page, problems } = await openMainWindow(harness, { width: 1400 });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
      await typePathOf(page, 0, root);
      await page.locator('#tw-pane-0 .file-row[data-name="top.txt"]').click();
      await page.keyboard.press('Control+b');
      for (const file of files)
        await page.locator(`#tw-pane-0 .file-row[data-name="${file}"]`).waitFor();
      // Files only: no folder of the tree is in the list.
      const names = await page
        .locator('#tw-pane-0 .file-row[data-name]')
        .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-name')));
      assert.deepEqual(names.filter((n) => n !== '..').sort(), [...files].sort());
      // The second column is each file's folder below the root.
      const folderOf = async (file) =>
        (await page.locator(`#tw-pane-0 .file-row[data-name="${file}"]`).innerText()).includes(
          'a/b',
        );
      assert.equal(await folderOf(files[2]), true);

      await page.keyboard.press('Control+b');
      await page.locator('#tw-pane-0 .file-row[data-name="empty"]').waitFor();
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
