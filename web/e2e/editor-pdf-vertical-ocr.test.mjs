// The single-page OCR dialog on a scanned page of vertical Traditional Chinese, in chromium
// against the loopback page host running the editor program: ImageMagick draws three columns of
// characters read right to left, img2pdf makes the page a picture PDF, and the dialog reads it
// with the worker's Traditional Chinese through the vertical-strip picture, by keys.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-pdf-vertical-'));
after(() => rmSync(root, { recursive: true, force: true }));

// Right to left: the first column is the rightmost.
const COLUMNS = ['天地玄黃宇宙洪荒', '日月盈昃辰宿列張', '寒來暑往秋收冬藏'];

/** A page picture of the columns, 56-point characters 72 pixels apart, as a picture PDF. */
function verticalPdf() {
  const png = join(root, 'vertical.png');
  const draw = [];
  COLUMNS.forEach((column, c) =>
    [...column].forEach((ch, k) => draw.push('-annotate', `+${560 - c * 120}+${120 + k * 72}`, ch)),
  );
  execFileSync('convert', [
    '-size',
    '720x720',
    'xc:white',
    '-font',
    'Noto-Sans-CJK-TC',
    '-pointsize',
    '56',
    '-fill',
    'black',
    ...draw,
    png,
  ]);
  const pdf = join(root, 'vertical.pdf');
  execFileSync('img2pdf', ['--output', pdf, png]);
  return pdf;
}

describe('the single-page OCR of vertical text', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-pdf-vertical', { args: ['--program', 'twedit'] });

  it('reads the columns right to left through the strip picture', async () => {
    const pdf = verticalPdf();
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1280, height: 900 } }, watch: watchFaults },
    );
    try {
      await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await page.locator('#tw-editor-path').fill(pdf);
      await page.keyboard.press('Enter');
      await page.locator('.pdf-thumb[data-drawn="true"]').first().waitFor();
      await page.locator('#tw-pdf-tool-markdown').focus();
      await page.keyboard.press('Enter');

      // The page has no text to extract: once converted, it waits for OCR.
      await page.locator('#tw-md-ocr-open:not([disabled])').waitFor();
      await page.locator('#tw-md-ocr-open').focus();
      await page.keyboard.press('Enter');
      const single = page.locator('#tw-md-ocr-single');
      await single.waitFor();
      await page.locator('#tw-md-ocr-language').selectOption('zh-Hant');
      await single.focus();
      await page.keyboard.press('Enter');
      const run = page.locator('#tw-ocr-run');
      await run.waitFor();
      await page.locator('#tw-ocr-layout').selectOption('vertical-rtl');
      await run.focus();
      await page.keyboard.press('Enter');
      const result = page.locator('#tw-ocr-result');
      await result.filter({ hasText: /天地/ }).waitFor({ timeout: 60_000 });
      // Column by column in reading order, each column one line.
      const text = (await result.innerText()).replace(/\s+/g, '');
      const read = COLUMNS.map((c) => text.indexOf(c.slice(-2)));
      assert.ok(
        read.every((at, i) => at >= 0 && (i === 0 || at > read[i - 1])),
        text,
      );
      const letters = COLUMNS.join('');
      const right = [...letters].filter((ch) => text.includes(ch)).length;
      // A few look-alike characters may be read wrong; read across they would all be lost.
      assert.ok(right >= 18, `${right} of ${letters.length}: ${text}`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
