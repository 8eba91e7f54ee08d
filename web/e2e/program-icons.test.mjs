// The icons program files carry themselves, in the main window in chromium against the loopback
// page host: the user goes into a folder with the keys, and the row of an icon file shows the
// picture the back end read from the file (whatever the type-icon setting), while a program
// without an icon of its own keeps the drawn icon.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  eventually,
  folderPair,
  inMainWindow,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

describe('program icons', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('program-icons');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-program-icons-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  it('a program file’s row shows the icon it carries', async () => {
    const { l } = folderPair(root, 'icons', {});
    const progs = join(l, 'progs');
    mkdirSync(progs);
    execFileSync('/usr/bin/convert', ['-size', '32x32', 'xc:red', join(progs, 'app.ico')]);
    writeFileSync(join(progs, 'plain.exe'), 'MZ and nothing that makes a program');

    await inMainWindow(harness, { left: l, watch: watchFaults }, async (page) => {
      await page.locator('#tw-pane-0 [data-name="progs"]').waitFor();
      await page.locator('#tw-file-list-0').focus();
      await page.keyboard.press('Home');
      await page.keyboard.press('ArrowDown');
      await eventually(() => cursorOf(page, 0), 'progs', 'the cursor on the folder');
      await page.keyboard.press('Enter');

      const own = page.locator('#tw-pane-0 .file-row[data-name="app.ico"] img.program-icon');
      await own.waitFor();
      await page.waitForFunction(
        () =>
          document.querySelector('#tw-pane-0 .file-row[data-name="app.ico"] img.program-icon')
            ?.complete,
      );
      // The picture is the file's own: 16 pixels (the row's size, kept within 16..64), red.
      const drawn = await own.evaluate((img) => {
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const g = canvas.getContext('2d');
        g.drawImage(img, 0, 0);
        const [r, gr, b] = g.getImageData(8, 8, 1, 1).data;
        return { src: img.src.slice(0, 22), width: img.naturalWidth, rgb: [r, gr, b] };
      });
      assert.deepEqual(drawn, { src: 'data:image/png;base64,', width: 16, rgb: [255, 0, 0] });
      // A program without an icon of its own keeps the drawn one.
      assert.equal(
        await page
          .locator('#tw-pane-0 .file-row[data-name="plain.exe"] .file-icon')
          .evaluate((el) => el.tagName),
        'svg',
      );
    });
  });
});
