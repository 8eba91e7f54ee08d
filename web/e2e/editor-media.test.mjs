// The editor's audio and video views through real keys in chromium against the loopback page
// host: an MP3 made by ffmpeg is trimmed and saved over another existing file after the replace
// question, checked by ffprobe and mp3val; a cropped video export is started and cancelled, and
// leaves neither an output nor a scratch folder.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-media-'));
after(() => rmSync(root, { recursive: true, force: true }));

const ffmpeg = (...args) =>
  execFileSync('/usr/bin/ffmpeg', ['-loglevel', 'error', '-y', ...args], { cwd: root });
const probe = (path, entry) =>
  execFileSync('/usr/bin/ffprobe', [
    '-v',
    'error',
    '-show_entries',
    entry,
    '-of',
    'default=noprint_wrappers=1:nokey=1',
    path,
  ])
    .toString()
    .trim();

const song = join(root, 'song.mp3');
ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=6', '-c:a', 'libmp3lame', song);
const taken = join(root, 'taken.mp3');
writeFileSync(taken, 'an older file');
// Long and large enough that the export is still running when it is cancelled.
const film = join(root, 'film.mp4');
ffmpeg(
  '-f',
  'lavfi',
  '-i',
  'testsrc=size=1280x720:rate=25:duration=90',
  '-f',
  'lavfi',
  '-i',
  'sine=duration=90',
  '-c:a',
  'aac',
  '-c:v',
  'libx264',
  '-preset',
  'ultrafast',
  '-pix_fmt',
  'yuv420p',
  film,
);

describe("the editor's media views", { timeout: 240_000 }, () => {
  const harness = useHostAndBrowser('editor-media', { args: ['--program', 'twedit'] });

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
    await field.fill(path);
    await page.keyboard.press('Enter');
    // The first field of the view takes the focus once the facts are in.
    await page.locator('#tw-media-ranges:focus').waitFor();
    return opened;
  };

  it('trims an MP3 over an existing file after the replace question', async () => {
    const { context, page, problems } = await open(song);
    try {
      await page.waitForFunction(
        () => Number(document.querySelector('#tw-media-wave')?.dataset.drawn ?? 0) > 500,
      );
      await page.keyboard.type('1-3.5');
      await page.keyboard.press('Tab');
      await page.keyboard.type('Trimmed');
      await page.keyboard.press('Control+Shift+s');
      const out = page.locator('#tw-pdf-out:focus');
      await out.waitFor();
      assert.equal(await out.inputValue(), song);
      await page.keyboard.press('Control+a');
      await page.keyboard.type(taken);
      await page.keyboard.press('Enter');
      await page.locator('.pdf-replace', { hasText: '這個位置已經有同名檔案' }).waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-editor-status', { hasText: '已儲存 taken.mp3(' }).waitFor();

      const seconds = Number(probe(taken, 'format=duration'));
      assert.ok(Math.abs(seconds - 2.5) < 0.2, `duration ${seconds}`);
      assert.equal(probe(taken, 'format_tags=title'), 'Trimmed');
      const check = execFileSync('/usr/bin/mp3val', [taken]).toString();
      assert.doesNotMatch(check, /WARNING|ERROR/, check);
      // The saved file is open in the view now, with its own length.
      await page.locator('#tw-media-duration', { hasText: '0:02.5' }).waitFor();
      const names = readdirSync(root);
      assert.equal(names.filter((n) => n.endsWith('.zip')).length, 1, names.join(' '));
      assert.equal(names.filter((n) => n.startsWith('.twout-')).length, 0);
      assert.deepEqual(
        problems.filter((p) => !/EXISTS:[0-9a-f]{64}/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('starts a cropped video export and cancels it', async () => {
    const { context, page, problems } = await open(film);
    const out = join(root, 'film-cropped.mp4');
    try {
      await page.keyboard.press('Tab');
      await page.locator('#tw-media-crop:focus').waitFor();
      await page.keyboard.press('Space');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.locator('#tw-media-crop-w:focus').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('640');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Control+a');
      await page.keyboard.type('360');
      await page.keyboard.press('Control+Shift+s');
      await page.locator('#tw-pdf-out:focus').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(out);
      await page.keyboard.press('Enter');
      // The cancel button takes the focus while the export runs.
      await page.locator('#tw-media-cancel:focus').waitFor();
      await page.waitForFunction(
        () => Number(document.querySelector('#tw-media-progress')?.getAttribute('value') ?? 0) > 0,
      );
      await page.keyboard.press('Enter');
      await page.locator('#tw-pdf-error', { hasText: '已取消' }).waitFor();
      assert.equal(existsSync(out), false);
      assert.equal(readdirSync(root).filter((n) => n.startsWith('.twout-')).length, 0);
      await page.keyboard.press('Escape');
      await page.locator('#tw-pdf-out').waitFor({ state: 'detached' });
      assert.deepEqual(
        problems.filter((p) => !/已取消/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
