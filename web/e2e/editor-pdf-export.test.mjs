// The PDF mode's picture and text tools in chromium against the loopback page host running the
// editor program, by keys: a text PDF that headless LibreOffice makes here is saved as PNG pages at
// 150 and 72 dpi, turned into Markdown and saved (a second save to that name is refused), and its
// page is read by the single-page OCR dialog.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-pdf-export-'));
after(() => rmSync(root, { recursive: true, force: true }));

const REPORT = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="Cell" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000" fo:padding="0.1cm"/></style:style>
<style:style style:name="Big" style:family="paragraph"><style:text-properties fo:font-size="22pt" fo:font-weight="bold"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="Big">Quarterly Report</text:p>
<text:p>Sales grew in every region of the country this quarter.</text:p>
<text:p>1. North opened.</text:p>
<text:p>2. South moved.</text:p>
<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell table:style-name="Cell"><text:p>Region</text:p></table:table-cell><table:table-cell table:style-name="Cell"><text:p>Sales</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="Cell"><text:p>North</text:p></table:table-cell><table:table-cell table:style-name="Cell"><text:p>120</text:p></table:table-cell></table:table-row>
</table:table>
</office:text></office:body></office:document>
`;

/** The PDF that the word processor makes of the document, made here. */
function reportPdf() {
  const source = join(root, 'report.fodt');
  writeFileSync(source, REPORT);
  const profile = join(root, 'lo-profile');
  execFileSync(
    'soffice',
    [
      `-env:UserInstallation=file://${profile}`,
      '--headless',
      '--convert-to',
      'pdf:writer_pdf_Export',
      '--outdir',
      root,
      source,
    ],
    { env: { ...process.env, HOME: root }, stdio: 'ignore', timeout: 120_000 },
  );
  rmSync(profile, { recursive: true, force: true });
  return join(root, 'report.pdf');
}

/** Width and height of a PNG file, from its header. */
function pngSize(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("the PDF mode's picture and text tools", { timeout: 240_000 }, () => {
  const harness = useHostAndBrowser('editor-pdf-pictures', { args: ['--program', 'twedit'] });
  let pdf = '';
  before(() => {
    pdf = reportPdf();
  });

  it('exports pages as PNG, saves Markdown and reads a page by OCR', async () => {
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1280, height: 900 } }, watch: watchFaults },
    );
    const tool = async (name) => {
      await page.locator(`#tw-pdf-tool-${name}`).focus();
      await page.keyboard.press('Enter');
    };
    try {
      await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await page.locator('#tw-editor-path').fill(pdf);
      await page.keyboard.press('Enter');
      await page.locator('.pdf-thumb[data-drawn="true"]').first().waitFor();

      // PDF to pictures: PNG at 150 dpi (the defaults), Enter in the folder field starts it.
      await tool('pageimages');
      const folder = page.locator('#tw-pdf-images-folder');
      await folder.waitFor();
      assert.equal(await folder.inputValue(), root);
      await page.getByText('全部 1 頁，每頁存成一張圖片。').waitFor();
      await folder.focus();
      await page.keyboard.press('Enter');
      const outcome = page.locator('#tw-pdf-images-outcome');
      await outcome
        .filter({ hasText: `已存成 1 張圖片 · ${join(root, 'report pages')}` })
        .waitFor();
      assert.deepEqual(readdirSync(join(root, 'report pages')), ['report-p01.png']);
      assert.deepEqual(pngSize(join(root, 'report pages', 'report-p01.png')), [1241, 1754]);
      // 72 dpi picked by keys: a second folder, the page at scale 1.
      await page.locator('#tw-pdf-images-dpi').focus();
      await page.keyboard.press('ArrowUp');
      await folder.focus();
      await page.keyboard.press('Enter');
      await outcome.filter({ hasText: join(root, 'report pages (2)') }).waitFor();
      assert.deepEqual(pngSize(join(root, 'report pages (2)', 'report-p01.png')), [596, 842]);
      await page.keyboard.press('Escape');
      await folder.waitFor({ state: 'detached' });

      // PDF to Markdown: the preview shows the converted page; Enter in the path field saves.
      await tool('markdown');
      const preview = page.locator('#tw-md-preview');
      await preview.filter({ hasText: '### Quarterly Report' }).waitFor();
      const text = await preview.textContent();
      assert.match(text, /^<!-- tw-pdf-export:v1 -->\n\n<!-- tw-pdf-page:1 -->\n\n## 第 1 頁\n\n/);
      assert.match(text, /1\. North opened\\\.\n2\. South moved\\\./);
      assert.match(text, /\| Region \| Sales \|\n\| North \| 120 \|/);
      const out = page.locator('#tw-md-out');
      assert.equal(await out.inputValue(), join(root, 'report.md'));
      await out.focus();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-md-note')
        .filter({ hasText: join(root, 'report.md') })
        .waitFor();
      const saved = readFileSync(join(root, 'report.md'), 'utf8');
      assert.equal(saved, text);
      assert.ok(saved.endsWith('<!-- tw-pdf-end -->\n\n'));
      // The same name again: refused, the saved file stays.
      await out.focus();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-md-error')
        .filter({ hasText: '同名檔案已存在，請選擇其他檔名' })
        .waitFor();
      assert.equal(readFileSync(join(root, 'report.md'), 'utf8'), saved);

      // The single-page OCR dialog reads the page with the worker's English.
      await page.locator('#tw-md-ocr-open').focus();
      await page.keyboard.press('Enter');
      const single = page.locator('#tw-md-ocr-single');
      await single.waitFor();
      await page.locator('#tw-md-ocr-language').selectOption('en');
      await single.focus();
      await page.keyboard.press('Enter');
      const run = page.locator('#tw-ocr-run');
      await run.waitFor();
      await run.focus();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-ocr-result')
        .filter({ hasText: /Quarterly/ })
        .waitFor({ timeout: 60_000 });
      await page.keyboard.press('Escape');
      await run.waitFor({ state: 'detached' });
      await preview.waitFor();
      assert.deepEqual(
        problems.filter((p) => !p.includes('同名檔案已存在')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
