// The desktop's file-type icons in the main window, in chromium against the loopback page host:
// once the setting is on, a text file's row, a folder's row and the folder tree show the icons the
// back end draws from the icon theme; off, the list draws its own.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { folderPair, openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

describe('file-type icons', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('type-icons');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-type-icons-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  const icon = (page, name) =>
    page.locator(`#tw-pane-0 .file-row[data-name="${name}"] .file-icon`).first();
  /** The drawn picture of an icon, once it is an image: its source and its natural width. */
  const picture = (locator) =>
    locator.evaluate((el) =>
      el instanceof HTMLImageElement && el.complete
        ? { src: el.src.slice(0, 22), width: el.naturalWidth }
        : null,
    );

  it('the list and the tree show the back end’s icons once the setting is on', async () => {
    const { l } = folderPair(root, 'icons', { 'notes.txt': 'x' });
    mkdirSync(join(l, 'box'));
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      width: 1400,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name="notes.txt"]').click();
      // Off: the drawn icons.
      assert.equal(await icon(page, 'notes.txt').evaluate((el) => el.tagName), 'svg');

      await page.keyboard.press('Control+Comma');
      const box = page.locator('#tw-setting-sys-icons');
      await box.waitFor();
      await box.check();
      await page.keyboard.press('Escape');
      await page.locator('#tw-settings').waitFor({ state: 'detached' });

      for (const name of ['notes.txt', 'box']) {
        await page.locator(`#tw-pane-0 .file-row[data-name="${name}"] img.file-icon`).waitFor();
        await page.waitForFunction(
          (n) =>
            document.querySelector(`#tw-pane-0 .file-row[data-name="${n}"] img.file-icon`)
              ?.complete,
          name,
        );
        assert.deepEqual(await picture(icon(page, name)), {
          src: 'data:image/png;base64,',
          width: 16,
        });
      }
      // Different types, different pictures; the folder tree draws the list's folder icon.
      const txt = await icon(page, 'notes.txt').getAttribute('src');
      const folder = await icon(page, 'box').getAttribute('src');
      assert.notEqual(txt, folder);
      await page.keyboard.press('Control+Shift+F8');
      const treeIcon = page.locator(
        `#tw-tree-pane-shared .tree-row[data-path="${join(l, 'box')}"] img.file-icon`,
      );
      await treeIcon.waitFor();
      assert.equal(await treeIcon.getAttribute('src'), folder);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
