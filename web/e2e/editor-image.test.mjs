// The editor's image view and the viewer's picture information in chromium against the loopback
// page host: a photo tagged by exiftool opens in twedit and its EXIF panel is read from the
// keyboard; a TIFF shows the PNG the back end rendered of it; F3's I lists the same EXIF data.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-image-'));
after(() => rmSync(root, { recursive: true, force: true }));

const photo = join(root, 'photo.jpg');
execFileSync('/usr/bin/convert', ['-size', '64x48', 'xc:orange', photo]);
execFileSync('exiftool', [
  '-q',
  '-overwrite_original',
  '-Make=Canon',
  '-Model=Canon EOS R5',
  '-ExposureTime=0.004',
  '-DateTimeOriginal=2024:05:01 10:20:30',
  '-GPSLatitude=25.033964',
  '-GPSLatitudeRef=S',
  '-GPSLongitude=121.564472',
  '-GPSLongitudeRef=W',
  photo,
]);
const scan = join(root, 'scan.tif');
execFileSync('/usr/bin/convert', ['-size', '40x30', 'xc:blue', scan]);
const layers = join(root, 'layers.psd');
execFileSync('/usr/bin/convert', ['-size', '36x24', 'xc:green', '-depth', '8', layers]);

describe("the editor's image view", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-image', { args: ['--program', 'twedit'] });

  it('opens a tagged photo and reads its EXIF panel by keys', async () => {
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1200, height: 800 } }, watch: watchFaults },
    );
    const openByKeys = async (path) => {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(path);
      await page.keyboard.press('Enter');
    };
    try {
      await openByKeys(photo);
      await page.waitForFunction(
        () => document.querySelector('#tw-image-picture')?.naturalWidth === 64,
      );
      await page.locator('#tw-image-facts', { hasText: '64 × 48' }).waitFor();
      await page.locator('#tw-image-view:focus').waitFor();
      // Tab moves from the picture into the EXIF panel.
      await page.keyboard.press('Tab');
      const panel = page.locator('#tw-image-exif:focus');
      await panel.waitFor();
      await panel.filter({ hasText: 'Canon EOS R5' }).waitFor();
      const text = await panel.innerText();
      assert.match(text, /拍攝時間\s*2024-05-01 10:20:30/);
      assert.match(text, /曝光時間\s*1\/250 s/);
      assert.match(text, /GPS 座標\s*-25\.033964, -121\.564472/);
      // I hides the panel and brings it back with the focus in it.
      await page.keyboard.press('i');
      await page.locator('#tw-image-exif').waitFor({ state: 'detached' });
      await page.keyboard.press('i');
      await page.locator('#tw-image-exif:focus').waitFor();

      // A TIFF is shown through the PNG rendered of it.
      await openByKeys(scan);
      await page.waitForFunction(
        () => document.querySelector('#tw-image-picture')?.naturalWidth === 40,
      );
      assert.match(
        await page.locator('#tw-image-picture').getAttribute('src'),
        /edit-preview\.png/,
      );
      await page.locator('#tw-image-facts', { hasText: 'TIFF' }).waitFor();
      // A TIFF is a TIFF structure as a whole: its own directory is read as its EXIF data.
      await page.locator('#tw-image-exif', { hasText: '方向' }).waitFor();

      // A layered document too, with its format named.
      await openByKeys(layers);
      await page.waitForFunction(
        () => document.querySelector('#tw-image-picture')?.naturalWidth === 36,
      );
      await page.locator('#tw-image-facts', { hasText: 'PSD' }).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe("the viewer's picture information", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('viewer-exif');

  it('lists the EXIF data under I', async () => {
    const headers = { 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' };
    const res = await fetch(`${harness.host.origin}/ipc/viewer_open`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ request: { path: photo } }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const label = await res.json();
    const windows = await (await fetch(`${harness.host.origin}/test/windows`, { headers })).json();
    const win = windows.find((w) => w.label === label);
    const { context, page, problems } = await harness.openPage(win.url, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
    try {
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 64,
      );
      await page.keyboard.press('i');
      await page.locator('#tw-viewer-exif', { hasText: 'Canon EOS R5' }).waitFor();
      assert.match(await page.locator('#tw-viewer-exif').innerText(), /-25\.033964, -121\.564472/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
