// The video view's subtitle translation dialog in chromium against the loopback page host: a
// Matroska film made by ffmpeg and mkvmerge; the dialog opens from the keys on the picked
// track, prepares its cues, shows where the AI steps would go, and exports the track as SRT
// over an existing file through the replace question; Escape closes it and writes nothing.
// The AI steps go to the scripted provider: the track's batch is sent and its answer fills the
// lines, and an answer that does not match the batch stops with the retry text.
// A picture (PGS) track is read by the OCR worker in the language chosen from the worker's own
// list; with no OCR language installed the dialog says which Debian packages add one.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { writeWordSubtitles } from './pgs.mjs';
import { callHost, eventually, startPagehost, useHostAndBrowser, watchFaults } from './support.mjs';
import { AI_PAGEHOST, answerWith, received, storeKey } from './scriptedAi.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-subtrans-'));
const clip = join(root, 'clip.mkv');
execFileSync('ffmpeg', [
  '-loglevel',
  'error',
  '-f',
  'lavfi',
  '-i',
  'testsrc=d=6:s=160x90:r=10',
  '-c:v',
  'libvpx',
  clip,
]);
const srt = join(root, 'subs.srt');
writeFileSync(
  srt,
  '1\n00:00:00,500 --> 00:00:02,000\nHello there\n\n2\n00:00:03,000 --> 00:00:04,500\nBye\n',
);
const film = join(root, 'The.Long.Road.2019.1080p.WEB-DL.mkv');
execFileSync('mkvmerge', ['-q', '-o', film, clip, '--language', '0:en', srt]);
const out = join(root, 'The.Long.Road.2019.1080p.WEB-DL.srt');
const sup = join(root, 'words.sup');
writeWordSubtitles(sup, [
  { word: 'HELLO', from: 1, to: 2.5 },
  { word: 'GOODBYE', from: 3, to: 4.5 },
]);
const pictureFilm = join(root, 'Pictures.mkv');
execFileSync('mkvmerge', ['-q', '-o', pictureFilm, clip, '--language', '0:en', sup]);

describe('the subtitle translation dialog', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('subtitle-translate', { pagehost: AI_PAGEHOST });
  after(() => rmSync(root, { recursive: true, force: true }));

  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });

  async function openDialog(path = film, ready = '已翻譯 0 / 2 句') {
    const res = await fetch(`${harness.host.origin}/ipc/viewer_open`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ request: { path, list: [path] } }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const label = await res.json();
    const windows = await (
      await fetch(`${harness.host.origin}/test/windows`, { headers: headers() })
    ).json();
    const win = windows.find((w) => w.label === label);
    const opened = await harness.openPage(win.url, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
    const { page } = opened;
    const menu = page.locator('#tw-video-subtitles');
    await menu.locator('option', { hasText: '內嵌字幕' }).waitFor({ state: 'attached' });
    await menu.focus();
    await page.keyboard.press('ArrowDown');
    const open = page.locator('#tw-video-subtitle-translate');
    await eventually(() => open.isEnabled(), true, 'a track is picked');
    await open.focus();
    await page.keyboard.press('Enter');
    await page.locator('#tw-subtrans-progress', { hasText: ready }).waitFor();
    return opened;
  }

  it('prepares the track and exports it over an existing file by keys', async () => {
    writeFileSync(out, 'an older file\n');
    const { context, page } = await openDialog();
    try {
      // The first field takes the focus; the title comes from the file name without its tags.
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-subtrans-language');
      assert.equal(await page.locator('#tw-subtrans-title').inputValue(), 'The Long Road 2019');
      // Where the AI steps would go is shown before anything is sent.
      await page.locator('.ai-destination').waitFor();

      const exportButton = page.locator('#tw-subtrans-export');
      await exportButton.focus();
      await page.keyboard.press('Enter');
      const field = page.locator('#tw-srt-out');
      await field.waitFor();
      assert.equal(await field.inputValue(), out);
      await page.keyboard.press('Enter');
      await page.locator('#tw-srt-exists').waitFor();
      assert.equal(readFileSync(out, 'utf8'), 'an older file\n');
      await page.keyboard.press('Enter');
      await page.locator('#tw-video-status', { hasText: '已匯出字幕' }).waitFor();
      assert.equal(
        readFileSync(out, 'utf8'),
        '1\n00:00:00,500 --> 00:00:02,000\nHello there\n\n2\n00:00:03,000 --> 00:00:04,500\nBye\n\n',
      );
    } finally {
      await context.close();
    }
  });

  it('closes with Escape and writes nothing', async () => {
    rmSync(out, { force: true });
    const { context, page } = await openDialog();
    try {
      await page.keyboard.press('Escape');
      await page.locator('#tw-subtrans-progress').waitFor({ state: 'detached' });
      assert.throws(() => readFileSync(out));
    } finally {
      await context.close();
    }
  });

  it('sends the track as a batch and fills in its answer, stopping on a mismatch', async () => {
    await storeKey('deepseek-api-key', 'sk-e2esubtitles0123456789abcd');
    await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' });
    const { context, page } = await openDialog();
    try {
      await page.locator('.ai-destination').waitFor();
      const start = page.locator('#tw-subtrans-start');
      // An answer one line short: nothing is kept and the dialog says a retry is possible.
      answerWith([{ id: 0, text: '你好' }]);
      await eventually(() => start.isEnabled(), true, 'sending is possible');
      await start.focus();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-subtrans-error', {
          hasText: 'AI 回傳的字幕句數或編號不符。可重試尚未完成的批次。',
        })
        .waitFor();
      await page.locator('#tw-subtrans-progress', { hasText: '已翻譯 0 / 2 句' }).waitFor();

      answerWith([
        { id: 0, text: '你好' },
        { id: 1, text: '再見' },
      ]);
      await start.focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-subtrans-progress', { hasText: '已翻譯 2 / 2 句' }).waitFor();
      const sent = received().filter((r) => r.path.endsWith('/chat/completions'));
      assert.equal(sent.length, 1);
      const user = JSON.parse(sent[0].body).messages.at(-1).content;
      const asked = JSON.parse(user);
      assert.deepEqual(asked.subtitles, [
        { id: 0, text: 'Hello there' },
        { id: 1, text: 'Bye' },
      ]);
      assert.equal(asked.film_title, 'The Long Road 2019');
    } finally {
      await context.close();
    }
  });

  it('recognises a picture track in the chosen language, by keys', async () => {
    const { context, page, problems } = await openDialog(
      pictureFilm,
      '選擇字幕語言後按「辨識字幕」。',
    );
    try {
      // The worker's languages are offered, and the choice takes the focus.
      const languages = page.locator('#tw-subtrans-ocr-language');
      await page.locator('#tw-subtrans-ocr-language:focus').waitFor();
      const tags = await languages.locator('option').evaluateAll((o) => o.map((x) => x.value));
      assert.ok(tags.includes('en'), tags.join(' '));
      await languages.selectOption('en');
      // The footer's default is the recognition until the cues are read in the chosen language.
      const prepare = page.locator('#tw-subtrans-prepare');
      assert.equal(await prepare.getAttribute('data-default'), 'true');
      await prepare.focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-subtrans-progress', { hasText: '已翻譯 0 / 2 句' }).waitFor();
      assert.deepEqual(await page.locator('#tw-subtrans-cues li').allInnerTexts(), [
        'HELLO',
        'GOODBYE',
      ]);
      // Correcting the recognition needs no target language; translating still does.
      await page.locator('#tw-subtrans-correct').focus();
      await page.keyboard.press('Space');
      assert.equal(await page.locator('#tw-subtrans-language').isDisabled(), true);
      await page.locator('#tw-subtrans-progress', { hasText: '已校正 0 / 2 句' }).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('says how to add a language when the OCR engine has none', async () => {
    const empty = join(root, 'no-tessdata');
    mkdirSync(empty, { recursive: true });
    const before = process.env.TESSDATA_PREFIX;
    process.env.TESSDATA_PREFIX = empty;
    const usual = harness.host;
    harness.host = await startPagehost();
    if (before === undefined) delete process.env.TESSDATA_PREFIX;
    else process.env.TESSDATA_PREFIX = before;
    try {
      const { context, page } = await openDialog(pictureFilm, '選擇字幕語言後按「辨識字幕」。');
      try {
        await page
          .locator('#tw-subtrans-ocr-missing', { hasText: 'tesseract-ocr-chi-tra' })
          .waitFor();
        assert.equal(await page.locator('#tw-subtrans-prepare').isDisabled(), true);
      } finally {
        await context.close();
      }
    } finally {
      await harness.host.stop();
      harness.host = usual;
    }
  });
});
