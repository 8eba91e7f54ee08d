// The image editor's drawing tools through real keys in chromium against the loopback page host:
// a text and a rectangle are placed, exported as a layered PSD, and come back as objects that can
// still be picked and deleted when the PSD is opened again.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-image-draw-'));
after(() => rmSync(root, { recursive: true, force: true }));

const photo = join(root, 'photo.png');
execFileSync('/usr/bin/convert', ['-size', '200x150', 'xc:gray50', photo]);

describe("the image editor's drawing tools", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-image-draw', { args: ['--program', 'twedit'] });

  const open = async (path) => {
    const { host } = harness;
    const opened = await harness.openPage(`${host.origin}/editor.html?token=${host.token}`, {
      context: { locale: 'zh-TW', viewport: { width: 1200, height: 900 } },
      watch: watchFaults,
    });
    const { page } = opened;
    await page.locator('.editor-page').waitFor();
    if (!(await page.locator('#tw-editor-path').isVisible()))
      await page.keyboard.press('Control+o');
    await page.locator('#tw-editor-path:focus').waitFor();
    await page.locator('#tw-editor-path').fill(path);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 200);
    return opened;
  };
  const press = async (page, id) => {
    await page.locator(id).focus();
    await page.keyboard.press('Enter');
  };
  // Screen coordinates of a picture pixel on the shown canvas.
  const at = async (page, x, y) => {
    const box = await page.locator('#tw-img-canvas').boundingBox();
    return [box.x + (x / 200) * box.width, box.y + (y / 150) * box.height];
  };
  // The red and green of a canvas pixel.
  const shown = (page, x, y) =>
    page.evaluate(
      ([px, py]) => {
        const c = document.querySelector('#tw-img-canvas');
        const d = c.getContext('2d').getImageData(px, py, 1, 1).data;
        return `${d[0]},${d[1]}`;
      },
      [x, y],
    );

  it('places a text and a rectangle, keeps them as PSD layers and restores them', async () => {
    const first = await open(photo);
    const out = join(root, 'photo-edited.psd');
    try {
      const { page } = first;
      // The text tool asks for the text at once; Enter places it.
      await press(page, '#tw-img-draw-text');
      await page.locator('#tw-img-text:focus').waitFor();
      await page.keyboard.type('Hello <b>');
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-text').waitFor({ state: 'detached' });

      // The rectangle tool draws by dragging; Esc ends the tool.
      await press(page, '#tw-img-draw-rect');
      assert.equal(await page.locator('#tw-img-draw-rect').getAttribute('aria-pressed'), 'true');
      await page.mouse.move(...(await at(page, 50, 60)));
      await page.mouse.down();
      await page.mouse.move(...(await at(page, 100, 90)), { steps: 4 });
      await page.mouse.move(...(await at(page, 150, 120)), { steps: 4 });
      await page.mouse.up();
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#tw-img-draw-rect').getAttribute('aria-pressed'), 'false');
      // The rectangle's left side is drawn red (the default colour) over the grey picture.
      assert.equal(await shown(page, 50, 90), '255,0');

      await page.keyboard.press('Control+s');
      await page.locator('#tw-img-export-out:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('End');
      await page.locator('#tw-img-export-out[value$=".psd"]').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-note', { hasText: '已儲存 photo-edited.psd(200×150,' }).waitFor();
      assert.ok(existsSync(out));
      // The layers: the picture, then one per object named by its label (ImageMagick reads the
      // ASCII names; the Unicode one of the rectangle is in the file as UTF-16).
      const layers = execFileSync('/usr/bin/identify', ['-format', '%l|', out]).toString();
      assert.match(layers, /Background\|Hello <b>\|[^|]+\|$/);
      assert.ok(readFileSync(out).includes(Buffer.from('\u77e9\u5f62', 'utf16le').swap16()));
      assert.deepEqual(first.problems, []);
    } finally {
      await first.context.close();
    }

    const second = await open(out);
    try {
      const { page } = second;
      // The picture under the objects is the untouched one; the rectangle is an object again.
      await page.waitForFunction(() => !document.querySelector('#tw-img-undo')?.disabled);
      assert.equal(await shown(page, 50, 90), '255,0');
      await page.mouse.click(...(await at(page, 50, 90)));
      await page.locator('#tw-img-draw-delete:not([disabled])').waitFor();
      await page.locator('#tw-img-canvas').focus();
      await page.keyboard.press('Delete');
      await page.locator('#tw-img-draw-delete[disabled]').waitFor();
      assert.equal(await shown(page, 50, 90), '127,127');
      // The text is still there: Ctrl+Z takes it away and nothing is left to undo.
      await page.keyboard.press('Control+z');
      await page.locator('#tw-img-undo[disabled]').waitFor();
      assert.deepEqual(second.problems, []);
    } finally {
      await second.context.close();
    }
  });
});
