// The AI correction review of the Markdown tools in chromium against the AI test page host
// running the editor program, by keys: a scanned English page (ImageMagick and img2pdf) is read
// by OCR, its text is sent to the scripted provider only after the user saw where and which
// pages, the answer is compared side by side, a changed line is restored, the page's correction
// is accepted, and the preview shows it; a tag in the answer never reaches the Markdown.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { AI_PAGEHOST, received, storeKey } from './scriptedAi.mjs';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-ocr-correct-'));
after(() => rmSync(root, { recursive: true, force: true }));

/** A picture PDF of two lines of English, as a scanner would give it. */
function scannedPdf() {
  const png = join(root, 'scan.png');
  execFileSync('convert', [
    '-size',
    '900x400',
    'xc:white',
    '-font',
    'Noto-Sans-CJK-TC',
    '-pointsize',
    '40',
    '-fill',
    'black',
    '-annotate',
    '+60+120',
    'Quarterly Report',
    '-annotate',
    '+60+220',
    'Sales grew this year',
    png,
  ]);
  const pdf = join(root, 'scan.pdf');
  execFileSync('img2pdf', ['--output', pdf, png]);
  return pdf;
}

/** The scripted provider's next chat answer: `text` as the message. */
function answerText(text) {
  writeFileSync(
    join(process.env.TW_AI_SCRIPT_DIR, 'answer.json'),
    JSON.stringify({
      choices: [{ message: { content: text }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 10, completion_tokens: 4 },
    }),
  );
  rmSync(join(process.env.TW_AI_SCRIPT_DIR, 'requests.jsonl'), { force: true });
}

describe('the AI correction of OCR text', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-ocr-correct', {
    pagehost: AI_PAGEHOST,
    args: ['--program', 'twedit'],
  });

  before(async () => {
    await storeKey('deepseek-api-key', 'sk-ocrCorrectTestKey0123456789');
    const dir = join(harness.dataHome, 'tarnwright');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'settings.json'), JSON.stringify({ aiProvider: 'deepseek' }));
  });

  it('sends a page after confirmation, compares, restores a line and accepts', async () => {
    const pdf = scannedPdf();
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1280, height: 900 } }, watch: watchFaults },
    );
    const press = async (selector) => {
      await page.locator(`${selector}:not([disabled])`).waitFor();
      await page.locator(selector).focus();
      await page.keyboard.press('Enter');
    };
    try {
      await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await page.locator('#tw-editor-path').fill(pdf);
      await page.keyboard.press('Enter');
      await page.locator('.pdf-thumb[data-drawn="true"]').first().waitFor();
      await page.locator('#tw-pdf-tool-markdown').focus();
      await page.keyboard.press('Enter');
      await press('#tw-md-ocr-open');
      await page.locator('#tw-md-ocr-language').selectOption('en');
      await press('#tw-md-ocr-run');
      const preview = page.locator('#tw-md-preview');
      await preview.filter({ hasText: 'Sales grew' }).waitFor({ timeout: 60_000 });

      // The review: nothing is sent until the user agreed to the destination and the pages.
      await press('#tw-md-ai');
      await page.locator('#tw-aifix-before').filter({ hasText: 'Quarterly' }).waitFor();
      await page.locator('.ai-destination').waitFor();
      answerText('Quarterly Report <b>x</b>\n\nSales grow this year');
      await press('#tw-aifix-this');
      const ask = page.locator('#tw-aifix-ask');
      await ask.filter({ hasText: '將送出 1 頁 OCR 文字，每頁一個付費請求。頁碼 · 1' }).waitFor();
      await page.locator('.ai-destination').waitFor();
      await page.locator('#tw-aifix-send:focus').waitFor();
      assert.deepEqual(received(), []);
      await page.keyboard.press('Enter');

      // Side by side: the OCR text's changed runs deleted, the correction's inserted.
      const diff = page.locator('#tw-aifix-diff');
      await diff.locator('ins').first().waitFor();
      const sent = received();
      assert.equal(sent.length, 1);
      assert.match(sent[0].body, /Sales grew this year/);
      assert.doesNotMatch(sent[0].body, /sk-ocrCorrectTestKey/);
      assert.match(await diff.locator('.ocr-fix-after').innerText(), /&lt;b&gt;x&lt;\/b&gt;/);
      assert.ok((await diff.locator('del').count()) > 0);

      // The change of the last line is put back as the OCR read it.
      const changes = page.locator('#tw-aifix-change option');
      const names = await changes.allInnerTexts();
      const last = names.findIndex((n) => n.startsWith('原始 3'));
      assert.ok(last >= 0, names.join(' | '));
      await page.locator('#tw-aifix-change').selectOption(String(last));
      await press('#tw-aifix-restore');
      await page
        .locator('#tw-aifix-diff .ocr-fix-after')
        .filter({ hasText: 'Sales grew this year' })
        .waitFor();

      // Accepted, the correction stands in the preview; the dialog closes with Escape.
      await page.locator('#tw-aifix-accept').focus();
      await page.keyboard.press('Space');
      await page.keyboard.press('Escape');
      await page.locator('#tw-aifix-diff').waitFor({ state: 'detached' });
      await preview.filter({ hasText: '&lt;b&gt;x&lt;/b&gt;' }).waitFor();
      assert.doesNotMatch(await preview.innerText(), /<b>/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
