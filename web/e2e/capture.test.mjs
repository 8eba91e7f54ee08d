// Screen recording and screenshots in chromium against the loopback page host, on the X server
// the test runs under: a window manager, a window to record and a private sound server with a
// silent default output are started here. The recording of the window is stopped by the stop
// key pressed from outside the page (Ctrl+Shift+F11 through xdotool); the screenshot lands in
// the Pictures folder beside pictures that took its first name.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMainWindow, useHostAndBrowser } from './support.mjs';
import {
  endHelpers,
  openFromPalette,
  startHelper as start,
  startSoundServer,
} from './capture-support.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'tw-e2e-capture-'));
describe('screen capture', { timeout: 180_000 }, () => {
  before(async () => {
    assert.ok(process.env.DISPLAY, 'runs under an X server (xvfb-run)');
    await startSoundServer(scratch);
    start('/usr/bin/openbox', [], { HOME: scratch });
    await new Promise((done) => setTimeout(done, 1000));
    start('/usr/bin/xmessage', [
      '-geometry',
      '320x200+200+200',
      '-title',
      'tw-e2e-target',
      'recorded window',
    ]);
    mkdirSync(join(process.env.HOME, 'Pictures'), { recursive: true });
    mkdirSync(join(process.env.HOME, 'Videos'), { recursive: true });
  });
  const harness = useHostAndBrowser('capture');
  after(async () => {
    await endHelpers();
    rmSync(scratch, { recursive: true, force: true });
  });

  it('records a window until the stop key and takes a screenshot', async () => {
    const { context, page, problems } = await openMainWindow(harness, { width: 1400 });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();

      await openFromPalette(page, '螢幕錄影');
      const target = page.locator('#tw-capture-target');
      await target.waitFor();
      assert.equal(await target.evaluate((el) => el === document.activeElement), true);
      // Monitors first, named by number and size; the window by its title.
      await page.locator('#tw-capture-target option', { hasText: 'tw-e2e-target' }).waitFor({
        state: 'attached',
      });
      const labels = await target.locator('option').allInnerTexts();
      assert.equal(labels[0], '螢幕 1 · 1600 × 1000');
      await target.selectOption({ label: 'tw-e2e-target' });
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      const path = page.locator('#tw-record-path');
      assert.equal(await path.evaluate((el) => el === document.activeElement), true);
      const video = join(process.env.HOME, 'Videos', 'window.mp4');
      await path.fill(video);
      await page.keyboard.press('Enter');
      const status = page.locator('#tw-record-status');
      await status
        .filter({ hasText: '正在錄影' })
        .waitFor({ timeout: 15_000 })
        .catch(async (err) => {
          throw new Error(`${err.message}\n${await page.locator('[role="dialog"]').innerText()}`);
        });
      await page.getByText('Ctrl+Shift+F11 可在其他視窗停止錄影。').waitFor();
      await new Promise((done) => setTimeout(done, 1500));
      execFileSync('/usr/bin/xdotool', ['key', 'ctrl+shift+F11']);
      await status.filter({ hasText: '錄影已儲存' }).waitFor({ timeout: 20_000 });
      const probe = execFileSync('/usr/bin/ffprobe', [
        '-v',
        'error',
        '-select_streams',
        'v:0',
        '-show_entries',
        'stream=codec_name,width,height,r_frame_rate',
        '-of',
        'csv=p=0',
        video,
      ])
        .toString()
        .trim();
      assert.match(probe, /^h264,\d+,\d+,30\/1/);
      assert.deepEqual(
        readdirSync(join(process.env.HOME, 'Videos')).filter((n) => n.startsWith('.tw-record-')),
        [],
      );
      await page.keyboard.press('Escape');
      await target.waitFor({ state: 'detached' });

      // The names of the next seconds are taken already: the picture gets the second number.
      const pictures = join(process.env.HOME, 'Pictures');
      const two = (n) => String(n).padStart(2, '0');
      const stamp = (d) =>
        `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-` +
        `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
      const now = Date.now();
      const taken = [];
      for (let s = 0; s < 20; s++) taken.push(`TW-${stamp(new Date(now + s * 1000))}.png`);
      for (const name of taken) writeFileSync(join(pictures, name), 'taken');
      await openFromPalette(page, '螢幕截圖');
      await target.locator('option').first().waitFor({ state: 'attached' });
      // The first monitor is chosen; Enter takes the picture.
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-capture-status', { hasText: '截圖已儲存 · 1600 × 1000' })
        .waitFor({ timeout: 15_000 });
      const shots = readdirSync(pictures).filter((n) => !taken.includes(n));
      assert.equal(shots.length, 1);
      assert.match(shots[0], /^TW-\d{4}-\d\d-\d\d-\d{6} \(2\)\.png$/);
      assert.ok(taken.includes(shots[0].replace(' (2)', '')));
      assert.equal(readFileSync(join(pictures, shots[0])).subarray(1, 4).toString(), 'PNG');
      await page.keyboard.press('Escape');
      await target.waitFor({ state: 'detached' });
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
