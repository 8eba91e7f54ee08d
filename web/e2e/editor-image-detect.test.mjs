// The image view's search for what to hide, in chromium against the loopback page host: the face
// button over one of opencv-doc's photos adds an ellipse per face the back end finds, a second
// press adds nothing more, and the plate button over a rendered plate adds one rectangle.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-image-detect-'));
after(() => rmSync(root, { recursive: true, force: true }));

const photo = join(root, 'people.jpg');
copyFileSync('/usr/share/doc/opencv-doc/examples/data/messi5.jpg', photo);
const plate = join(root, 'plate.png');
execFileSync('/usr/bin/convert', [
  '-size',
  '900x300',
  'xc:white',
  '-font',
  'DejaVu-Sans-Bold',
  '-pointsize',
  '110',
  '-fill',
  'black',
  '-annotate',
  '+80+190',
  'ABC-1234',
  plate,
]);

describe("the image view's search for what to hide", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-image-detect', { args: ['--program', 'twedit'] });

  it('hides the found faces and plate through the keyboard', async () => {
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1200, height: 800 } }, watch: watchFaults },
    );
    const openByKeys = async (path, width) => {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(path);
      await page.keyboard.press('Enter');
      await page.waitForFunction(
        (w) => document.querySelector('#tw-image-picture')?.naturalWidth === w,
        width,
      );
      await page.locator('#tw-image-view:focus').waitFor();
    };
    try {
      // The search buttons sit in the hiding tools ("打碼"); found areas become hiding objects in
      // the style chosen there, so undo has something to take back.
      const openHiding = async () => {
        await page.locator('#tw-img-redact').focus();
        await page.keyboard.press('Enter');
        await page.locator('#tw-img-redact-bar').waitFor();
      };
      const undo = page.locator('#tw-img-undo');
      await openByKeys(photo, 548);
      await openHiding();
      assert.equal(await undo.isDisabled(), true);
      await page.locator('#tw-image-detect-faces').focus();
      await page.keyboard.press('Enter');
      const added = page.locator('#tw-image-detect-status', { hasText: '加上了' });
      await added.waitFor();
      const count = Number((await added.innerText()).match(/\d+/)[0]);
      assert.ok(count >= 1, `faces: ${count}`);
      assert.equal(await undo.isDisabled(), false);
      // The same search again finds only what is hidden already.
      await page.locator('#tw-image-detect-faces:focus').waitFor();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-image-detect-status', { hasText: '沒有找到新的地方要遮住' })
        .waitFor();

      await openByKeys(plate, 900);
      await openHiding();
      assert.equal(await undo.isDisabled(), true);
      await page.locator('#tw-image-detect-plates').focus();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-image-detect-status', { hasText: '加上了 1 個遮蔽區' })
        .waitFor({ timeout: 60_000 });
      assert.equal(await undo.isDisabled(), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
