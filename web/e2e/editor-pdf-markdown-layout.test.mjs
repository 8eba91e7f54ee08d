// PDF to Markdown on a page laid out as a key-value listing, in chromium against the loopback
// page host running the editor program, by keys: the listing becomes a two-column table, the
// page's text is then edited by hand, and the saved file holds the edit.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-pdf-md-layout-'));
after(() => rmSync(root, { recursive: true, force: true }));

// One A4 page: a heading line, then keys at the left and values at one column further right.
const at = (x, y, text, size = 11) => `BT /F1 ${size} Tf ${x} ${y} Td (${text}) Tj ET\n`;
const content =
  at(60, 760, 'Customer record', 20) +
  at(60, 700, 'Name') +
  at(300, 700, 'Ann Lee') +
  at(60, 684, 'City') +
  at(300, 684, 'Taipei') +
  at(60, 668, 'Plan') +
  at(300, 668, 'Yearly');
const pdf = join(root, 'record.pdf');
writeFileSync(
  join(root, 'raw.pdf'),
  '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
    '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
    '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R ' +
    '/Resources << /Font << /F1 5 0 R >> >> >> endobj\n' +
    `4 0 obj << /Length ${content.length} >> stream\n${content}endstream endobj\n` +
    '5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n' +
    'trailer << /Root 1 0 R /Size 6 >>\n%%EOF\n',
);
// qpdf exits 3 when it had to rebuild the missing cross-reference table.
const qpdf = spawnSync('qpdf', [join(root, 'raw.pdf'), pdf]);
assert.ok(qpdf.status === 0 || qpdf.status === 3, String(qpdf.stderr));

describe('PDF to Markdown of a key-value page', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('editor-pdf-md-layout', { args: ['--program', 'twedit'] });

  it('makes a table of the listing, and saves the page as edited', async () => {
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

      const preview = page.locator('#tw-md-preview');
      await preview.filter({ hasText: 'Customer record' }).waitFor();
      assert.match(
        await preview.textContent(),
        /\n\n\| {2}\| {2}\|\n\| --- \| --- \|\n\| Name \| Ann Lee \|\n\| City \| Taipei \|\n\| Plan \| Yearly \|\n\n/,
      );

      // The page's own text: the box opens on it, the focus in its text; Ctrl+End, type, apply.
      await page.locator('#tw-md-edit').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-md-edit-text:focus').waitFor();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('\n\nChecked by hand');
      await page.locator('#tw-md-edit-apply').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-md-edit-text').waitFor({ state: 'detached' });
      await preview.filter({ hasText: 'Checked by hand' }).waitFor();

      const out = page.locator('#tw-md-out');
      await out.focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-md-note').filter({ hasText: 'record.md' }).waitFor();
      const saved = readFileSync(join(root, 'record.md'), 'utf8');
      assert.match(
        saved,
        /\| City \| Taipei \|\n\| Plan \| Yearly \|\n\nChecked by hand\n\n<!-- tw-pdf-end -->/,
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
