// The viewer's HDR view in chromium against the loopback page host: an OpenEXR picture made by
// oiiotool opens as its tone-mapped preview with the HDR badge and its peak, I shows its size;
// a half-float JPEG XR picture (JxrEncApp) is HDR too, a DNG (python3-tifffile) is shown as SDR;
// and a picture the HDR decoder refuses shows the reason.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-hdr-'));
const exr = join(root, 'sky.exr');
// Dark at the top, four times white at the bottom.
execFileSync('/usr/bin/oiiotool', [
  '--pattern',
  'fill:top=0.05,0.05,0.05:bottom=4,4,4',
  '40x20',
  '3',
  '-d',
  'half',
  '-o',
  exr,
]);
// JPEG XR in a high-range pixel format, from an uncompressed half-float TIFF.
const halfTif = join(root, 'half.tif');
execFileSync('/usr/bin/oiiotool', [
  '--pattern',
  'constant:color=0.5,2,8',
  '24x16',
  '3',
  '-d',
  'half',
  '--compression',
  'none',
  '-o',
  halfTif,
]);
const jxr = join(root, 'bright.jxr');
execFileSync('/usr/bin/JxrEncApp', ['-i', halfTif, '-o', jxr, '-c', '12']);
const dng = join(root, 'raw.dng');
execFileSync('/usr/bin/python3', [
  join(import.meta.dirname, '../../core/imgedit/hdr/testdata/make_dng.py'),
  dng,
]);
// The same picture with its last pixel data overwritten: the gate takes it, the decoder does not.
const broken = join(root, 'broken.exr');
const damaged = readFileSync(exr);
damaged.fill(0xa5, damaged.length - 8);
writeFileSync(broken, damaged);

describe('the HDR view', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('hdr-view');
  after(() => rmSync(root, { recursive: true, force: true }));

  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });

  async function openViewer(request) {
    const res = await fetch(`${harness.host.origin}/ipc/viewer_open`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ request }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const label = await res.json();
    const windows = await (
      await fetch(`${harness.host.origin}/test/windows`, { headers: headers() })
    ).json();
    const win = windows.find((w) => w.label === label);
    return harness.openPage(win.url, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
  }

  it('shows an EXR picture as its preview with the badge and the peak, I its size', async () => {
    const { context, page, problems } = await openViewer({ path: exr, list: [exr] });
    try {
      const image = page.locator('#tw-viewer-hdr');
      await image.waitFor();
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-hdr')?.naturalWidth === 40,
      );
      assert.equal(await image.evaluate((el) => el.naturalHeight), 20);
      assert.match(
        await page.locator('#tw-viewer-hdr-badge').innerText(),
        /^HDR · 峰值約為標準白的 \d+\.\d 倍$/,
      );
      await page.locator('#tw-viewer-own').focus();
      await page.keyboard.press('i');
      assert.match(await page.locator('#tw-viewer-info').innerText(), /40 × 20 像素/);
      await page.keyboard.press('i');
      await page.locator('#tw-viewer-info').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('shows a JPEG XR picture as HDR and a DNG as SDR', async () => {
    for (const [path, width, badge] of [
      [jxr, 24, /^HDR · 峰值約為標準白的 \d+\.\d 倍$/],
      [dng, 64, /^SDR$/],
    ]) {
      const { context, page, problems } = await openViewer({ path, list: [path] });
      try {
        await page.locator('#tw-viewer-hdr').waitFor();
        await page.waitForFunction(
          (w) => document.querySelector('#tw-viewer-hdr')?.naturalWidth === w,
          width,
        );
        assert.match(await page.locator('#tw-viewer-hdr-badge').innerText(), badge);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  });

  it('shows why a picture cannot be read', async () => {
    const { context, page } = await openViewer({ path: broken, list: [broken] });
    try {
      const error = page.locator('#tw-viewer-hdr-error');
      await error.waitFor();
      assert.match(await error.innerText(), /^無法讀取這張 HDR 圖片:/);
    } finally {
      await context.close();
    }
  });
});
