// The image editor through real keys in chromium against the loopback page host: a picture is
// turned and cropped, exported as PNG over its own file after the replace question, and shown
// again from the new file; a photographed sheet is straightened by its corners and exported; an
// OpenEXR picture is turned and saved back to OpenEXR with its float samples; a HEIF photo is
// turned and exported as PNG.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-image-edit-'));
after(() => rmSync(root, { recursive: true, force: true }));

const photo = join(root, 'photo.png');
execFileSync('/usr/bin/convert', [
  '-size',
  '60x40',
  'xc:red',
  '-fill',
  'blue',
  '-draw',
  'rectangle 30,0 59,39',
  photo,
]);
const sheet = join(root, 'sheet.png');
execFileSync('/usr/bin/convert', [
  '-size',
  '200x150',
  'xc:gray30',
  '-fill',
  'white',
  '-draw',
  'polygon 30,20 170,35 160,130 40,120',
  sheet,
]);

// Brighter than white at the top (4.0), black at the bottom.
const render = join(root, 'render.exr');
execFileSync('/usr/bin/oiiotool', [
  '--pattern',
  'fill:top=4,4,4:bottom=0,0,0',
  '6x4',
  '3',
  '-o',
  render,
]);

// The photo's red and blue halves as HEIF (heif-enc's lossy default), from a true-colour copy:
// heif-enc misreads the colours of a palette PNG.
const heif = join(root, 'shot.heic');
execFileSync('/usr/bin/convert', [photo, `PNG24:${join(root, 'shot.png')}`]);
execFileSync('/usr/bin/heif-enc', ['-o', heif, join(root, 'shot.png')]);

const identify = (path, format) =>
  execFileSync('/usr/bin/identify', ['-format', format, path]).toString();
const pixel = (path, x, y) =>
  execFileSync('/usr/bin/convert', [
    path,
    '-format',
    `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.b)]`,
    'info:',
  ]).toString();

describe("the image editor's edits", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-image-edit', { args: ['--program', 'twedit'] });

  const open = async (path) => {
    const { host } = harness;
    const opened = await harness.openPage(`${host.origin}/editor.html?token=${host.token}`, {
      context: { locale: 'zh-TW', viewport: { width: 1200, height: 900 } },
      watch: watchFaults,
    });
    const { page } = opened;
    const field = page.locator('#tw-editor-path');
    await page.locator('.editor-page').waitFor();
    if (!(await field.isVisible())) await page.keyboard.press('Control+o');
    await page.locator('#tw-editor-path:focus').waitFor();
    await page.locator('#tw-editor-path').fill(path);
    await page.keyboard.press('Enter');
    await page.locator('#tw-img-canvas').waitFor();
    return opened;
  };
  const canvasSize = (page) =>
    page.evaluate(() => {
      const c = document.querySelector('#tw-img-canvas');
      return `${c.width}x${c.height}`;
    });
  const press = async (page, id) => {
    await page.locator(id).focus();
    await page.keyboard.press('Enter');
  };

  it('turns, crops and exports over the source after the question', async () => {
    const { context, page, problems } = await open(photo);
    try {
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 60);
      await press(page, '#tw-img-right');
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 40);
      assert.equal(await canvasSize(page), '40x60');

      // Crop the top half of the turned picture: the dialog's first field has the focus.
      await press(page, '#tw-img-crop');
      await page.locator('#tw-img-crop-x:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Control+a');
      await page.keyboard.type('30');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.height === 30);
      assert.equal(await canvasSize(page), '40x30');

      // Ctrl+S proposes "-edited."; the source itself is asked about first.
      await page.keyboard.press('Control+s');
      const out = page.locator('#tw-img-export-out:focus');
      await out.waitFor();
      assert.equal(await out.inputValue(), join(root, 'photo-edited.png'));
      await page.keyboard.press('Control+a');
      await page.keyboard.type(photo);
      await page.keyboard.press('Enter');
      await page.locator('.pdf-replace', { hasText: '這個位置已經有同名檔案' }).waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-note', { hasText: '已儲存 photo.png(40×30,' }).waitFor();
      assert.equal(identify(photo, '%wx%h'), '40x30');
      // Turned right, the red left half is now on top: the top rows are red.
      assert.equal(pixel(photo, 20, 5), '255,0');
      // The picture is read again from the file: no edits are left on it.
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.height === 30);
      await page.locator('#tw-image-facts', { hasText: '40 × 30' }).waitFor();
      assert.equal(await page.locator('#tw-img-undo').isDisabled(), true);
      // The backup box was ticked: the old file is in a zip beside it, and nothing else is left.
      const names = readdirSync(root);
      assert.equal(names.filter((n) => n.endsWith('.zip')).length, 1, names.join(' '));
      assert.equal(names.filter((n) => n.startsWith('.twout-')).length, 0);
      // The replace question is the one refusal the page expects.
      assert.deepEqual(
        problems.filter((p) => !/EXISTS:[0-9a-f]{64}/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('saves an OpenEXR picture back to OpenEXR with its range', async () => {
    const { context, page, problems } = await open(render);
    try {
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 6);
      await page.locator('#tw-image-facts', { hasText: 'EXR' }).waitFor();
      await press(page, '#tw-img-right');
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 4);

      // The float formats are offered for this source, last in the list: Radiance below OpenEXR.
      await page.keyboard.press('Control+s');
      const out = page.locator('#tw-img-export-out');
      await page.locator('#tw-img-export-out:focus').waitFor();
      assert.equal(await out.inputValue(), join(root, 'render-edited.exr'));
      await page.keyboard.press('Tab');
      const format = page.locator('#tw-img-export-format:focus');
      await format.waitFor();
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction(
        () => document.querySelector('#tw-img-export-format')?.value === 'hdr',
      );
      assert.equal(await out.inputValue(), join(root, 'render-edited.hdr'));
      await page.keyboard.press('ArrowUp');
      await page.waitForFunction(
        () => document.querySelector('#tw-img-export-format')?.value === 'exr',
      );
      assert.equal(await out.inputValue(), join(root, 'render-edited.exr'));
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-note', { hasText: '已儲存 render-edited.exr(4×6,' }).waitFor();

      const saved = join(root, 'render-edited.exr');
      const header = execFileSync('/usr/bin/exrheader', [saved]).toString();
      assert.match(header, /R, 32-bit floating-point/);
      assert.match(header, /dataWindow \(type box2i\): \(0 0\) - \(3 5\)/);
      // The samples above white survive: the brightest is still 4.
      const stats = execFileSync('/usr/bin/oiiotool', ['--stats', saved]).toString();
      assert.match(stats, /Max: 4\.0+ 4\.0+ 4\.0+/, stats);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('turns a HEIF photo and exports it as PNG', async () => {
    const { context, page, problems } = await open(heif);
    try {
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 60);
      await page.locator('#tw-image-facts', { hasText: 'HEIC' }).waitFor();
      await press(page, '#tw-img-right');
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 40);

      // HEIF is no format to save to, and its range is not kept: PNG is proposed, and neither
      // OpenEXR nor Radiance is offered.
      await page.keyboard.press('Control+s');
      const out = page.locator('#tw-img-export-out:focus');
      await out.waitFor();
      assert.equal(await out.inputValue(), join(root, 'shot-edited.png'));
      const offered = await page
        .locator('#tw-img-export-format option')
        .evaluateAll((options) => options.map((o) => o.value));
      assert.equal(offered.includes('exr') || offered.includes('hdr'), false, offered.join(' '));
      await page.keyboard.press('Enter');
      await page.locator('#tw-img-note', { hasText: '已儲存 shot-edited.png(40×60,' }).waitFor();
      const saved = join(root, 'shot-edited.png');
      assert.equal(identify(saved, '%m %wx%h'), 'PNG 40x60');
      // Turned right, the red left half is on top and the blue right half below.
      const [topRed, topBlue] = pixel(saved, 20, 10).split(',').map(Number);
      const [bottomRed, bottomBlue] = pixel(saved, 20, 50).split(',').map(Number);
      assert.ok(topRed > 200 && topBlue < 60, `top ${topRed},${topBlue}`);
      assert.ok(bottomBlue > 200 && bottomRed < 60, `bottom ${bottomRed},${bottomBlue}`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('straightens a sheet by its corners', async () => {
    const { context, page, problems } = await open(sheet);
    try {
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 200);
      await press(page, '#tw-img-document');
      await page.locator('#tw-img-doc-ratio:focus').waitFor();
      const corners = [30, 20, 170, 35, 160, 130, 40, 120];
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press('Tab');
        await page.keyboard.press('Control+a');
        await page.keyboard.type(String(corners[i]));
      }
      await page.locator('#tw-img-doc-size', { hasText: '131 × 99 像素' }).waitFor();
      await page.keyboard.press('Enter');
      // The back end draws the corrected picture.
      await page.waitForFunction(() => document.querySelector('#tw-img-canvas')?.width === 131);
      assert.equal(await canvasSize(page), '131x99');

      await page.keyboard.press('Control+s');
      await page.locator('#tw-img-export-out:focus').waitFor();
      await page.keyboard.press('Enter');
      const out = join(root, 'sheet-edited.png');
      await page.locator('#tw-img-note', { hasText: '已儲存 sheet-edited.png(131×99,' }).waitFor();
      assert.equal(identify(out, '%wx%h'), '131x99');
      // The sheet fills the picture: corners and middle are white, not the grey around it.
      for (const [x, y] of [
        [2, 2],
        [128, 2],
        [128, 96],
        [2, 96],
        [65, 50],
      ])
        assert.equal(pixel(out, x, y), '255,255', `${x},${y}`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
