// The video view's track menus in chromium against the loopback page host: a Matroska film made
// by ffmpeg and mkvmerge lists its subtitle track and the SRT file beside it; the track is picked
// with the keys, and its cues are exported as SRT over an existing file, answering the replace
// question with Enter; the audio menu lists the film's track and switches to it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-video-'));
const clip = join(root, 'clip.mkv');
execFileSync('ffmpeg', [
  '-loglevel',
  'error',
  '-f',
  'lavfi',
  '-i',
  'testsrc=d=6:s=160x90:r=10',
  '-f',
  'lavfi',
  '-i',
  'sine=d=6',
  '-c:v',
  'libvpx',
  '-c:a',
  'libopus',
  clip,
]);
const srt = join(root, 'subs.srt');
writeFileSync(
  srt,
  '1\n00:00:00,500 --> 00:00:02,000\nHello there\n\n2\n00:00:03,000 --> 00:00:04,500\n<i>Bye</i>\n',
);
const film = join(root, 'Film.mkv');
execFileSync('mkvmerge', [
  '-q',
  '-o',
  film,
  clip,
  '--language',
  '0:en',
  '--track-name',
  '0:English',
  srt,
]);
writeFileSync(join(root, 'Film.fr.srt'), '1\n00:00:01,000 --> 00:00:02,000\nBonjour\n');
const out = join(root, 'Film.srt');

describe('the video view track menus', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('video-tracks');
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

  it('picks a subtitle track by keys and exports it over an existing file', async () => {
    writeFileSync(out, 'an older file\n');
    const { context, page } = await openViewer({ path: film, list: [film] });
    try {
      const menu = page.locator('#tw-video-subtitles');
      await menu.locator('option', { hasText: 'English' }).waitFor({ state: 'attached' });
      assert.deepEqual(await menu.locator('option').allTextContents(), [
        '關閉字幕',
        '內嵌字幕 3 · English · en',
        'Film.srt',
        'Film.fr.srt',
      ]);
      await menu.focus();
      await page.keyboard.press('ArrowDown');
      assert.equal(await menu.inputValue(), '0');
      const exportButton = page.locator('#tw-video-subtitle-export');
      await eventually(() => exportButton.isEnabled(), true, 'the cues loaded');

      await exportButton.focus();
      await page.keyboard.press('Enter');
      const field = page.locator('#tw-srt-out');
      await field.waitFor();
      assert.equal(await field.inputValue(), out);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-srt-out');
      await page.keyboard.press('Enter');

      // The file stands there: the question opens on its first field, the backup choice, which
      // Space turns on; Enter replaces.
      await page.locator('#tw-srt-exists').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-srt-backup');
      assert.equal(readFileSync(out, 'utf8'), 'an older file\n');
      await page.keyboard.press('Space');
      await page.keyboard.press('Enter');
      await page.locator('#tw-video-status', { hasText: '已匯出字幕' }).waitFor();
      assert.equal(
        readFileSync(out, 'utf8'),
        '1\n00:00:00,500 --> 00:00:02,000\nHello there\n\n2\n00:00:03,000 --> 00:00:04,500\nBye\n\n',
      );
      assert.ok(
        readdirSync(root).some((name) => name.endsWith('.zip')),
        'the old file was backed up',
      );
    } finally {
      await context.close();
    }
  });

  it('lists the audio tracks ffprobe finds and switches to one by keys', async () => {
    const { context, page } = await openViewer({ path: film, list: [film] });
    try {
      const menu = page.locator('#tw-video-audio');
      await menu.locator('option', { hasText: '音軌 1' }).waitFor({ state: 'attached' });
      const labels = await menu.locator('option').allTextContents();
      assert.deepEqual(labels.slice(0, 2), ['自動', '影片原始音訊']);
      assert.match(labels[2], /^音軌 1 · .*OPUS · 1 聲道$/);
      await menu.focus();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await menu.inputValue(), '0');
      // The compatible track silences the element's own sound.
      await eventually(
        () => page.evaluate(() => document.querySelector('#tw-viewer-video')?.muted ?? null),
        true,
        'the element is muted',
      );
    } finally {
      await context.close();
    }
  });

  it('closes the export dialog with Escape and writes nothing', async () => {
    rmSync(out, { force: true });
    const { context, page } = await openViewer({ path: film, list: [film] });
    try {
      const menu = page.locator('#tw-video-subtitles');
      await menu.locator('option', { hasText: 'Film.fr.srt' }).waitFor({ state: 'attached' });
      await menu.focus();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      const exportButton = page.locator('#tw-video-subtitle-export');
      await eventually(() => exportButton.isEnabled(), true, 'the cues loaded');
      await exportButton.focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-srt-out').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-srt-out').waitFor({ state: 'detached' });
      assert.throws(() => readFileSync(out));
    } finally {
      await context.close();
    }
  });
});
