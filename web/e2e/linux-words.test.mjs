// The main window in Chinese and in English against the loopback page host: screenshots of both
// are kept in the test's temporary folder, every Chinese text is drawn with the CJK font (never
// a missing-glyph box), the English window shows no Chinese and no Windows-only entries, and the
// toasts leave the function-key bar readable.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindow, useHostAndBrowser } from './support.mjs';

const shots = mkdtempSync(join(tmpdir(), 'tw-e2e-linux-words-'));

/**
 * The Chinese characters of the page's text that the page's own font stack draws exactly as it
 * draws a character no font has (U+10FFFD): those show as missing-glyph boxes.
 */
function boxedGlyphs(page) {
  return page.evaluate(() => {
    const han = [...new Set(document.body.innerText.match(/\p{Script=Han}/gu) ?? [])];
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.font = `40px ${getComputedStyle(document.body).fontFamily}`;
    const pixels = (ch) => {
      g.clearRect(0, 0, 48, 48);
      g.fillText(ch, 2, 40);
      return g.getImageData(0, 0, 48, 48).data.join(',');
    };
    const box = pixels('\u{10FFFD}');
    return { count: han.length, boxed: han.filter((ch) => pixels(ch) === box) };
  });
}

describe('the main window in each language', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('linux-words');
  after(() => rmSync(shots, { recursive: true, force: true }));

  it('draws Chinese with the CJK font, and its screenshot is kept', async () => {
    const { context, page, problems } = await openMainWindow(harness, { locale: 'zh-TW' });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
      await page.locator('#tw-fkey-bar').waitFor();
      const { count, boxed } = await boxedGlyphs(page);
      assert.ok(count > 20, `only ${count} Chinese characters on the page`);
      assert.deepEqual(boxed, []);
      writeFileSync(join(shots, 'main-zh-TW.png'), await page.screenshot());
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('speaks English and Linux, and its toasts leave the function-key bar readable', async () => {
    const { context, page, problems } = await openMainWindow(harness, { locale: 'en-US' });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
      const bar = page.locator('#tw-fkey-bar');
      await bar.waitFor();
      // A key the page answers with a toast: the palette's not-built action shows one.
      await page.keyboard.press('Control+Shift+K');
      const toast = page.locator('.toast').last();
      await toast.waitFor();
      assert.doesNotMatch(await toast.innerText(), /\p{Script=Han}/u);
      const [t, b] = [await toast.boundingBox(), await bar.boundingBox()];
      assert.ok(t.y + t.height <= b.y, 'the toast ends above the function-key bar');
      const text = await page.evaluate(() => document.body.innerText);
      assert.doesNotMatch(text, /\p{Script=Han}/u);
      writeFileSync(join(shots, 'main-en.png'), await page.screenshot());

      // Alt held: the key hints name no Windows-only terminal.
      await page.keyboard.down('Alt');
      await page.waitForTimeout(700);
      const held = await page.evaluate(() => document.body.innerText);
      await page.keyboard.up('Alt');
      assert.doesNotMatch(held, /Git Bash|CMD|Windows PowerShell/);
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
