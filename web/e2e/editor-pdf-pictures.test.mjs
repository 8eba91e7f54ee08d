// The editor's picture tools for PDF files in chromium against the loopback page host running the
// editor program: a text watermark stamped on pages 1-3 of a 4-page file through the stamp
// dialog, a tick and a picture placed in the fill-and-sign view and saved with Ctrl+S, and three
// pictures (an OpenEXR still among them) joined into a new PDF, each dialog run from the keyboard.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-pdf-pictures-'));
after(() => rmSync(root, { recursive: true, force: true }));

/** A PDF of `n` A4 pages, each showing "Page <number>". */
function textPdf(n) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const kids = [];
  for (let i = 1; i <= n; i++) {
    const page = objects.length + 1;
    kids.push(`${page} 0 R`);
    const text = `BT /F1 24 Tf 72 700 Td (Page ${i}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /Contents ${page + 1} 0 R >>`);
    objects.push(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
  }
  objects[1] =
    `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${n} /MediaBox [0 0 595 842] ` +
    '/Resources << /Font << /F1 3 0 R >> >> >>';
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

/** The page numbers of the pictures `pdfimages -list` finds, one per image (masks left out). */
function picturePages(path) {
  return execFileSync('pdfimages', ['-list', path], { encoding: 'utf8' })
    .split('\n')
    .slice(2)
    .map((line) => line.trim().split(/\s+/))
    .filter((cols) => cols.length > 3 && cols[2] === 'image')
    .map((cols) => Number(cols[0]));
}

const pdfinfo = (path) => execFileSync('pdfinfo', [path], { encoding: 'utf8' });

describe("the editor's PDF picture tools", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-pdf-pictures', { args: ['--program', 'twedit'] });

  it('stamps a watermark, fills in a page and joins pictures', async () => {
    const four = join(root, 'four.pdf');
    writeFileSync(four, textPdf(4));
    const sign = join(root, 'sign.png');
    execFileSync('convert', [
      '-size',
      '120x40',
      'xc:none',
      '-fill',
      'blue',
      '-draw',
      'rectangle 10,10 110,30',
      sign,
    ]);
    const photo = join(root, 'photo.jpg');
    execFileSync('convert', ['-size', '64x48', 'plasma:', photo]);
    // An HDR still, tone-mapped onto its page.
    const scene = join(root, 'scene.exr');
    execFileSync('oiiotool', [
      '--pattern',
      'constant:color=0.5,2,8',
      '40x30',
      '3',
      '-d',
      'half',
      '-o',
      scene,
    ]);
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1300, height: 900 } }, watch: watchFaults },
    );
    const status = page.locator('#tw-editor-status');
    const tool = async (name) => {
      await page.locator('#tw-pdf-pages:focus').waitFor();
      await page.locator(`#tw-pdf-tool-${name}`).focus();
      await page.keyboard.press('Enter');
    };
    try {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(four);
      await page.keyboard.press('Enter');
      await page.locator('#tw-pdf-pages .pdf-card').nth(3).waitFor();

      // The stamp dialog: the watermark preset, pages 1-3, Enter in the destination.
      await tool('stamp');
      await page.locator('#tw-stamp-text').waitFor();
      await page.locator('#tw-stamp-watermark').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-stamp-pages').focus();
      await page.keyboard.type('1-3');
      await page.locator('#tw-stamp-preview img').waitFor();
      await page.locator('#tw-pdf-run:not([disabled])').waitFor();
      await page.locator('#tw-pdf-out').focus();
      await page.keyboard.press('Enter');
      const stamped = join(root, 'four_stamped.pdf');
      await status.filter({ hasText: '已產生 four_stamped.pdf(4 頁' }).waitFor();
      assert.deepEqual(picturePages(stamped), [1, 2, 3]);

      // Fill and sign: a tick on page 1, the picture on page 2, Ctrl+S and Enter.
      await tool('fill');
      // The tick by keys: the tool, then page 1 at 30 % / 20 % through the placing dialog.
      await page.locator('#tw-fill-tool-tick').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-fill-place').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-fill-place-page').focus();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('1');
      await page.locator('#tw-fill-place-x').focus();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('30');
      await page.keyboard.press('Enter');
      await page.locator('.pdf-fill-item').first().waitFor();
      assert.equal(await page.locator('.pdf-fill-item').first().innerText(), '✓');
      const pages = page.locator('.pdf-fill-page');
      await page.locator('#tw-fill-tool-picture').click();
      await page.locator('#tw-fill-picture').focus();
      await page.keyboard.type(sign);
      await page.keyboard.press('Enter');
      await page.locator('#tw-fill-loaded').waitFor();
      await pages.nth(1).scrollIntoViewIfNeeded();
      await pages.nth(1).click({ position: { x: 300, y: 300 } });
      await page.locator('.pdf-fill-item[data-kind="picture"] img').waitFor();
      await page.locator('#tw-fill-tool-select').focus();
      await page.keyboard.press('Control+s');
      await page.getByText('原檔不會被改動 · 2 個項目').waitFor();
      await page.locator('#tw-pdf-out').focus();
      await page.keyboard.press('Enter');
      const filled = join(root, 'four_filled.pdf');
      await status.filter({ hasText: '已產生 four_filled.pdf(4 頁' }).waitFor();
      assert.deepEqual(picturePages(filled), [1, 2]);

      // Pictures to PDF: two paths typed and added with Enter (an OpenEXR still among them), one
      // more chosen in the several-file chooser; A4 pages.
      await tool('images');
      const adding = page.locator('#tw-images-path');
      await adding.waitFor();
      for (const picture of [`"${photo}"`, scene]) {
        await adding.focus();
        await page.keyboard.type(picture);
        await page.keyboard.press('Enter');
      }
      const queued = await fetch(`${host.origin}/test/picker-answers`, {
        method: 'POST',
        headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
        body: JSON.stringify([[sign]]),
      });
      assert.equal(queued.status, 200, await queued.clone().text());
      await page.locator('#tw-images-browse').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-images-list li').nth(2).waitFor();
      const names = await page.locator('#tw-images-list li').allInnerTexts();
      assert.deepEqual(
        names.map((n) => n.match(/(photo\.jpg|scene\.exr|sign\.png)/)?.[1]),
        ['photo.jpg', 'scene.exr', 'sign.png'],
      );
      const services = await (
        await fetch(`${host.origin}/test/services`, { headers: { 'X-Tw-Token': host.token } })
      ).json();
      assert.equal(services.picks.at(-1).kind, 'openFiles');
      const out = page.locator('#tw-pdf-out');
      assert.equal(await out.inputValue(), join(root, 'photo_images.pdf'));
      await out.focus();
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已產生 photo_images.pdf(3 頁' }).waitFor();
      assert.match(pdfinfo(join(root, 'photo_images.pdf')), /Page size:\s+842 x 595 pts/);
      assert.deepEqual(picturePages(join(root, 'photo_images.pdf')), [1, 2, 3]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
