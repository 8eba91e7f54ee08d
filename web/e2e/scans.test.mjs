// The disk scan dialogs in chromium against the loopback page host, through real keys on a real
// folder tree: the usage map draws one tile per item (checked on its screenshot), enters a
// folder tile and comes back; the folder structure lists the tree with its findings; the space
// advisor finds regenerable project output and preselects it.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { inMainWindow, useHostAndBrowser, watchFaults } from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-scans-'));
const top = join(tree, 'top');
/** A file of `size` bytes with nothing written (sparse). */
function sized(path, size) {
  writeFileSync(path, '');
  truncateSync(path, size);
}
// Eight items of clearly different sizes: five folders and three files.
const folders = { alpha: 9, beta: 7, gamma: 6, delta: 5, epsilon: 4 };
for (const [name, mib] of Object.entries(folders)) {
  mkdirSync(join(top, name, 'inner'), { recursive: true });
  sized(join(top, name, 'inner', 'data.bin'), mib * 1048576);
  sized(join(top, name, 'small.txt'), 300_000);
}
sized(join(top, 'movie.mkv'), 8 * 1048576);
sized(join(top, 'photo.jpg'), 3 * 1048576);
sized(join(top, 'notes.txt'), 2 * 1048576);
// A project with its dependencies and its build output.
const project = join(tree, 'project');
mkdirSync(join(project, 'node_modules', 'lib'), { recursive: true });
writeFileSync(join(project, 'package.json'), '{}');
sized(join(project, 'node_modules', 'lib', 'index.js'), 40_000);
mkdirSync(join(project, 'dist'));
sized(join(project, 'dist', 'bundle.js'), 20_000);

describe('the disk scan dialogs', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('scans');
  after(() => rmSync(tree, { recursive: true, force: true }));

  /** Opens the window on `path`, waits for its entry `shown` and puts the cursor on "..". */
  const inWindow = (path, shown, steps) =>
    inMainWindow(harness, { left: path, width: 1400, watch: watchFaults }, async (page) => {
      await page.locator(`#tw-pane-0 [data-name="${shown}"]`).waitFor();
      await page.locator('#tw-pane-0 [data-name=".."]').click();
      await steps(page);
    });

  it('draws the usage map of a folder with Alt+Shift+U and enters a folder tile', async () => {
    await inWindow(top, 'alpha', async (page) => {
      await page.keyboard.press('Alt+Shift+U');
      const area = page.locator('#tw-usage-area');
      const tiles = area.locator('.tw-usage-tile');
      await tiles.nth(7).waitFor();
      assert.equal(await tiles.count(), 8);
      assert.equal(await tiles.first().getAttribute('data-name'), 'alpha');

      // The screenshot shows each tile in its own colour where the page placed it.
      await page.mouse.move(0, 0);
      const shot = await area.screenshot({ animations: 'disabled' });
      const painted = await page.evaluate(async (png) => {
        const img = new Image();
        img.src = `data:image/png;base64,${png}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const g = canvas.getContext('2d');
        g.drawImage(img, 0, 0);
        const box = document.querySelector('#tw-usage-area').getBoundingClientRect();
        const seen = [];
        for (const tile of document.querySelectorAll('#tw-usage-area .tw-usage-tile')) {
          const r = tile.getBoundingClientRect();
          // Inside the border at the bottom right, away from the tile's text.
          const [red, green, blue] = g.getImageData(
            r.right - box.left - 5,
            r.bottom - box.top - 5,
            1,
            1,
          ).data;
          const want = getComputedStyle(tile).backgroundColor.match(/\d+/g).map(Number);
          const near =
            Math.abs(red - want[0]) + Math.abs(green - want[1]) + Math.abs(blue - want[2]);
          if (near < 40) seen.push(`${red},${green},${blue}`);
          else
            seen.push(
              `miss ${red},${green},${blue} want ${want} at ${r.left - box.left},${r.top - box.top}`,
            );
        }
        return seen;
      }, shot.toString('base64'));
      assert.deepEqual(
        painted.filter((p) => p.startsWith('miss')),
        [],
        'every tile is painted in the screenshot',
      );
      assert.ok(new Set(painted).size >= 5, 'the tiles differ in colour');

      const status = page.locator('#tw-usage-status');
      assert.match(await status.innerText(), /MB/);

      // A folder tile is entered; Backspace comes back.
      await tiles.first().click();
      await page.locator('#tw-usage-crumbs button').nth(1).waitFor();
      await page.locator('#tw-usage-area .tw-usage-tile[data-name="inner"]').waitFor();
      await page.keyboard.press('Backspace');
      await page.locator('#tw-usage-area .tw-usage-tile[data-name="beta"]').waitFor();
      assert.equal(await page.locator('#tw-usage-crumbs button').count(), 1);
      await page.keyboard.press('Escape');
      await area.waitFor({ state: 'detached' });
    });
  });

  it('shows the folder structure with Alt+Shift+F8', async () => {
    await inWindow(top, 'alpha', async (page) => {
      await page.keyboard.press('Alt+Shift+F8');
      const summary = page.locator('#tw-struct-summary');
      await summary.waitFor();
      assert.match(await summary.innerText(), /13/);
      await page.locator('#tw-struct-tree [data-rel="alpha"]').waitFor();
      const biggest = page.locator('#tw-struct-biggest li');
      assert.equal(await biggest.first().getAttribute('data-path'), 'alpha/inner/data.bin');
      // Its usage map button opens the map of the chosen folder.
      await page.locator('#tw-struct-tree [data-rel="beta"]').click();
      await page.locator('#tw-struct-usage').click();
      await page.locator('#tw-usage-area .tw-usage-tile[data-name="inner"]').waitFor();
    });
  });

  it('offers no delete where the space advisor finds nothing to check', async () => {
    await inWindow(top, 'alpha', async (page) => {
      await page.keyboard.press('Alt+Shift+D');
      // The report stands once the scan is done.
      await page.locator('#tw-space-report').waitFor();
      await page.getByText('沒有找到可以重新產生的資料夾').waitFor();
      assert.equal(await page.locator('#tw-space-report input[type="checkbox"]').count(), 0);
      assert.equal(await page.locator('#tw-space-delete').count(), 0);
      await page.keyboard.press('Escape');
      await page.locator('#tw-space-report').waitFor({ state: 'detached' });
    });
  });

  it('finds regenerable folders with Alt+Shift+D', async () => {
    await inWindow(project, 'package.json', async (page) => {
      await page.keyboard.press('Alt+Shift+D');
      const report = page.locator('#tw-space-report');
      await report.waitFor();
      const deps = report.locator('[data-rel="node_modules"] input');
      const dist = report.locator('[data-rel="dist"] input');
      // Dependencies are certainly regenerable and preselected; a build output is not.
      assert.equal(await deps.isChecked(), true);
      assert.equal(await dist.isChecked(), false);
      // With nothing checked there is no delete to press; it comes back with a checked folder.
      await deps.focus();
      await page.keyboard.press('Space');
      assert.equal(await deps.isChecked(), false);
      assert.equal(await page.locator('#tw-space-delete').count(), 0);
      await page.keyboard.press('Space');
      await page.locator('#tw-space-delete').click();
      // The ordinary delete dialog takes over, with the preselected folder.
      await page.locator('#tw-delete-trash').waitFor();
      assert.match(await page.locator('.tw-dialog').last().innerText(), /node_modules/);
      assert.doesNotMatch(await page.locator('.tw-dialog').last().innerText(), /dist/);
    });
  });
});
