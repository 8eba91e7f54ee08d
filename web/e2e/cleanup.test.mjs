// The cleaning advisers, the system information and the photo clean-up in chromium against the
// loopback page host, through real keys: a fake home holds the Linux catalogue's folders (a pip
// cache, a large program folder), and the photos are made with ImageMagick and tagged with exiv2.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { inMainWindow, useHostAndBrowser, watchFaults } from './support.mjs';

describe('cleaning advisers, system information and photo clean-up', { timeout: 240_000 }, () => {
  const harness = useHostAndBrowser('cleanup');
  // The page host reads the catalogue's places from the environment it is started with.
  const home = process.env.HOME;
  for (const name of ['XDG_CACHE_HOME', 'XDG_DATA_HOME', 'CARGO_HOME', 'GOPATH', 'HF_HOME'])
    delete process.env[name];
  process.env.TMPDIR = join(home, '.cache', 'tmp');
  mkdirSync(process.env.TMPDIR, { recursive: true });
  const wheel = join(home, '.cache', 'pip', 'wheels', 'w.whl');
  mkdirSync(join(wheel, '..'), { recursive: true });
  writeFileSync(wheel, 'wheel bytes');
  // The user's own trash, with one item in it.
  const trash = join(home, '.local', 'share', 'Trash');
  mkdirSync(join(trash, 'files'), { recursive: true });
  mkdirSync(join(trash, 'info'), { recursive: true });
  writeFileSync(join(trash, 'files', 'old.txt'), 'old');
  writeFileSync(
    join(trash, 'info', 'old.txt.trashinfo'),
    '[Trash Info]\nPath=/tmp/old.txt\nDeletionDate=2024-01-01T00:00:00\n',
  );
  // The configuration folder is the test's private data folder ($XDG_CONFIG_HOME).
  const big = join(process.env.XDG_CONFIG_HOME, 'BigApp', 'data.bin');
  mkdirSync(join(big, '..'), { recursive: true });
  writeFileSync(big, '');
  truncateSync(big, 31457280);

  const photos = join(home, 'photos');
  const out = join(home, 'shared');
  mkdirSync(photos);
  mkdirSync(out);
  for (const name of ['a.jpg', 'b.png']) {
    const path = join(photos, name);
    execFileSync('/usr/bin/convert', ['-size', '24x16', 'gradient:red-blue', path]);
    execFileSync('/usr/bin/exiv2', ['-M', 'set Exif.GPSInfo.GPSLatitude 25/1 2/1 0/1', path]);
  }
  writeFileSync(join(photos, 'notes.txt'), 'not a photo');
  // exiv2 ends with a failure status when a file has no metadata: its output is what counts.
  const exif = (path) => spawnSync('/usr/bin/exiv2', ['-q', '-pa', path]).stdout.toString();

  const inWindow = (left, right, steps) =>
    inMainWindow(harness, { left, right, width: 1400, watch: watchFaults }, steps);

  it('Alt+Shift+J measures the catalogue and deletes the chosen cache', async () => {
    await inWindow(home, out, async (page) => {
      await page.keyboard.press('Alt+Shift+J');
      const pip = page.locator('#tw-junk .cleanup-item[data-id="pip"]');
      await pip.waitFor({ timeout: 60_000 });
      // Nothing is chosen yet, so there is no delete to press.
      assert.equal(await page.locator('#tw-junk-delete').count(), 0);
      // The user's own trash is offered, not chosen, and chosen by a key.
      const trashBox = page.locator('#tw-junk-recycle');
      assert.equal(await trashBox.isDisabled(), false);
      assert.equal(await trashBox.isChecked(), false);
      assert.doesNotMatch(
        await page.locator('#tw-junk .cleanup-item[data-id="recycle"]').innerText(),
        /管理員/,
      );
      await trashBox.focus();
      await page.keyboard.press('Space');
      assert.equal(await trashBox.isChecked(), true);
      await page.locator('#tw-junk-delete').waitFor();
      await page.keyboard.press('Space');
      assert.equal(await trashBox.isChecked(), false);
      assert.equal(await page.locator('#tw-junk-delete').count(), 0);
      // A download cache is offered but not chosen for the user.
      const box = page.locator('#tw-junk-pip');
      assert.equal(await box.isChecked(), false);
      await box.check();
      await page.locator('#tw-junk-delete').click();
      // The ordinary delete dialog, permanent deletion focused, with exactly the cache's items.
      const lines = page.locator('.path-list li');
      await lines.first().waitFor();
      assert.deepEqual(await lines.allTextContents(), ['wheels']);
      await page.keyboard.press('Enter');
      for (let i = 0; i < 100 && existsSync(wheel); i++) await page.waitForTimeout(100);
      assert.equal(existsSync(wheel), false);
      assert.equal(existsSync(join(home, '.cache', 'pip')), true);
    });
  });

  it('Alt+Shift+A lists the large program folders; Alt+Shift+Y the system', async () => {
    await inWindow(home, out, async (page) => {
      await page.keyboard.press('Alt+Shift+A');
      await page
        .locator('#tw-appdata .cleanup-item[data-rel="~/.config/BigApp"]')
        .waitFor({ timeout: 60_000 });
      await page.keyboard.press('Escape');
      await page.locator('#tw-appdata').waitFor({ state: 'detached' });

      await page.keyboard.press('Alt+Shift+Y');
      const os = page.locator('#tw-sysinfo-os');
      await os.waitFor();
      assert.match(await os.textContent(), /^Linux/);
      assert.ok((await page.locator('#tw-sysinfo-procs tr').count()) > 0);
      await page.keyboard.press('Escape');
      await os.waitFor({ state: 'detached' });
    });
  });

  it('the palette runs the photo clean-up into the other side', async () => {
    const sourceBytes = readFileSync(join(photos, 'a.jpg'));
    await inWindow(photos, out, async (page) => {
      await page.locator('#tw-pane-0 [data-name="a.jpg"]').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.fill('拍攝地點');
      await search.press('Enter');
      const dest = page.locator('#tw-photoclean-dest');
      await dest.waitFor();
      assert.equal(await dest.inputValue(), out);
      assert.match(await page.locator('.dialog-note').first().textContent(), /1 個不是/);
      await dest.press('Enter');
      for (let i = 0; i < 100 && !existsSync(join(out, 'b.png')); i++)
        await page.waitForTimeout(100);
    });
    for (const name of ['a.jpg', 'b.png']) {
      assert.ok(existsSync(join(out, name)), name);
      assert.doesNotMatch(exif(join(out, name)), /Exif\.|Xmp\./);
      assert.match(exif(join(photos, name)), /GPSLatitude/);
    }
    assert.deepEqual(readFileSync(join(photos, 'a.jpg')), sourceBytes);
  });
});
