// The image editor's drawing tools through real keys in chromium against the loopback page host:
// a text and a rectangle are placed, exported as a layered PSD, and come back as objects that can
// still be picked and deleted when the PSD is opened again; a speech bubble and a sticker are
// placed, a style is saved from one and applied to the other, both come back from a PSD, and
// flattening turns them into one committed overlay.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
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
    const [w, h] = await page.evaluate(() => {
      const c = document.querySelector('#tw-img-canvas');
      return [c.width, c.height];
    });
    return [box.x + (x / w) * box.width, box.y + (y / h) * box.height];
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

  // The red, green and blue of a canvas pixel come within a few steps of the expected (the canvas
  // is drawn again a moment after a step).
  const near = async (page, x, y, rgb) => {
    let got = [];
    for (let tries = 0; tries < 50; tries++) {
      got = await page.evaluate(
        ([px, py]) => [
          ...document.querySelector('#tw-img-canvas').getContext('2d').getImageData(px, py, 1, 1)
            .data,
        ],
        [x, y],
      );
      if (rgb.every((v, i) => Math.abs(got[i] - v) <= 3)) return;
      await new Promise((done) => setTimeout(done, 100));
    }
    assert.fail(`pixel ${x},${y}: ${got} is not ${rgb}`);
  };

  it('places a speech bubble and a sticker, saves and applies a style, restores and flattens them', async () => {
    const src = join(root, 'bubble.png');
    copyFileSync(photo, src);
    const out = join(root, 'bubble-edited.psd');
    const first = await open(src);
    try {
      const { page } = first;
      // The bubble tool asks for its text at once: placed near the top-left corner on a white plate.
      await press(page, '#tw-img-draw-bubble');
      await page.locator('#tw-img-text:focus').waitFor();
      await page.keyboard.type('Hi');
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-text').waitFor({ state: 'detached' });
      await near(page, 8, 20, [255, 255, 255]);

      // The sticker tool asks which sticker; Esc closes the dialog, a click places one there.
      await press(page, '#tw-img-draw-badge');
      await page.locator('#tw-img-sticker:focus').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-img-sticker').waitFor({ state: 'detached' });
      await page.mouse.click(...(await at(page, 150, 100)));
      await page.locator('#tw-img-sticker:focus').waitFor();
      assert.equal(await page.locator('#tw-img-sticker-n').inputValue(), '1');
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-sticker').waitFor({ state: 'detached' });
      await near(page, 144, 100, [255, 0, 0]);
      await page.keyboard.press('Escape');

      // The new sticker is picked: half its opacity, saved as a style.
      await page.locator('#tw-img-style-opacity').focus();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('50');
      await near(page, 144, 100, [191, 63, 63]);
      await press(page, '#tw-img-style-save');
      await page.locator('#tw-img-style-saved').waitFor();
      const stored = JSON.parse(
        readFileSync(join(harness.dataHome, 'tarnwright', 'image-styles.json'), 'utf8'),
      );
      assert.equal(stored.length, 1);
      assert.match(stored[0].id, /^my[0-9a-z]+$/);
      assert.equal(stored[0].name, '我的樣式 1');
      assert.equal(stored[0].text, false);
      assert.deepEqual(Object.keys(stored[0].style).slice(0, 13), [
        'fill',
        'gradient',
        'texture',
        'strokes',
        'dropShadow',
        'innerShadow',
        'outerGlow',
        'innerGlow',
        'bevel',
        'extrude',
        'plate',
        'opacity',
        'fillOpacity',
      ]);
      assert.equal(stored[0].style.opacity, 0.5);

      // The bubble picked, the saved style applied: its plate goes (the style has none) and its
      // text turns half see-through.
      await page.mouse.click(...(await at(page, 12, 14)));
      await page.locator('#tw-img-style-apply').waitFor();
      await press(page, '#tw-img-style-apply');
      await near(page, 8, 20, [127, 127, 127]);

      await page.keyboard.press('Control+s');
      await page.locator('#tw-img-export-out:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('End');
      await page.locator('#tw-img-export-out[value$=".psd"]').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-note', { hasText: '已儲存 bubble-edited.psd' }).waitFor();
      // The layers are named 對話框 and 貼紙 (UTF-16 in the file).
      const psd = readFileSync(out);
      for (const name of ['\u5c0d\u8a71\u6846', '\u8cbc\u7d19'])
        assert.ok(psd.includes(Buffer.from(name, 'utf16le').swap16()), name);
      assert.deepEqual(first.problems, []);
    } finally {
      await first.context.close();
    }

    const second = await open(out);
    try {
      const { page } = second;
      await page.waitForFunction(() => !document.querySelector('#tw-img-undo')?.disabled);
      // The sticker is an object again: picked by a click, its style as it was saved.
      await near(page, 144, 100, [191, 63, 63]);
      await page.mouse.click(...(await at(page, 150, 100)));
      await page.locator('#tw-img-style-opacity').waitFor();
      assert.equal(await page.locator('#tw-img-style-opacity').inputValue(), '50');
      // The saved style is offered in the new window too.
      await page.locator('#tw-img-style-saved').waitFor();

      // A turn to the right carries the object along: (150, 100) on 200 × 150 goes to
      // (150 - 100, 150) = (50, 150) on 150 × 200.
      await press(page, '#tw-img-right');
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 150);
      await near(page, 49, 144, [191, 63, 63]);

      // Flattening leaves no objects: the sticker stays drawn, a click picks nothing.
      await press(page, '#tw-img-flatten');
      await page.locator('#tw-img-flatten[disabled]').waitFor();
      await page.locator('#tw-img-style-bar').waitFor({ state: 'detached' });
      await near(page, 49, 144, [191, 63, 63]);
      await page.mouse.click(...(await at(page, 50, 150)));
      assert.equal(await page.locator('#tw-img-draw-delete').isDisabled(), true);
      // The overlay is a committed step: the next turn turns it with the picture.
      await press(page, '#tw-img-right');
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 200);
      await near(page, 56, 49, [191, 63, 63]);
      assert.deepEqual(second.problems, []);
    } finally {
      await second.context.close();
    }
  });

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
